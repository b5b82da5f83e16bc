// The board's data folder: made with its parents, checked, and held by one simulator at a time
// through a lock file (DIR/lock, holding the pid of its holder).
#pragma once

#include <string>

namespace sim {

// Makes `dir` and its missing parents, checks that it is a folder this process can write, and takes
// its lock. False, with a message for the user in `error`, when it cannot be used (another
// simulator holds it: its pid is in the message). A lock handed over by the process this one was
// re-executed from (a board reset) is taken over.
bool data_folder_claim(const std::string& dir, std::string& error);
// Keeps the lock open across the next execv (a board reset), for data_folder_claim to take over.
void data_folder_pass_on();

} // namespace sim
