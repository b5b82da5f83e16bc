// Screen handlers: the streamed frames are the display's frame buffer; host keys reach
// "input_events" with their sequence counters, and no key stays held after the session; the virtual
// display puts the host's frames on the screen and sends local keys back; the session's icon.
#include <gtest/gtest.h>

#include <cstring>

#include "applications/services/gui/canvas_i.h"
#include "applications/services/input/input.h"
#include "rpc_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/check.h"

namespace {

// Every event published on "input_events" while it lives.
class InputLog {
public:
    // The mutex exists before the subscription is made, because an event may arrive from another
    // thread as soon as subscribing is done.
    InputLog() : mutex_(zarn_mutex_alloc(ZarnMutexTypeNormal)) {
        subscription_ = zarn_pubsub_subscribe(rpc_test_input_events(), on_event, this);
    }
    ~InputLog() {
        // Unsubscribing comes first; otherwise a late event could lock a mutex that is already
        // freed.
        zarn_pubsub_unsubscribe(rpc_test_input_events(), subscription_);
        zarn_mutex_free(mutex_);
    }
    // Hands out a copy made under the lock, so a test can walk the events while new ones are still
    // being added.
    std::vector<InputEvent> events() {
        zarn_check(zarn_mutex_acquire(mutex_, ZarnWaitForever) == ZarnStatusOk);
        std::vector<InputEvent> copy = events_;
        zarn_check(zarn_mutex_release(mutex_) == ZarnStatusOk);
        return copy;
    }

private:
    // Runs in the publisher's call and stores the event by value. The context is this object's
    // address, so an InputLog must stay where it was created.
    static void on_event(const void* message, void* context) {
        InputLog* self = static_cast<InputLog*>(context);
        zarn_check(zarn_mutex_acquire(self->mutex_, ZarnWaitForever) == ZarnStatusOk);
        self->events_.push_back(*static_cast<const InputEvent*>(message));
        zarn_check(zarn_mutex_release(self->mutex_) == ZarnStatusOk);
    }
    ZarnMutex* mutex_;
    // Kept only because unsubscribing needs it.
    ZarnPubSubSubscription* subscription_;
    std::vector<InputEvent> events_;
};

// Key and type are plain integers, so a test can also build values outside the enums, such as key
// 6 or type -1.
PB_Main input(uint32_t id, int key, int type) {
    PB_Main request = make_request(PB_Main_gui_send_input_event_request_tag, id);
    request.content.gui_send_input_event_request.key = PB_Gui_InputKey(key);
    request.content.gui_send_input_event_request.type = PB_Gui_InputType(type);
    return request;
}

// Holds the display while it lives, so the GUI draws nothing over what the test commits; the
// stream sends only the newest frame.
class DirectDraw {
public:
    DirectDraw() : canvas_(gui_direct_draw_acquire(rpc_test_gui())) {}
    ~DirectDraw() { gui_direct_draw_release(rpc_test_gui()); }
    // A copy would release the display a second time when destroyed.
    DirectDraw(const DirectDraw&) = delete;
    DirectDraw& operator=(const DirectDraw&) = delete;

