// The host end of an RPC session: the command-line handshake and the frame codec.
#include "rpc_client.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace {

// How long the device may stay silent while an answer is due.
constexpr int kReplyTimeoutMs = 20000;
constexpr int kPromptTimeoutMs = 3000;
constexpr int kWriteTimeoutMs = 20000;
constexpr size_t kReadChunk = 4096;
// A reply larger than this is not one the device sends.
constexpr uint32_t kFrameSizeMax = 64 * 1024;
constexpr char kPrompt[] = ">: ";
constexpr char kStartCommand[] = "start_rpc_session";
// A device path with this prefix is a line that carries a session already, with no command line.
constexpr char kSessionPrefix[] = "rpc:";

// The prefix counts only at the very start: "rpc:/tmp/line" gives "/tmp/line", and a path without
// it is returned whole. The -1 leaves out the array's terminating NUL.
std::string session_path(const std::string& device) {
    return device.rfind(kSessionPrefix, 0) == 0 ? device.substr(sizeof(kSessionPrefix) - 1) : device;
}

// status_name indexes this with the numeric status, so the order must follow the enum's values
// without a gap.
constexpr const char* kStatusNames[] = {"OK", "ERROR", "ERROR_DECODE", "ERROR_NOT_IMPLEMENTED", "ERROR_BUSY",
    "ERROR_STORAGE_NOT_READY", "ERROR_STORAGE_EXIST", "ERROR_STORAGE_NOT_EXIST", "ERROR_STORAGE_INVALID_PARAMETER",
    "ERROR_STORAGE_DENIED", "ERROR_STORAGE_INVALID_NAME", "ERROR_STORAGE_INTERNAL", "ERROR_STORAGE_NOT_IMPLEMENTED",
    "ERROR_STORAGE_ALREADY_OPEN", "ERROR_CONTINUOUS_COMMAND_INTERRUPTED", "ERROR_INVALID_PARAMETERS",
    "ERROR_APP_CANT_START", "ERROR_APP_SYSTEM_LOCKED", "ERROR_STORAGE_DIR_NOT_EMPTY",
    "ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED", "ERROR_VIRTUAL_DISPLAY_NOT_STARTED", "ERROR_APP_NOT_RUNNING",
    "ERROR_APP_CMD_ERROR"};

// Reads a base-128 length from the front of `data`; 0 bytes used when it is not complete yet.
size_t read_length(const std::vector<uint8_t>& data, uint32_t* length) {
    uint32_t value = 0;
    for(size_t i = 0; i < data.size() && i < 5; i++) {
        // Seven bits per byte, lowest group first, with the top bit set while more follow. The
        // bytes AC 02 give 44 + (2 << 7) = 300, with 2 bytes used.
        value |= uint32_t(data[i] & 0x7F) << (7 * i);
        if(!(data[i] & 0x80)) {
            *length = value;
            return i + 1;
        }
    }
    // A 32-bit length needs at most five bytes, so a fifth byte that still announces another can't
    // be completed by reading on. With fewer bytes the caller gets 0 and `length` is left unset.
    if(data.size() >= 5) throw Failure("the device sent a malformed frame");
    return 0;
}

} // namespace

// pb_release frees every pointer field that is set, so those fields must hold heap memory owned by
// this message alone, such as message_string and message_bytes return.
Message::~Message() {
    pb_release(PB_Main_fields, &pb);
}

// strdup allocates with malloc, matching the free that nanopb uses by default on release. The copy
// ends at the first NUL in the text.
char* message_string(const std::string& text) {
    return strdup(text.c_str());
}

// nanopb expects the size and the bytes in a single heap block, hence one allocation that covers
// both.
pb_bytes_array_t* message_bytes(const void* data, size_t size) {
    auto* bytes = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(size)));
    bytes->size = pb_size_t(size);
    // Empty data may come with a null pointer, which memcpy must not be given even for zero bytes.
    if(size) memcpy(bytes->bytes, data, size);
    return bytes;
}

