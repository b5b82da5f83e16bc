// Pipes between threads: both directions, breaking when an end goes, and event-loop callbacks.
#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/cli/cli_command.h"
#include "lib/toolbox/cli/pipe.h"
#include "tests/support/fw_test.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/thread.h"

namespace {

// The two directions have different sizes here, so a mix-up between them would show in the counts.
TEST(CliPipe, CarriesBytesBothWaysAndBreaksWhenAnEndIsFreed) {
    fw_test_run([] {
        // The first size is for what Alice receives and the second for what Bob receives. That is
        // why Alice, as a sender, finds 16 free bytes and Bob only 8.
        PipeSideBundle bundle = pipe_alloc_ex(8, 1, 16, 1);
        PipeSide* alice = bundle.alices_side;
        PipeSide* bob = bundle.bobs_side;
        EXPECT_EQ(pipe_role(alice), PipeRoleAlice);
        EXPECT_EQ(pipe_role(bob), PipeRoleBob);
        EXPECT_EQ(pipe_spaces_available(alice), 16u);
        EXPECT_EQ(pipe_spaces_available(bob), 8u);

        EXPECT_EQ(pipe_send(alice, "hello", 5), 5u);
        EXPECT_EQ(pipe_send(bob, "hi", 2), 2u);
        char buffer[8] = {};
        EXPECT_EQ(pipe_receive(bob, buffer, 5), 5u);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        EXPECT_EQ(pipe_receive(alice, buffer, 2), 2u);
        EXPECT_EQ(std::string(buffer, 2), "hi");

        // These four bytes stay unread while Alice is freed, to prove that a break does not drop
        // data already in the pipe.
        EXPECT_EQ(pipe_send(alice, "tail", 4), 4u);
        EXPECT_EQ(pipe_state(bob), PipeStateOpen);
        pipe_free(alice);
        EXPECT_EQ(pipe_state(bob), PipeStateBroken);
        // A receive asking for more than is left returns what there was once the pipe is broken.
        EXPECT_EQ(pipe_receive(bob, buffer, 8), 4u);
        EXPECT_EQ(std::string(buffer, 4), "tail");
        // Sending into a broken pipe returns a short count instead of blocking. Bob's direction is
        // empty again, since "hi" was read, so 8 of the 10 bytes fit.
        EXPECT_EQ(pipe_send(bob, "0123456789", 10), 8u);
        pipe_free(bob);
    });
}

TEST(CliPipe, BlockedReceiveReturnsWhenTheOtherEndGoes) {
    fw_test_run([] {
        PipeSideBundle bundle = pipe_alloc(32, 1);
        // Lives on the test's stack and is written by the reader thread, so it must outlive that
        // thread and is read only after the join.
        struct Reader {
            PipeSide* side;
            size_t received;
        } reader{bundle.bobs_side, 0};
        ZarnThread* thread = zarn_thread_alloc_ex("PipeReader", 2048, [](void* context) -> int32_t {
            Reader* r = static_cast<Reader*>(context);
            char buffer[16];
            r->received = pipe_receive(r->side, buffer, sizeof(buffer));
            return 0;
        }, &reader);
        zarn_thread_start(thread);
        EXPECT_EQ(pipe_send(bundle.alices_side, "abc", 3), 3u);
        // The reader has asked for 16 bytes and can get 3, so it must be blocked by now. Without
        // this wait the pipe could break before the receive starts, and waking a blocked reader
        // would go untested.
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(thread)));
        pipe_free(bundle.alices_side);
        // The join comes before Bob's side is freed, because the thread still uses that side until
        // its receive returns.
        zarn_thread_join(thread);
        EXPECT_EQ(reader.received, 3u);
        zarn_thread_free(thread);
        pipe_free(bundle.bobs_side);
    });
}

// Shared by both callbacks through the context pointer; `peer` becomes null once the data callback
// has freed that end.
struct LoopProbe {
    ZarnEventLoop* loop;
    PipeSide* peer;
    std::string arrived;
    int broken_calls;
};

