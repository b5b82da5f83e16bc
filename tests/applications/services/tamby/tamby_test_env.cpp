// Pet service for tests: state file bytes and a service thread per test.
#include "tamby_test_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"

namespace {

// Turns a stored record into state file bytes and back, and runs the pet service on its own
// thread. The constructor starts that thread, waits for its flag and then asks for the stats once
// before the test goes on. Deeds reach the service through its event queue, and the destructor
// stops the loop before it joins the thread.
constexpr uint32_t kServiceStackSize = 4096;
// Together with kPollMs this bounds a wait to about 2000 * 5 ms = 10 s.
constexpr int kPolls = 2000;
constexpr uint32_t kPollMs = 5;

} // namespace

std::string tamby_test_file(const TambyStoreData& data, uint8_t magic, uint8_t version) {
    std::string payload(sizeof(data), '\0');
    memcpy(payload.data(), &data, sizeof(data));
    uint8_t checksum = 0;
    // The sum wraps at 256: bytes 0xFF and 0x02 give 0x01.
    for(const char byte : payload) checksum = uint8_t(checksum + uint8_t(byte));
    const char header[8] = {char(magic), char(version), char(checksum), 0, 0, 0, 0, 0};
    return std::string(header, sizeof(header)) + payload;
}

TambyStoreData tamby_test_parse(const std::string& file) {
    TambyStoreData data{};
    EXPECT_EQ(file.size(), 8 + sizeof(data));
    // A file of the wrong size fails the test and yields a zeroed record, without reading past its
    // end.
    if(file.size() == 8 + sizeof(data)) memcpy(&data, file.data() + 8, sizeof(data));
    return data;
}

bool tamby_test_wait(const std::function<bool()>& done) {
    for(int poll = 0; poll < kPolls; poll++) {
        if(done()) return true;
        zarn_delay_ms(kPollMs);
    }
    return false;
}

bool tamby_test_wait_log(LogCapture& log, const std::string& needle, size_t count) {
    return tamby_test_wait([&] { return log.count(needle) >= count; });
}

TambyService::TambyService() : ready_(zarn_event_flag_alloc()) {
    thread_ = zarn_thread_alloc_ex("TambySrv", kServiceStackSize, run, this);
    zarn_thread_start(thread_);
    zarn_event_flag_wait(ready_, 1, ZarnFlagWaitAny, ZarnWaitForever);
    // A first round trip: the state is loaded and the timers are armed once it answers.
    (void)tamby_stats(tamby_);
}

TambyService::~TambyService() {
    tamby_stop(tamby_);
    // The thread uses both the flag and this object, so it must have ended before anything is
    // freed.
    zarn_thread_join(thread_);
    zarn_thread_free(thread_);
    zarn_event_flag_free(ready_);
}

void TambyService::deed(TambyDeed deed) {
    TambyEvent event{};
    event.type = TambyEventTypeDeed;
    event.deed = deed;
    ASSERT_EQ(zarn_message_queue_put(tamby_->event_queue, &event, ZarnWaitForever), ZarnStatusOk);
}

void TambyService::warp(uint32_t ms) {
    (void)tamby_stats(tamby_);
    ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(thread_)));
    fw_test_warp(ms);
}

int32_t TambyService::run(void* context) {
    auto* self = static_cast<TambyService*>(context);
    Tamby* tamby = tamby_alloc();
    // Must be stored before the flag is set, because the constructor uses tamby_ as soon as its
    // wait ends.
    self->tamby_ = tamby;
    zarn_event_flag_set(self->ready_, 1);
    tamby_run(tamby);
    tamby_free(tamby);
    return 0;
}
