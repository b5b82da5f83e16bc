// The host end of an RPC session: starts it at the device's command line, then sends and receives
// length-delimited PB_Main frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pb.h>

#include "rpc_main.pb.h"
#include "serial_port.h"

// One message; the fields the schema allocates are freed with it.
struct Message {
    PB_Main pb = PB_Main_init_zero;
    Message() = default;
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// A copy of `text` that the message owns.
char* message_string(const std::string& text);
// A copy of `size` bytes that the message owns.
pb_bytes_array_t* message_bytes(const void* data, size_t size);

// The name of a status, e.g. "ERROR_STORAGE_NOT_EXIST".
std::string status_name(PB_CommandStatus status);
// What a status means, with its name: "no such file or folder (ERROR_STORAGE_NOT_EXIST)".
std::string status_text(PB_CommandStatus status);

class RpcClient {
public:
    // Opens the device, waits for the command line and starts a session on it.
    explicit RpcClient(const std::string& device);
    // Ends the session (stop request) when it is still running.
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    // A command id not used before in this session.
    uint32_t next_id();
    void send(const PB_Main& message);
    // The next message of any id; throws Failure when none comes in time.
    void receive(Message& out);
    // The next message answering `command_id`; messages the device sends of its own (id 0) are
    // skipped, a decode-error answer throws.
    void receive_reply(uint32_t command_id, Message& out);
    // As receive_reply, but returns false at once when no whole message is waiting.
    bool poll_reply(uint32_t command_id, Message& out);
    // As receive, but false when no whole message came within `timeout_ms`.
    bool receive_for(Message& out, int timeout_ms);
    // Sends a stop request and waits for its answer.
    void stop();
    // The session ends on the device's side (it restarts): waits up to `timeout_ms` until the
    // device closes the line; false when it stays. Nothing more is sent either way.
    bool wait_for_hang_up(int timeout_ms);

private:
    void start_session();
    // Reads until `marker` has arrived; what came before and the marker are consumed.
    void wait_for_text(const std::string& marker, int timeout_ms);
    // Moves the next whole frame from the bytes received into `out`.
    bool take_frame(Message& out);
    bool take_reply(uint32_t command_id, Message& out);
    void read_more(int timeout_ms);

    SerialPort port_;
    std::vector<uint8_t> received_;
    uint32_t last_id_ = 0;
    bool running_ = false;
};
