// Storage service for tests: started once per test process on the board's card.
#pragma once

#include <string>

#include "applications/services/storage/storage.h"

// From a firmware thread: starts the service on first use and returns its record, with the card
// formatted and mounted. Close it with storage_test_close.
Storage* storage_test_open();
void storage_test_close();

// The board's control command line, e.g. "card remove"; returns the reply.
std::string storage_test_board(const std::string& command);

// Waits (bounded) until the card status answers `expected`.
bool storage_test_wait_status(Storage* storage, FS_Error expected);

// Whole-file helpers for checks.
bool storage_test_write_file(Storage* storage, const char* path, const std::string& content);
std::string storage_test_read_file(Storage* storage, const char* path);
