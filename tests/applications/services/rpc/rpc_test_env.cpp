// RPC test helpers: storage (on the board's card), the GUI and the RPC service started once per
// process, and a transport stand-in that decodes every reply.
#include "rpc_test_env.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstring>

#include "applications/services/input/input.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "applications/services/rpc/rpc_session_i.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kFeedTimeoutMs = 1000;
// Has to equal the free space a session reports when its input is empty. wait_drained compares for
// equality, so with any other value it would end in a timeout.
constexpr size_t kInputBufferSize = 1024;
constexpr uint32_t kGuiStackSize = 2048;
// Thread flag of the thread in close_and_wait: the session has been freed.
constexpr uint32_t kTerminatedFlag = (1 << 0);

struct Services {
    Rpc* rpc;
    Storage* storage;
    Gui* gui;
    ZarnPubSub* input_events;
};

// The static local runs the start-up once, on the first call from any of the accessors, and
// nothing stops the services afterwards. State in them therefore carries over between tests in the
// same process.
Services& services() {
    static Services instance = [] {
        // Keep the order: the GUI thread starts once the input events record exists, and RPC
        // starts after the storage, GUI and command-line records are in place.
        Services started{};
        started.storage = storage_test_open();
        started.input_events = zarn_pubsub_alloc();
        zarn_record_create(RECORD_INPUT_EVENTS, started.input_events);
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", kGuiStackSize, gui_srv, nullptr));
        started.gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
        zarn_record_create(RECORD_CLI, cli_registry_alloc());
        rpc_on_system_start();
        started.rpc = static_cast<Rpc*>(zarn_record_open(RECORD_RPC));
        return started;
    }();
    return instance;
}

void lock(ZarnMutex* mutex) {
    zarn_check(zarn_mutex_acquire(mutex, ZarnWaitForever) == ZarnStatusOk);
}

void unlock(ZarnMutex* mutex) {
    zarn_check(zarn_mutex_release(mutex) == ZarnStatusOk);
}

} // namespace

Rpc* rpc_test_start() {
    return services().rpc;
}

Storage* rpc_test_storage() {
    return services().storage;
}

Gui* rpc_test_gui() {
    return services().gui;
}

ZarnPubSub* rpc_test_input_events() {
    return services().input_events;
}

Reply::~Reply() {
    pb_release(PB_Main_fields, &pb);
}

std::vector<uint8_t> encode_frame(const PB_Main& message) {
    // The first pass only counts bytes, length prefix included, so the second can write into a
    // buffer of exactly that size.
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    zarn_check(pb_encode_ex(&sizing, PB_Main_fields, &message, PB_ENCODE_DELIMITED));
    std::vector<uint8_t> frame(sizing.bytes_written);
    pb_ostream_t output = pb_ostream_from_buffer(frame.data(), frame.size());
    zarn_check(pb_encode_ex(&output, PB_Main_fields, &message, PB_ENCODE_DELIMITED));
    return frame;
}

PB_Main make_request(pb_size_t tag, uint32_t id) {
    // Starting from zero leaves pointers null and flags false, so a field the test does not set is
    // left out of the frame.
    PB_Main message = PB_Main_init_zero;
    message.command_id = id;
    message.which_content = tag;
    return message;
}

char* text(const char* value) {
    return const_cast<char*>(value);
}

// The allocation covers the size field in front of the data as well as the data. get() points into
// this vector, which is not resized later.
Bytes::Bytes(const std::string& data) : storage_(PB_BYTES_ARRAY_T_ALLOCSIZE(data.size())) {
    get()->size = pb_size_t(data.size());
    memcpy(get()->bytes, data.data(), data.size());
}

pb_bytes_array_t* Bytes::get() {
    return reinterpret_cast<pb_bytes_array_t*>(storage_.data());
}

// replies_ready_ counts one unit per decoded reply, while drained_ holds at most one, since it is
// only a hint to look again. The context is set before the callbacks because each of them casts it
// back to this object.
TestSession::TestSession(RpcOwner owner)
    : mutex_(zarn_mutex_alloc(ZarnMutexTypeNormal)),
      replies_ready_(zarn_semaphore_alloc(UINT32_MAX, 0)),
      drained_(zarn_semaphore_alloc(1, 0)),
      close_requested_(zarn_semaphore_alloc(UINT32_MAX, 0)) {
    session_ = rpc_session_open(rpc_test_start(), owner);
    rpc_session_set_context(session_, this);
    rpc_session_set_send_bytes_callback(session_, on_bytes);
    rpc_session_set_buffer_is_empty_callback(session_, on_empty);
    rpc_session_set_close_callback(session_, on_close);
    rpc_session_set_terminated_callback(session_, on_terminated);
}

TestSession::~TestSession() {
    // A session already closed by the test must not be closed twice. The mutex and semaphores are
    // freed only after termination, because the callbacks use them until then.
    if(!closed_) zarn_check(close_and_wait());
    zarn_mutex_free(mutex_);
    zarn_semaphore_free(replies_ready_);
    zarn_semaphore_free(drained_);
    zarn_semaphore_free(close_requested_);
}