    // Commits a frame with one box and returns the frame buffer as committed.
    std::vector<uint8_t> box(int32_t x, int32_t y) {
        // Clears the last frame first, so two calls with different positions give frames that
        // share no box.
        canvas_clear(canvas_);
        canvas_draw_box(canvas_, x, y, 20, 7);
        canvas_commit(canvas_);
        // The buffer is copied right after the commit, since the next call draws over the same
        // memory.
        const uint8_t* buffer = canvas_get_buffer(canvas_);
        return std::vector<uint8_t>(buffer, buffer + canvas_get_buffer_size(canvas_));
    }

private:
    // Borrowed from the GUI for as long as the display is held; it is given back, not freed.
    Canvas* canvas_;
};

// Frames until one equals `expected` (other replies are skipped); false when the stream never
// showed it.
bool wait_for_frame(TestSession& session, const std::vector<uint8_t>& expected) {
    for(;;) {
        std::unique_ptr<Reply> reply = session.next();
        // A missing reply is what ends the loop when the expected frame never comes.
        if(!reply) return false;
        if(reply->pb.which_content != PB_Main_gui_screen_frame_tag) continue;
        // Frames are sent unasked, so they carry id 0.
        EXPECT_EQ(reply->pb.command_id, 0u);
        const pb_bytes_array_t* data = reply->pb.content.gui_screen_frame.data;
        EXPECT_EQ(data->size, 1024u);
        // A frame that differs is passed over and not failed, since the stream may still deliver
        // the screen from before the commit.
        if(std::vector<uint8_t>(data->bytes, data->bytes + data->size) == expected) return true;
    }
}

// The status of the answer to `message` (its id must not be 0), skipping the frames streamed
// meanwhile; -1 without an answer.
int status_while_streaming(TestSession& session, const PB_Main& message) {
    session.send(message);
    for(;;) {
        std::unique_ptr<Reply> reply = session.next();
        if(!reply) return -1;
        // Streamed frames have id 0, so a request with that id would take the first frame for its
        // answer.
        if(reply->pb.command_id == message.command_id) return reply->pb.command_status;
    }
}

TEST(RpcGui, StreamCarriesTheFramesTheDisplayGets) {
    fw_test_run([] {
        TestSession session;
        // The first start may use the plain call, as no frames are flowing yet. Later answers can
        // have frames in front of them and need the skipping helper.
        EXPECT_EQ(session.status_of(make_request(PB_Main_gui_start_screen_stream_request_tag, 1)), PB_CommandStatus_OK);
        EXPECT_EQ(status_while_streaming(session, make_request(PB_Main_gui_start_screen_stream_request_tag, 2)),
            PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED);
        DirectDraw draw;
        // The two boxes lie in different places, so a repeat of the first frame cannot satisfy the
        // second wait.
        EXPECT_TRUE(wait_for_frame(session, draw.box(10, 12)));
        EXPECT_TRUE(wait_for_frame(session, draw.box(70, 40)));

        session.send(make_request(PB_Main_gui_stop_screen_stream_request_tag, 3));
        std::unique_ptr<Reply> stopped;
        // Drops frames that were sent before the stop took effect. The loop also ends on a missing
        // reply, which the assertion below catches.
        while((stopped = session.next()) && stopped->pb.command_id != 3) {
        }
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->pb.command_status, PB_CommandStatus_OK);
        // Once stopped, new frames stay on the device.
        draw.box(30, 30);
        // A frame sent after the stop would arrive ahead of this answer, and its id 0 would fail
        // the check for 4.
        std::unique_ptr<Reply> after = session.call(make_request(PB_Main_system_protobuf_version_request_tag, 4));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->pb.command_id, 4u);
        // Stopping a stream that is not running is no error, unlike stopping a virtual display
        // that was not started.
        EXPECT_EQ(session.status_of(make_request(PB_Main_gui_stop_screen_stream_request_tag, 5)), PB_CommandStatus_OK);
    });
}

TEST(RpcGui, KeysCarryOnePressCounterFromPressToRelease) {
    fw_test_run([] {
        InputLog log;
        TestSession session;
        // Press, short and release of OK form one key stroke. Then comes a new press of another
        // key, and last a release of a key that was never pressed.
        EXPECT_EQ(session.status_of(input(1, PB_Gui_InputKey_OK, PB_Gui_InputType_PRESS)), PB_CommandStatus_OK);
        EXPECT_EQ(session.status_of(input(2, PB_Gui_InputKey_OK, PB_Gui_InputType_SHORT)), PB_CommandStatus_OK);
        EXPECT_EQ(session.status_of(input(3, PB_Gui_InputKey_OK, PB_Gui_InputType_RELEASE)), PB_CommandStatus_OK);
        EXPECT_EQ(session.status_of(input(4, PB_Gui_InputKey_UP, PB_Gui_InputType_PRESS)), PB_CommandStatus_OK);
        EXPECT_EQ(session.status_of(input(5, PB_Gui_InputKey_BACK, PB_Gui_InputType_RELEASE)), PB_CommandStatus_OK);

        const std::vector<InputEvent> events = log.events();
        ASSERT_EQ(events.size(), 5u);
        for(const InputEvent& event : events) EXPECT_EQ(event.sequence_source, InputSequenceSourceRpc);
        EXPECT_EQ(events[0].key, InputKeyOk);
        EXPECT_EQ(events[0].type, InputTypePress);
        // A press must get a nonzero counter, because 0 is what a release without a press carries.
        EXPECT_NE(events[0].sequence_counter, 0u);
        EXPECT_EQ(events[1].sequence_counter, events[0].sequence_counter);
        EXPECT_EQ(events[2].type, InputTypeRelease);
        EXPECT_EQ(events[2].sequence_counter, events[0].sequence_counter);
        // A new press gets its own counter and does not reuse that of the finished stroke.
        EXPECT_NE(events[3].sequence_counter, events[0].sequence_counter);
        // A release without a press in progress has no counter.
        EXPECT_EQ(events[4].key, InputKeyBack);
        EXPECT_EQ(events[4].sequence_counter, 0u);
    });
}

