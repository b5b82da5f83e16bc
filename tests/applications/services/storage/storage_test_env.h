// Storage service for tests: started once per test process on the board's card.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zarn/core/event_flag.h"

#include "applications/services/storage/storage.h"

// From a firmware thread: starts the service on first use and returns its record, with the card as
// the board has it. Close it with storage_test_close.
Storage* storage_test_start();
// As storage_test_start, with the card formatted and mounted.
Storage* storage_test_open();
void storage_test_close();

// The board's control command line, e.g. "card remove"; returns the reply.
std::string storage_test_board(const std::string& command);

// Waits (bounded) until the card status answers `expected`.
bool storage_test_wait_status(Storage* storage, FS_Error expected);

// Whole-file helpers for checks.
bool storage_test_write_file(Storage* storage, const char* path, const std::string& content);
std::string storage_test_read_file(Storage* storage, const char* path);

// Collects the log text while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text();
    // Occurrences of `needle` so far.
    size_t count(const std::string& needle);

private:
    static void on_log(const uint8_t* data, size_t size, void* context);
    std::mutex mutex_;
    std::string text_;
};

// Storage events as they arrive, from its creation on.
class StorageEvents {
public:
    explicit StorageEvents(Storage* storage);
    ~StorageEvents();
    StorageEvents(const StorageEvents&) = delete;
    StorageEvents& operator=(const StorageEvents&) = delete;
    // Waits (bounded) for an event of `type` not waited for before.
    bool wait_for(StorageEventType type);

private:
    static void on_event(const void* message, void* context);
    Storage* storage_;
    ZarnPubSubSubscription* subscription_;
    ZarnEventFlag* arrived_;
    std::mutex mutex_;
    std::vector<StorageEventType> events_;
};
