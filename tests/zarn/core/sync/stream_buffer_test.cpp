// Stream buffers: partial writes and reads, trigger levels, reset, loop wake-ups at the trigger level.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/stream_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Moves bytes through small stream buffers and checks how many each call reports, since a send or
// receive may handle only part of what was asked. The trigger level matters to sleepers: a blocked
// reader, or an event loop subscribed to the buffer, is woken only when that many bytes are
// present, while a call that does not wait takes whatever is there. The loop test uses run_pending
// to handle queued wake-ups and return, so that the callback count can be compared before and
// after the level is reached.
TEST(StreamBuffer, WritesWhatFitsAndReadsWhatIsThere) {
    fw_test_run([] {
        ZarnStreamBuffer* buffer = zarn_stream_buffer_alloc(8, 4);
        EXPECT_TRUE(zarn_stream_buffer_is_empty(buffer));
        EXPECT_EQ(zarn_stream_buffer_spaces_available(buffer), 8u);

        // Only 8 of the 10 bytes fit, so the call reports 8 and the last two are not stored.
        EXPECT_EQ(zarn_stream_buffer_send(buffer, "0123456789", 10, 0), 8u);
        EXPECT_TRUE(zarn_stream_buffer_is_full(buffer));
        EXPECT_EQ(zarn_stream_buffer_send(buffer, "x", 1, 0), 0u);

        char out[16] = {};
        EXPECT_EQ(zarn_stream_buffer_receive(buffer, out, 3, 0), 3u);
        EXPECT_EQ(std::string(out, 3), "012");
        // Less than the trigger level is still handed out when it is there.
        EXPECT_EQ(zarn_stream_buffer_receive(buffer, out, sizeof(out), 0), 5u);
        EXPECT_EQ(std::string(out, 5), "34567");
        EXPECT_EQ(zarn_stream_buffer_receive(buffer, out, sizeof(out), 0), 0u);

        // Gives the reset something to drop, as the buffer was just read empty.
        EXPECT_EQ(zarn_stream_buffer_send(buffer, "ab", 2, 0), 2u);
        EXPECT_EQ(zarn_stream_buffer_reset(buffer), ZarnStatusOk);
        EXPECT_TRUE(zarn_stream_buffer_is_empty(buffer));
        zarn_stream_buffer_free(buffer);
    });
}

struct TriggerCase {
    size_t level;
    bool accepted;
    size_t level_after;
};

// A level equal to the size of 8 is still accepted. Level 9 is refused and the 4 given at
// allocation stays in force.
constexpr TriggerCase kTriggerCases[] = {{1, true, 1}, {8, true, 8}, {9, false, 4}};

TEST(StreamBuffer, TriggerLevelMayNotExceedTheSize) {
    fw_test_run([] {
        for(const TriggerCase& c : kTriggerCases) {
            SCOPED_TRACE(c.level);
            ZarnStreamBuffer* buffer = zarn_stream_buffer_alloc(8, 4);
            EXPECT_EQ(zarn_stream_set_trigger_level(buffer, c.level), c.accepted);
            EXPECT_EQ(zarn_stream_get_trigger_level(buffer), c.level_after);
            zarn_stream_buffer_free(buffer);
        }
    });
}

TEST(StreamBuffer, BlockedReaderWakesAtTheTriggerLevelAndBlocksReset) {
    fw_test_run([] {
        ZarnStreamBuffer* buffer = zarn_stream_buffer_alloc(8, 3);
        size_t received = 0;
        {
            FwThread reader([&] {
                char out[8];
                received = zarn_stream_buffer_receive(buffer, out, sizeof(out), ZarnWaitForever);
            });
            ASSERT_TRUE(reader.wait_blocked());
            // Refused while the reader is blocked on the buffer. The reader keeps waiting and
            // still gets the bytes sent next.
            EXPECT_EQ(zarn_stream_buffer_reset(buffer), ZarnStatusError);
            // Two bytes are below the level of 3 and must not end the wait. The third does, so the
            // reader gets 3 bytes, although it asked for up to 8.
            EXPECT_EQ(zarn_stream_buffer_send(buffer, "ab", 2, 0), 2u);
            EXPECT_EQ(zarn_stream_buffer_send(buffer, "c", 1, 0), 1u);
        }
        EXPECT_EQ(received, 3u);
        zarn_stream_buffer_free(buffer);
    });
}

TEST(StreamBuffer, InterruptsSendAndReceive) {
    fw_test_run([] {
        ZarnStreamBuffer* buffer = zarn_stream_buffer_alloc(4, 1);
        size_t sent = 0;
        // The timeout has no effect in an interrupt: even when told to wait forever, the send
        // stores the 4 bytes that fit and returns.
        run_in_isr([&] { sent = zarn_stream_buffer_send(buffer, "abcdef", 6, ZarnWaitForever); });
        EXPECT_EQ(sent, 4u);
        char out[4] = {};
        size_t received = 0;
        run_in_isr([&] { received = zarn_stream_buffer_receive(buffer, out, sizeof(out), 100); });
        EXPECT_EQ(received, 4u);
        EXPECT_EQ(std::string(out, 4), "abcd");
        zarn_stream_buffer_free(buffer);
    });
}

void count_call(ZarnEventLoopObject* object, void* context) {
    ++*static_cast<int*>(context);
}

void stop_loop(void* context) {
    zarn_event_loop_stop(static_cast<ZarnEventLoop*>(context));
}

// Runs the loop until it has handled every wake-up already pending.
void run_pending(ZarnEventLoop* loop) {
    // The stop is queued before the loop starts, because the run call returns only once the loop
    // is stopped. The loop can be run again afterwards, which the test below relies on.
    zarn_event_loop_pend_callback(loop, stop_loop, loop);
    zarn_event_loop_run(loop);
}

TEST(StreamBuffer, LoopIsWokenOnlyOnceTheTriggerLevelIsReached) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        ZarnStreamBuffer* buffer = zarn_stream_buffer_alloc(16, 4);
        int calls = 0;
        zarn_event_loop_subscribe_stream_buffer(
            loop, buffer, ZarnEventLoopEventIn | ZarnEventLoopEventFlagEdge, count_call, &calls);

        // Three single bytes stay one short of the level of 4, so running the loop must not call
        // back.
        for(const char* byte : {"a", "b", "c"}) {
            ASSERT_EQ(zarn_stream_buffer_send(buffer, byte, 1, 0), 1u);
        }
        run_pending(loop);
        EXPECT_EQ(calls, 0);

        // The fourth byte reaches the level, and exactly one callback follows, not one for each
        // byte sent.
        ASSERT_EQ(zarn_stream_buffer_send(buffer, "d", 1, 0), 1u);
        run_pending(loop);
        EXPECT_EQ(calls, 1);

        // Ends the subscription while the loop and the buffer both still exist; only then are they
        // freed.
        zarn_event_loop_unsubscribe(loop, buffer);
        zarn_event_loop_free(loop);
        zarn_stream_buffer_free(buffer);
    });
}

TEST(StreamBufferDeath, ContractViolationsStopTheSystem) {
    EXPECT_DEATH(fw_test_run([] { zarn_stream_buffer_alloc(0, 1); }), "zarn_check failed");
}

} // namespace
