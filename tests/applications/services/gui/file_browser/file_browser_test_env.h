// File browser tests: folders of test files on the board's card, made once per process.
#pragma once

#include <string>
#include <vector>

#include "applications/services/storage/storage.h"

// From a firmware thread: the storage record, with these folders on the card (below "/ext/browse"):
//   many/   the folder "sub", then files f000.txt ... f129.txt, then "other.dat", ".hidden.txt" and
//           the folder "assets" (with a.txt)
//   few/    the folder "dir", then "beta.txt", "alpha.js", "readme.md"
//   empty/  nothing
Storage* file_browser_test_card();

// The names in "many" that a ".txt" filter lists with assets and dot files hidden, in storage order.
std::vector<std::string> file_browser_test_many_listed();
