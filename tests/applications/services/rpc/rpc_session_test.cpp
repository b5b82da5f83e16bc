// RPC sessions: framing across feeds, dispatch, decode errors and the inert state after them, stop,
// close while bytes are pending, several sessions at once.
#include <gtest/gtest.h>

#include <ostream>

#include "rpc_test_env.h"
#include "tests/support/fw_test.h"

namespace {

PB_Main ping(uint32_t id, Bytes& data) {
    PB_Main request = make_request(PB_Main_system_ping_request_tag, id);
    request.content.system_ping_request.data = data.get();
    return request;
}

std::string ping_data(const Reply& reply) {
    const pb_bytes_array_t* data = reply.pb.content.system_ping_response.data;
    return data ? std::string(reinterpret_cast<const char*>(data->bytes), data->size) : "";
}

void expect_ping_reply(TestSession& session, uint32_t id, const std::string& data) {
    std::unique_ptr<Reply> reply = session.next();
    ASSERT_TRUE(reply) << "no reply to ping " << id;
    EXPECT_EQ(reply->pb.command_id, id);
    EXPECT_EQ(reply->pb.command_status, PB_CommandStatus_OK);
    ASSERT_EQ(reply->pb.which_content, PB_Main_system_ping_response_tag);
    EXPECT_EQ(ping_data(*reply), data);
}

struct FramingCase {
    const char* name;
    size_t piece;
};

// Names the case in test listings.
void PrintTo(const FramingCase& value, std::ostream* out) {
    *out << value.name;
}

class RpcFraming : public testing::TestWithParam<FramingCase> {};

// However the transport cuts the byte stream, the frames decode the same.
TEST_P(RpcFraming, FramesDecodeWhateverTheFeedSize) {
    fw_test_run([] {
        TestSession session;
        Bytes first("abc");
        Bytes second(std::string(700, 'x'));
        std::vector<uint8_t> bytes = encode_frame(ping(7, first));
        const std::vector<uint8_t> more = encode_frame(ping(8, second));
        bytes.insert(bytes.end(), more.begin(), more.end());
        session.feed(bytes, GetParam().piece);
        expect_ping_reply(session, 7, "abc");
        expect_ping_reply(session, 8, std::string(700, 'x'));
    });
}

INSTANTIATE_TEST_SUITE_P(Feeds, RpcFraming,
    testing::Values(FramingCase{"one_byte_at_a_time", 1}, FramingCase{"odd_pieces", 13},
        FramingCase{"both_frames_in_one_feed", SIZE_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RpcSession, PingBytesOnTheWireAreTheDelimitedMessage) {
    fw_test_run([] {
        TestSession session;
        Bytes data("abc");
        const std::vector<uint8_t> expected = {0x09, 0x08, 0x07, 0x2a, 0x05, 0x0a, 0x03, 0x61, 0x62, 0x63};
        EXPECT_EQ(encode_frame(ping(7, data)), expected);
        session.feed(expected);
        expect_ping_reply(session, 7, "abc");
    });
}

TEST(RpcSession, ContentWithoutHandlerIsNotImplementedAndTheSessionGoesOn) {
    fw_test_run([] {
        TestSession session;
        // A response sent as a request: no system handles it.
        PB_Main stray = make_request(PB_Main_system_update_response_tag, 41);
        session.send(stray);
        std::unique_ptr<Reply> reply = session.next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->pb.command_id, 41u);
        EXPECT_EQ(reply->pb.command_status, PB_CommandStatus_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(reply->pb.which_content, PB_Main_empty_tag);

        Bytes data("still here");
        session.send(ping(42, data));
        expect_ping_reply(session, 42, "still here");
        EXPECT_EQ(session.close_requests(), 0u);
    });
}

TEST(RpcSession, UnknownFieldsBesideTheContentAreSkipped) {
    fw_test_run([] {
        TestSession session;
        Bytes data("ok");
        std::vector<uint8_t> frame = encode_frame(ping(5, data));
        // Field 76 (varint) = 1, appended to the message; the length prefix grows by its 3 bytes.
        frame.insert(frame.end(), {0xE0, 0x04, 0x01});
        frame[0] = uint8_t(frame.size() - 1);
        session.feed(frame);
        expect_ping_reply(session, 5, "ok");
    });
}

struct DecodeErrorCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Names the case in test listings.
void PrintTo(const DecodeErrorCase& value, std::ostream* out) {
    *out << value.name;
}

class RpcDecodeError : public testing::TestWithParam<DecodeErrorCase> {};

// Undecodable input gets one decode error with id 0 and a close request, and nothing more: a valid
// ping fed afterwards stays unanswered. A new session works normally.
TEST_P(RpcDecodeError, AnswersOnceThenIgnoresInput) {
    fw_test_run([] {
        {
            TestSession session;
            session.feed(GetParam().bytes);
            std::unique_ptr<Reply> reply = session.next();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->pb.command_id, 0u);
            EXPECT_EQ(reply->pb.command_status, PB_CommandStatus_ERROR_DECODE);
            EXPECT_EQ(reply->pb.which_content, PB_Main_empty_tag);
            EXPECT_TRUE(session.wait_close_request());

            Bytes data("ignored");
            session.send(ping(9, data));
            ASSERT_TRUE(session.wait_drained());
            session.send(ping(10, data));
            ASSERT_TRUE(session.wait_drained());
            EXPECT_EQ(session.pending_replies(), 0u);
            EXPECT_EQ(session.close_requests(), 1u);
        }
        TestSession next_session;
        Bytes data("fresh");
        next_session.send(ping(11, data));
        expect_ping_reply(next_session, 11, "fresh");
    });
}

INSTANTIATE_TEST_SUITE_P(Inputs, RpcDecodeError,
    testing::Values(
        // A length prefix far beyond any frame: refused before any byte of the body is awaited.
        DecodeErrorCase{"oversized_length_prefix", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        DecodeErrorCase{"length_prefix_of_six_bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        DecodeErrorCase{"garbage_body", {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        // command_id 3 and nothing else.
        DecodeErrorCase{"no_content", {0x02, 0x08, 0x03}},
        // Only the unknown field 76.
        DecodeErrorCase{"only_an_unknown_field", {0x03, 0xE0, 0x04, 0x01}},
        // command_id sent with the length-delimited wire type.
        DecodeErrorCase{"wrong_wire_type", {0x03, 0x0A, 0x01, 0x00}},
        // A ping whose data announces 200 bytes inside a 6-byte frame.
        DecodeErrorCase{"field_longer_than_its_frame", {0x06, 0x2A, 0x04, 0x0A, 0xC8, 0x01, 0x61}},
        // A ping data field of 70000 bytes announced, more than a frame may hold.
        DecodeErrorCase{"field_above_the_frame_limit", {0x08, 0x2A, 0x06, 0x0A, 0xF0, 0xA2, 0x04, 0x61, 0x61}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RpcSession, TruncatedFrameThenCloseEndsWithoutReply) {
    fw_test_run([] {
        TestSession session;
        Bytes data("abcdef");
        std::vector<uint8_t> frame = encode_frame(ping(3, data));
        frame.resize(frame.size() - 2);
        session.feed(frame);
        ASSERT_TRUE(session.wait_drained());
        EXPECT_TRUE(session.close_and_wait());
        EXPECT_EQ(session.pending_replies(), 0u);
    });
}

TEST(RpcSession, StopIsAnsweredBeforeTheCloseRequest) {
    fw_test_run([] {
        TestSession session;
        session.send(make_request(PB_Main_stop_session_tag, 77));
        std::unique_ptr<Reply> reply = session.next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->pb.command_id, 77u);
        EXPECT_EQ(reply->pb.command_status, PB_CommandStatus_OK);
        EXPECT_TRUE(session.wait_close_request());
    });
}

// Close drops the reply path at once, but what was fed before it is still carried out.
TEST(RpcSession, BytesFedBeforeCloseAreStillHandled) {
    fw_test_run([] {
        Storage* storage = rpc_test_storage();
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/rpc_closed"));
        {
            TestSession session;
            PB_Main mkdir = make_request(PB_Main_storage_mkdir_request_tag, 1);
            mkdir.content.storage_mkdir_request.path = text("/ext/rpc_closed");
            session.send(mkdir);
            EXPECT_TRUE(session.close_and_wait());
            EXPECT_EQ(session.pending_replies(), 0u);
        }
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/rpc_closed"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/rpc_closed"));
    });
}

TEST(RpcSession, SessionsAtOnceKeepTheirOwnReplies) {
    fw_test_run([] {
        TestSession first;
        TestSession second;
        Bytes one("first");
        Bytes two("second");
        for(uint32_t id = 1; id <= 20; id++) {
            first.send(ping(id, one));
            second.send(ping(100 + id, two));
        }
        for(uint32_t id = 1; id <= 20; id++) {
            expect_ping_reply(first, id, "first");
            expect_ping_reply(second, 100 + id, "second");
        }
    });
}

} // namespace