TEST(RpcGui, KeysAndTypesOutOfRangeAreRefusedUnpublished) {
    fw_test_run([] {
        InputLog log;
        TestSession session;
        // Keys run from 0 to 5 and types from 0 to 4, so the cases are one past the end and one
        // below zero for each.
        const std::pair<int, int> refused[] = {{6, 0}, {0, 5}, {-1, 0}, {0, -1}};
        for(const auto& [key, type] : refused) {
            EXPECT_EQ(session.status_of(input(7, key, type)), PB_CommandStatus_ERROR_INVALID_PARAMETERS)
                << "key " << key << " type " << type;
        }
        EXPECT_TRUE(log.events().empty());
    });
}

TEST(RpcGui, ClosingTheSessionReleasesHeldKeys) {
    fw_test_run([] {
        InputLog log;
        {
            TestSession session;
            // Down is left held when the session ends, while Left is released by the host itself.
            EXPECT_EQ(session.status_of(input(1, PB_Gui_InputKey_DOWN, PB_Gui_InputType_PRESS)), PB_CommandStatus_OK);
            EXPECT_EQ(session.status_of(input(2, PB_Gui_InputKey_LEFT, PB_Gui_InputType_PRESS)), PB_CommandStatus_OK);
            EXPECT_EQ(session.status_of(input(3, PB_Gui_InputKey_LEFT, PB_Gui_InputType_RELEASE)), PB_CommandStatus_OK);
        }
        // Read after the inner scope has destroyed the session, so the release made on closing is
        // already in the log.
        const std::vector<InputEvent> events = log.events();
        // Three events from the host plus one release for Down; a fifth would mean that Left was
        // released twice.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[3].key, InputKeyDown);
        EXPECT_EQ(events[3].type, InputTypeRelease);
        // The added release carries the counter of Down's press, so listeners can tell which
        // stroke it ends.
        EXPECT_EQ(events[3].sequence_counter, events[0].sequence_counter);
    });
}

// A whole frame in the frame buffer's layout, different for each seed.
std::string pattern_frame(uint8_t seed) {
    std::string frame(1024, '\0');
    // Byte i is (7i + seed) modulo 256, so seed 1 starts 1, 8, 15. Two different seeds differ in
    // every byte, and a shifted or partly updated frame does not match.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = char(uint8_t(i * 7 + seed));
    return frame;
}

std::vector<uint8_t> bytes_of(const std::string& frame) {
    return std::vector<uint8_t>(frame.begin(), frame.end());
}

// Id 0, since frames from the host get no answer. The message points into data, which has to live
// until it is sent.
PB_Main host_frame(Bytes& data) {
    PB_Main frame = make_request(PB_Main_gui_screen_frame_tag, 0);
    frame.content.gui_screen_frame.data = data.get();
    return frame;
}

// Restarts the stream; its first frame is what the display shows now.
void restart_stream(TestSession& session, uint32_t id) {
    // Uses two command ids, the given one and the next: restart_stream(session, 5) sends 5 and 6,
    // so the caller goes on with 7.
    EXPECT_EQ(status_while_streaming(session, make_request(PB_Main_gui_stop_screen_stream_request_tag, id)),
        PB_CommandStatus_OK);
    EXPECT_EQ(session.status_of(make_request(PB_Main_gui_start_screen_stream_request_tag, id + 1)), PB_CommandStatus_OK);
}