void TestSession::on_bytes(void* context, uint8_t* bytes, size_t size) {
    TestSession* self = static_cast<TestSession*>(context);
    lock(self->mutex_);
    self->received_.insert(self->received_.end(), bytes, bytes + size);
    // parse runs with the mutex held and must not take it again, as it is not a recursive one.
    self->parse();
    unlock(self->mutex_);
}

// Decodes every whole frame received so far.
void TestSession::parse() {
    for(;;) {
        pb_istream_t prefix = pb_istream_from_buffer(received_.data(), received_.size());
        uint32_t length = 0;
        // Fails on an empty buffer or a cut-off length prefix. Nothing has been removed at that
        // point, so the next bytes simply continue the frame.
        if(!pb_decode_varint32(&prefix, &length)) return;
        // For a 5-byte body with a 1-byte prefix, 4 bytes received leave 3 after the prefix, so
        // parsing waits. With 8 received, header is 8 - 7 = 1, 6 bytes are erased and 2 remain as
        // the start of the next frame.
        const size_t header = received_.size() - prefix.bytes_left;
        if(prefix.bytes_left < length) return;
        auto reply = std::make_unique<Reply>();
        pb_istream_t body = pb_istream_from_buffer(received_.data() + header, length);
        zarn_check(pb_decode(&body, PB_Main_fields, &reply->pb));
        received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(header + length));
        replies_.push_back(std::move(reply));
        // Released after the reply is queued, so a thread that gets a unit finds an entry in the
        // queue.
        zarn_semaphore_release(replies_ready_);
    }
}

void TestSession::on_empty(void* context) {
    zarn_semaphore_release(static_cast<TestSession*>(context)->drained_);
}

void TestSession::on_close(void* context) {
    TestSession* self = static_cast<TestSession*>(context);
    lock(self->mutex_);
    self->close_requests_++;
    unlock(self->mutex_);
    zarn_semaphore_release(self->close_requested_);
}

void TestSession::on_terminated(void* context) {
    // Must stay the last use of the object: once the flag is set, the waiting thread may go on to
    // destroy it.
    zarn_thread_flags_set(static_cast<TestSession*>(context)->closer_, kTerminatedFlag);
}

void TestSession::feed(const std::vector<uint8_t>& bytes, size_t piece) {
    for(size_t at = 0; at < bytes.size();) {
        const size_t size = std::min(piece, bytes.size() - at);
        // The session may take less than offered, so the position moves by the accepted count.
        // Taking nothing within the timeout stops the test, as would a piece of 0.
        const size_t accepted = rpc_session_feed(session_, bytes.data() + at, size, kFeedTimeoutMs);
        zarn_check(accepted > 0);
        at += accepted;
    }
}

void TestSession::send(const PB_Main& message) {
    feed(encode_frame(message));
}

std::unique_ptr<Reply> TestSession::next() {
    // Waits without the mutex, which on_bytes needs in order to deliver the reply.
    if(zarn_semaphore_acquire(replies_ready_, kWaitMs) != ZarnStatusOk) return nullptr;
    lock(mutex_);
    std::unique_ptr<Reply> reply = std::move(replies_.front());
    replies_.pop_front();
    unlock(mutex_);
    return reply;
}

std::unique_ptr<Reply> TestSession::call(const PB_Main& message) {
    send(message);
    return next();
}

// Takes the oldest queued reply, so replies to earlier requests must have been taken before;
// otherwise the id check stops the test.
int TestSession::status_of(const PB_Main& message) {
    std::unique_ptr<Reply> reply = call(message);
    if(!reply) return -1;
    zarn_check(reply->pb.command_id == message.command_id);
    return reply->pb.command_status;
}

size_t TestSession::pending_replies() {
    lock(mutex_);
    const size_t count = replies_.size();
    unlock(mutex_);
    return count;
}

bool TestSession::wait_drained() {
    // The free space decides, not the semaphore. A unit left over from an earlier drain only
    // causes one more round.
    while(rpc_session_get_available_size(session_) != kInputBufferSize) {
        if(zarn_semaphore_acquire(drained_, kWaitMs) != ZarnStatusOk) return false;
    }
    return true;
}

bool TestSession::wait_close_request() {
    return zarn_semaphore_acquire(close_requested_, kWaitMs) == ZarnStatusOk;
}

size_t TestSession::close_requests() {
    lock(mutex_);
    const size_t count = close_requests_;
    unlock(mutex_);
    return count;
}

bool TestSession::close_and_wait() {
    // Set before the wait, so the destructor does not close again even if this times out. The
    // thread id and the cleared flag must also be in place before the close, since the terminated
    // callback may run at once on another thread.
    closed_ = true;
    closer_ = zarn_thread_get_current_id();
    zarn_thread_flags_clear(kTerminatedFlag);
    rpc_session_close(session_);
    return zarn_thread_flags_wait(kTerminatedFlag, ZarnFlagWaitAny, kWaitMs) == kTerminatedFlag;
}

// Contexts are stored at the same index as their entry in rpc_systems. The result is null for an
// unknown alloc, and the session must still be open.
void* TestSession::system_context(RpcSystemAlloc alloc) {
    for(size_t i = 0; i < rpc_systems_count; i++) {
        if(rpc_systems[i].alloc == alloc) return session_->system_contexts[i];
    }
    return nullptr;
}