std::string status_text(PB_CommandStatus status) {
    static const std::pair<PB_CommandStatus, const char*> kMeanings[] = {
        {PB_CommandStatus_ERROR, "the device reports an error"},
        {PB_CommandStatus_ERROR_DECODE, "the device could not decode the request"},
        {PB_CommandStatus_ERROR_NOT_IMPLEMENTED, "the device does not know this request"},
        {PB_CommandStatus_ERROR_BUSY, "the device is busy"},
        {PB_CommandStatus_ERROR_STORAGE_NOT_READY, "the storage is not ready (no card?)"},
        {PB_CommandStatus_ERROR_STORAGE_EXIST, "already exists"},
        {PB_CommandStatus_ERROR_STORAGE_NOT_EXIST, "no such file or folder"},
        {PB_CommandStatus_ERROR_STORAGE_INVALID_PARAMETER, "invalid parameter"},
        {PB_CommandStatus_ERROR_STORAGE_DENIED, "access denied"},
        {PB_CommandStatus_ERROR_STORAGE_INVALID_NAME, "invalid name"},
        {PB_CommandStatus_ERROR_STORAGE_INTERNAL, "internal storage error"},
        {PB_CommandStatus_ERROR_STORAGE_NOT_IMPLEMENTED, "not supported by the file system"},
        {PB_CommandStatus_ERROR_STORAGE_ALREADY_OPEN, "the file is open elsewhere"},
        {PB_CommandStatus_ERROR_CONTINUOUS_COMMAND_INTERRUPTED, "the transfer was interrupted"},
        {PB_CommandStatus_ERROR_INVALID_PARAMETERS, "invalid parameters"},
        {PB_CommandStatus_ERROR_APP_CANT_START, "the application cannot start"},
        {PB_CommandStatus_ERROR_APP_SYSTEM_LOCKED, "the device is locked or busy with an application"},
        {PB_CommandStatus_ERROR_STORAGE_DIR_NOT_EMPTY, "the folder is not empty (rm -r removes it with its contents)"},
        {PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED, "the virtual display runs already"},
        {PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_NOT_STARTED, "the virtual display is not started"},
        {PB_CommandStatus_ERROR_APP_NOT_RUNNING, "no application is running"},
        {PB_CommandStatus_ERROR_APP_CMD_ERROR, "the application refused the command"},
        {PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT, "the pin is in another mode"},
        {PB_CommandStatus_ERROR_GPIO_UNKNOWN_PIN_MODE, "the pin's mode is unknown"},
    };
    for(const auto& [code, meaning] : kMeanings) {
        // A code without an entry here, OK among them, falls through to its bare name.
        if(code == status) return std::string(meaning) + " (" + status_name(status) + ")";
    }
    return status_name(status);
}

std::string status_name(PB_CommandStatus status) {
    // The two GPIO codes have no row in kStatusNames, so they are matched before the lookup by
    // index.
    if(status == PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT) return "ERROR_GPIO_MODE_INCORRECT";
    if(status == PB_CommandStatus_ERROR_GPIO_UNKNOWN_PIN_MODE) return "ERROR_GPIO_UNKNOWN_PIN_MODE";
    // A negative value becomes a huge index here and fails the bounds check, so it is printed as a
    // number like any other unknown status.
    const size_t index = size_t(status);
    if(index < std::size(kStatusNames)) return kStatusNames[index];
    return "status " + std::to_string(int(status));
}

// With the prefix nothing is exchanged here, and the first bytes sent are the first request. If
// the handshake throws, the destructor does not run, but port_ is still destroyed.
RpcClient::RpcClient(const std::string& device) : port_(session_path(device)) {
    if(device.rfind(kSessionPrefix, 0) == 0) {
        running_ = true; // the line already carries a session (a BLE bridge)
    } else {
        start_session();
    }
}

RpcClient::~RpcClient() {
    try {
        // A destructor must not throw while another exception unwinds, so a failure of this last
        // stop is dropped. After an explicit stop, running_ is already false and nothing is sent.
        if(running_) stop();
    } catch(const Failure&) {
        // The device is gone or silent; closing the port ends the session on its side too.
    }
}

// Appends whatever one read yields, up to kReadChunk bytes. The callers tell a timeout by
// received_ not having grown.
void RpcClient::read_more(int timeout_ms) {
    uint8_t chunk[kReadChunk];
    const size_t got = port_.read_some(chunk, sizeof(chunk), timeout_ms);
    received_.insert(received_.end(), chunk, chunk + got);
}

void RpcClient::wait_for_text(const std::string& marker, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        // Searches the whole buffer again after each read, so a marker split between two reads is
        // still found.
        const auto found = std::search(received_.begin(), received_.end(), marker.begin(), marker.end());
        if(found != received_.end()) {
            received_.erase(received_.begin(), found + std::ptrdiff_t(marker.size()));
            return;
        }
        // The time left is computed anew for each read, so a device that keeps sending other text
        // cannot extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) throw Failure("the device's command line did not answer");
        read_more(int(left.count()));
    }
}

// A fresh terminal gets a greeting and a prompt; an empty line brings a prompt back in any case.
void RpcClient::start_session() {
    try {
        wait_for_text(kPrompt, kPromptTimeoutMs);
    } catch(const Failure&) {
        // No prompt within 3 s usually means the greeting went by earlier, so Enter asks for a new
        // one. A second timeout is passed on to the caller.
        port_.write_all("\r", 1, kWriteTimeoutMs);
        wait_for_text(kPrompt, kPromptTimeoutMs);
    }
    const std::string line = std::string(kStartCommand) + "\r";
    port_.write_all(line.data(), line.size(), kWriteTimeoutMs);
    // The shell echoes the line and ends it; everything after that is the session's.
    wait_for_text(kStartCommand, kPromptTimeoutMs);
    // Waited for after the echoed command, because a line end from the greeting could otherwise be
    // taken for the end of this line.
    wait_for_text("\r\n", kPromptTimeoutMs);
    received_.clear();
    // Set last, once the device has taken the command, so that a stop request is never sent to a
    // plain command line.
    running_ = true;
}