TEST(RpcGui, VirtualDisplayShowsTheHostsFramesInPlaceOfTheCanvas) {
    fw_test_run([] {
        TestSession session;
        // A frame before any start is dropped without an answer.
        Bytes early(pattern_frame(9));
        session.send(host_frame(early));
        // The next reply already belongs to this stop, which shows that the early frame was
        // neither answered nor took the display.
        EXPECT_EQ(session.status_of(make_request(PB_Main_gui_stop_virtual_display_request_tag, 1)),
            PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_NOT_STARTED);

        // The stream runs alongside the virtual display because it is the test's way to see what
        // is on the screen.
        EXPECT_EQ(session.status_of(make_request(PB_Main_gui_start_screen_stream_request_tag, 2)), PB_CommandStatus_OK);
        const std::string first = pattern_frame(1);
        Bytes first_bytes(first);
        PB_Main start = make_request(PB_Main_gui_start_virtual_display_request_tag, 3);
        // The first frame is an optional part of the message and is left out when encoding unless
        // this flag is set.
        start.content.gui_start_virtual_display_request.has_first_frame = true;
        start.content.gui_start_virtual_display_request.first_frame.data = first_bytes.get();
        // Sent without reading the answer, because a streamed frame may come before it;
        // wait_for_frame skips whatever is not a frame.
        session.send(start);
        EXPECT_TRUE(wait_for_frame(session, bytes_of(first)));
        EXPECT_EQ(status_while_streaming(session, make_request(PB_Main_gui_start_virtual_display_request_tag, 4)),
            PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED);

        const std::string second = pattern_frame(2);
        Bytes second_bytes(second);
        session.send(host_frame(second_bytes));
        EXPECT_TRUE(wait_for_frame(session, bytes_of(second)));

        // A frame of another length leaves the screen as it was.
        Bytes short_frame(pattern_frame(3).substr(0, 1023));
        session.send(host_frame(short_frame));
        // The short frame gets no answer, so the test waits until the session has consumed it
        // before looking at the screen.
        ASSERT_TRUE(session.wait_drained());
        // An unchanged screen might send no new frame, so the restart forces one that shows the
        // current content.
        restart_stream(session, 5);
        EXPECT_TRUE(wait_for_frame(session, bytes_of(second)));

        EXPECT_EQ(status_while_streaming(session, make_request(PB_Main_gui_stop_virtual_display_request_tag, 7)),
            PB_CommandStatus_OK);
        // The second stop is refused, which shows that the first one really ended the virtual
        // display.
        EXPECT_EQ(status_while_streaming(session, make_request(PB_Main_gui_stop_virtual_display_request_tag, 8)),
            PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_NOT_STARTED);
    });
}

TEST(RpcGui, VirtualDisplaySendsLocalKeysToTheHostWhenAsked) {
    fw_test_run([] {
        TestSession session;
        PB_Main start = make_request(PB_Main_gui_start_virtual_display_request_tag, 1);
        start.content.gui_start_virtual_display_request.send_input = true;
        EXPECT_EQ(session.status_of(start), PB_CommandStatus_OK);

        InputEvent event{};
        // Marked as coming from the device's own keys, unlike the keys a host sends, which carry
        // the RPC source.
        event.sequence_source = InputSequenceSourceHardware;
        event.sequence_counter = 77;
        event.key = InputKeyLeft;
        for(InputType type : {InputTypePress, InputTypeShort, InputTypeRelease}) {
            event.type = type;
            zarn_pubsub_publish(rpc_test_input_events(), &event);
        }
        std::vector<std::pair<uint32_t, uint32_t>> forwarded;
        while(forwarded.size() < 3) {
            std::unique_ptr<Reply> message = session.next();
            // Also keeps the loop from running on when fewer than three keys arrive.
            ASSERT_TRUE(message);
            // Local keys travel to the host in the same message type that the host uses to send
            // its own.
            ASSERT_EQ(message->pb.which_content, PB_Main_gui_send_input_event_request_tag);
            EXPECT_EQ(message->pb.command_id, 0u);
            const PB_Gui_SendInputEventRequest& sent = message->pb.content.gui_send_input_event_request;
            forwarded.emplace_back(sent.key, sent.type);
        }
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {{PB_Gui_InputKey_LEFT, PB_Gui_InputType_PRESS},
            {PB_Gui_InputKey_LEFT, PB_Gui_InputType_SHORT}, {PB_Gui_InputKey_LEFT, PB_Gui_InputType_RELEASE}};
        // Order matters as well as content: press, short and release must arrive as they were
        // published.
        EXPECT_EQ(forwarded, expected);
        EXPECT_EQ(session.status_of(make_request(PB_Main_gui_stop_virtual_display_request_tag, 2)), PB_CommandStatus_OK);
    });
}

TEST(RpcGui, SessionsOtherThanBluetoothShowAStatusBarIcon) {
    fw_test_run([] {
        const std::pair<RpcOwner, size_t> cases[] = {
            {RpcOwnerUsb, 1}, {RpcOwnerUart, 1}, {RpcOwnerUnknown, 1}, {RpcOwnerBle, 0}};
        // The layer may already hold other icons, so the cases compare with this count and not
        // with zero.
        const size_t before = gui_active_view_port_count(rpc_test_gui(), GuiLayerStatusBarLeft);
        for(const auto& [owner, icons] : cases) {
            {
                TestSession session(owner);
                EXPECT_EQ(gui_active_view_port_count(rpc_test_gui(), GuiLayerStatusBarLeft), before + icons)
                    << "owner " << int(owner);
            }
            // The icon must go with its session, or the next case would start from a wrong count.
            EXPECT_EQ(gui_active_view_port_count(rpc_test_gui(), GuiLayerStatusBarLeft), before);
        }
    });
}

} // namespace
