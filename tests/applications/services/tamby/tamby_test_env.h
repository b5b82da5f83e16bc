// Pet service for tests: the state file as bytes, and the service run on a thread of its own.
#pragma once

#include <functional>
#include <string>

#include "applications/services/tamby/tamby_i.h"
#include "storage_test_env.h"

// The state file's bytes: saved-structure header (checksum over the payload) and `data` as stored.
std::string tamby_test_file(const TambyStoreData& data, uint8_t magic = TAMBY_STATE_MAGIC,
    uint8_t version = TAMBY_STATE_VERSION);
// The stored record read back from the state file's bytes (which must be 40 long).
TambyStoreData tamby_test_parse(const std::string& file);

// Waits (bounded) until `done` answers true.
bool tamby_test_wait(const std::function<bool()>& done);
// Waits (bounded) until `needle` has appeared `count` times in the log.
bool tamby_test_wait_log(LogCapture& log, const std::string& needle, size_t count = 1);

// The service on its own thread, started and stopped by the test; the loop and its timers belong
// to that thread as they do to the service thread.
class TambyService {
public:
    TambyService();
    ~TambyService();
    TambyService(const TambyService&) = delete;
    TambyService& operator=(const TambyService&) = delete;
    Tamby* get() const { return tamby_; }
    // Reports a deed as tamby_deed does, without the record.
    void deed(TambyDeed deed);
    // Moves time on once the service waits again, so that its wait sees the new time.
    void warp(uint32_t ms);

private:
    static int32_t run(void* context);
    ZarnThread* thread_;
    ZarnEventFlag* ready_;
    Tamby* tamby_ = nullptr;
};