// The increment comes first, so ids begin at 1 and leave 0 to the messages the device sends
// unasked.
uint32_t RpcClient::next_id() {
    return ++last_id_;
}

void RpcClient::send(const PB_Main& message) {
    // The first pass only counts bytes, which gives the buffer its exact size; the second encodes
    // into it. PB_ENCODE_DELIMITED must be given in both, since the length prefix is part of that
    // count.
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    if(!pb_encode_ex(&sizing, PB_Main_fields, &message, PB_ENCODE_DELIMITED)) {
        throw Failure(std::string("cannot encode the request: ") + PB_GET_ERROR(&sizing));
    }
    std::vector<uint8_t> frame(sizing.bytes_written);
    pb_ostream_t output = pb_ostream_from_buffer(frame.data(), frame.size());
    if(!pb_encode_ex(&output, PB_Main_fields, &message, PB_ENCODE_DELIMITED)) {
        throw Failure(std::string("cannot encode the request: ") + PB_GET_ERROR(&output));
    }
    port_.write_all(frame.data(), frame.size(), kWriteTimeoutMs);
}

// Returns false with `out` and the buffer untouched until the prefix and the whole body are there.
// A prefix of 1 byte and a length of 10 need 11 bytes in received_.
bool RpcClient::take_frame(Message& out) {
    uint32_t length = 0;
    const size_t prefix = read_length(received_, &length);
    if(prefix == 0) return false;
    // Checked before waiting for the body, so that a garbled length fails at once and does not
    // make the reader collect bytes up to it.
    if(length > kFrameSizeMax) throw Failure("the device sent an oversized frame");
    if(received_.size() < prefix + length) return false;
    // pb_decode resets the fields without freeing what they pointed to, so a reused message must
    // be released first.
    pb_release(PB_Main_fields, &out.pb);
    out.pb = PB_Main_init_zero;
    pb_istream_t input = pb_istream_from_buffer(received_.data() + prefix, length);
    const bool decoded = pb_decode(&input, PB_Main_fields, &out.pb);
    // Consumed before the decode result is looked at, so the buffer begins at the next frame even
    // when this one is bad.
    received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(prefix + length));
    if(!decoded) throw Failure(std::string("cannot decode the device's answer: ") + PB_GET_ERROR(&input));
    return true;
}

void RpcClient::receive(Message& out) {
    while(!take_frame(out)) {
        const size_t before = received_.size();
        read_more(kReplyTimeoutMs);
        // The limit is on silence, not on the whole message: each read that brings bytes starts a
        // new wait of kReplyTimeoutMs.
        if(received_.size() == before) throw Failure("the device did not answer");
    }
}

bool RpcClient::take_reply(uint32_t command_id, Message& out) {
    // Frames with another id are dropped for good, including screen frames and late answers to
    // earlier requests, so replies have to be awaited in the order of their requests.
    while(take_frame(out)) {
        if(out.pb.command_id == command_id) return true;
        // A request that can't be decoded has no id to answer with, so the error arrives under id
        // 0. Clearing running_ keeps the destructor from sending a stop request afterwards.
        if(out.pb.command_id == 0 && out.pb.command_status == PB_CommandStatus_ERROR_DECODE) {
            running_ = false;
            throw Failure("the device could not decode a request");
        }
    }
    return false;
}

void RpcClient::receive_reply(uint32_t command_id, Message& out) {
    while(!take_reply(command_id, out)) {
        const size_t before = received_.size();
        read_more(kReplyTimeoutMs);
        if(received_.size() == before) throw Failure("the device did not answer");
    }
}

bool RpcClient::receive_for(Message& out, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The buffer is tried before the clock, so a frame already received is returned even with a
    // timeout of 0. A partial frame stays in received_ for the next call.
    while(!take_frame(out)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return false;
        read_more(int(left.count()));
    }
    return true;
}

bool RpcClient::wait_for_hang_up(int timeout_ms) {
    // Cleared first, so that neither stop nor the destructor sends a request to a device that is
    // restarting.
    running_ = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    try {
        for(;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if(left.count() <= 0) return false;
            read_more(int(left.count()));
            // What still arrives is discarded unread; only the end of the line matters here.
            received_.clear();
        }
    } catch(const Failure&) {
        // A Failure from the read is taken as the line having closed, which is the result hoped
        // for.
        return true;
    }
}

// Looks in the buffer first, then makes one read without waiting and looks again. Frames with
// other ids are consumed even when the result is false.
bool RpcClient::poll_reply(uint32_t command_id, Message& out) {
    if(take_reply(command_id, out)) return true;
    read_more(0);
    return take_reply(command_id, out);
}

void RpcClient::stop() {
    // Makes a second call harmless, such as the destructor's after main has stopped the session.
    if(!running_) return;
    Message request;
    request.pb.command_id = next_id();
    request.pb.which_content = PB_Main_stop_session_tag;
    // Cleared before sending, so that if the send or the wait for the reply throws, the destructor
    // does not try the stop again and wait a second time.
    running_ = false;
    send(request.pb);
    Message reply;
    receive_reply(request.pb.command_id, reply);
}