TEST(CliPipe, EventLoopSeesDataAndTheBreak) {
    fw_test_run([] {
        PipeSideBundle bundle = pipe_alloc(32, 1);
        LoopProbe probe{zarn_event_loop_alloc(), bundle.alices_side, {}, 0};
        PipeSide* side = bundle.bobs_side;
        pipe_attach_to_event_loop(side, probe.loop);
        pipe_set_callback_context(side, &probe);
        pipe_set_data_arrived_callback(side, [](PipeSide* pipe, void* context) {
            LoopProbe* p = static_cast<LoopProbe*>(context);
            // Checking for bytes first keeps the one-byte receive from blocking the event loop on
            // an empty pipe.
            char c;
            while(pipe_bytes_available(pipe) && pipe_receive(pipe, &c, 1)) p->arrived.push_back(c);
            // Freeing the peer from inside the callback makes the break happen while the loop is
            // running.
            if(p->arrived == "ab") {
                pipe_free(p->peer);
                p->peer = nullptr;
            }
        }, 0);
        pipe_set_broken_callback(side, [](PipeSide* pipe, void* context) {
            LoopProbe* p = static_cast<LoopProbe*>(context);
            p->broken_calls++;
            // Stopping here is what lets zarn_event_loop_run return, so a missed break would hang
            // the test.
            zarn_event_loop_stop(p->loop);
        }, ZarnEventLoopEventFlagEdge);
        EXPECT_EQ(pipe_send(bundle.alices_side, "ab", 2), 2u);
        zarn_event_loop_run(probe.loop);
        EXPECT_EQ(probe.arrived, "ab");
        EXPECT_EQ(probe.broken_calls, 1);
        // The side leaves the loop before the loop is freed, and is itself freed last. Alice's end
        // is already gone, freed by the data callback.
        pipe_detach_from_event_loop(side);
        zarn_event_loop_free(probe.loop);
        pipe_free(side);
    });
}

TEST(CliPipe, SleepStopsAtCtrlCAndAtABrokenPipe) {
    fw_test_run([] {
        PipeSideBundle bundle = pipe_alloc(32, 1);
        EXPECT_TRUE(cli_sleep(bundle.bobs_side, 0));
        EXPECT_EQ(pipe_send(bundle.alices_side, "\x03z", 2), 2u);
        // The sleep ends early on the Ctrl+C byte and consumes only that byte, leaving 'z' for the
        // next receive.
        EXPECT_FALSE(cli_sleep(bundle.bobs_side, 10000));
        EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 1u);
        char c = 0;
        EXPECT_EQ(pipe_receive(bundle.bobs_side, &c, 1), 1u);
        EXPECT_EQ(c, 'z');
        pipe_free(bundle.alices_side);
        EXPECT_FALSE(cli_sleep(bundle.bobs_side, 10000));
        pipe_free(bundle.bobs_side);
    });
}

TEST(CliPipe, DiscardTakesNoMoreThanItsLimitAndEndsOnAQuietOrBrokenPipe) {
    fw_test_run([] {
        PipeSideBundle bundle = pipe_alloc(128, 1);
        EXPECT_EQ(pipe_send(bundle.alices_side, "0123456789", 10), 10u);
        // The limit ends this call: 7 of 10 bytes go and "789" remains. The later calls pass
        // SIZE_MAX, so silence or the break must end them.
        EXPECT_EQ(pipe_discard_until_quiet(bundle.bobs_side, 7, 10), 7u);
        char rest[3] = {};
        EXPECT_EQ(pipe_receive(bundle.bobs_side, rest, 3), 3u);
        EXPECT_EQ(std::string(rest, 3), "789");

        EXPECT_EQ(pipe_send(bundle.alices_side, "abc", 3), 3u);
        EXPECT_EQ(pipe_discard_until_quiet(bundle.bobs_side, SIZE_MAX, 10), 3u);
        EXPECT_EQ(pipe_send(bundle.alices_side, "tail", 4), 4u);
        pipe_free(bundle.alices_side);
        EXPECT_EQ(pipe_discard_until_quiet(bundle.bobs_side, SIZE_MAX, 10), 4u);
        EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 0u);
        pipe_free(bundle.bobs_side);
    });
}

} // namespace
