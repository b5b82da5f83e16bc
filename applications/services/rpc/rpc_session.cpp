// RPC session life cycle: open with its systems and worker, the transport's calls, and the teardown
// that runs in the timer task once the worker has ended.
#include "rpc_session_i.h"

#include <pb_encode.h>

#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/timer.h"

namespace {

constexpr const char* TAG = "RpcSrv";
// Received bytes not yet decoded.
constexpr size_t kInputBufferSize = 1024;
// The request handlers run on this stack too, including the messages they build as locals.
constexpr uint32_t kWorkerStackSize = 3072;
// Initial size of the handler map, to spare it rehashing while the systems register.
constexpr size_t kHandlerBuckets = 16;

// Answers the host's request to end the session and passes it on to the transport, which decides
// when to close.
void stop_handler(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    // Sent first, because the transport may drop the link once its closed callback has run.
    rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_OK);
    if(!rpc_session_request_close(session)) {
        ZARN_LOG_W(TAG, "Session stop isn't processed by transport layer");
    }
}

void free_session(void* context, uint32_t arg) {
    RpcSession* session = static_cast<RpcSession*>(context);
    for(size_t i = 0; i < rpc_systems_count; i++) {
        if(rpc_systems[i].free) rpc_systems[i].free(session->system_contexts[i]);
    }
    session->system_contexts.clear();
    pb_release(PB_Main_fields, session->decoded_message);
    delete session->decoded_message;
    session->handlers.clear();
    zarn_stream_buffer_free(session->stream);
    {
        ZarnMutexGuard lock(session->callbacks_mutex);
        if(session->terminated_callback) session->terminated_callback(session->context);
    }
    zarn_mutex_free(session->callbacks_mutex);
    zarn_thread_join(session->thread);
    zarn_thread_free(session->thread);
    delete session;
}

// Only schedules the teardown: free_session joins this very thread, which the thread could not do
// for itself.
void worker_state_changed(ZarnThread* thread, ZarnThreadState state, void* context) {
    if(state == ZarnThreadStateStopped) zarn_timer_pending_callback(free_session, context, 0);
}

} // namespace

// Builds everything the worker reads before starting it. The callbacks are all null at first, and
// rpc_send drops its messages until the transport sets the one for sending.
RpcSession* rpc_session_open(Rpc* rpc, RpcOwner owner) {
    zarn_check(rpc);
    RpcSession* session = new RpcSession{};
    session->rpc = rpc;
    session->owner = owner;
    session->callbacks_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    session->stream = zarn_stream_buffer_alloc(kInputBufferSize, 1);
    session->handlers.rehash(kHandlerBuckets);
    session->decoded_message = new PB_Main(PB_Main_init_zero);

    for(size_t i = 0; i < rpc_systems_count; i++) {
        // Owner and mutex are already set, since a system may query the session or send while it
        // is allocated. A null context is stored too, to keep the indices aligned with the table.
        session->system_contexts.push_back(rpc_systems[i].alloc(session));
    }
    const RpcHandler stop = {nullptr, stop_handler, session};
    // Registered after the systems, so it replaces any handler they may have set for this tag.
    rpc_add_handler(session, PB_Main_stop_session_tag, &stop);

    session->thread = zarn_thread_alloc_ex("RpcSessionWorker", kWorkerStackSize, rpc_session_worker, session);
    zarn_thread_set_state_context(session->thread, session);
    // Context and callback are in place before the start, so even a worker that ends at once is
    // cleaned up.
    zarn_thread_set_state_callback(session->thread, worker_state_changed);
    zarn_thread_start(session->thread);
    return session;
}

void rpc_session_close(RpcSession* session) {
    zarn_check(session);
    {
        ZarnMutexGuard lock(session->callbacks_mutex);
        session->send_bytes_callback = nullptr;
        session->closed_callback = nullptr;
        session->buffer_is_empty_callback = nullptr;
    }
    zarn_thread_flags_set(zarn_thread_get_id(session->thread), RpcEvtDisconnect);
}

void rpc_session_set_context(RpcSession* session, void* context) {
    zarn_check(session);
    ZarnMutexGuard lock(session->callbacks_mutex);
    session->context = context;
}

void rpc_session_set_send_bytes_callback(RpcSession* session, RpcSendBytesCallback callback) {
    zarn_check(session);
    ZarnMutexGuard lock(session->callbacks_mutex);
    session->send_bytes_callback = callback;
}

void rpc_session_set_buffer_is_empty_callback(RpcSession* session, RpcBufferIsEmptyCallback callback) {
    zarn_check(session);
    ZarnMutexGuard lock(session->callbacks_mutex);
    session->buffer_is_empty_callback = callback;
}

void rpc_session_set_close_callback(RpcSession* session, RpcSessionClosedCallback callback) {
    zarn_check(session);
    ZarnMutexGuard lock(session->callbacks_mutex);
    session->closed_callback = callback;
}

void rpc_session_set_terminated_callback(RpcSession* session, RpcSessionTerminatedCallback callback) {
    zarn_check(session);
    ZarnMutexGuard lock(session->callbacks_mutex);
    session->terminated_callback = callback;
}

// Queues received bytes for the worker, waiting up to timeout for room. The result can be smaller
// than size, and the caller then has to feed the rest again.
size_t rpc_session_feed(RpcSession* session, const uint8_t* data, size_t size, uint32_t timeout) {
    zarn_check(session);
    if(size == 0) return 0;
    const size_t accepted = zarn_stream_buffer_send(session->stream, data, size, timeout);
    zarn_thread_flags_set(zarn_thread_get_id(session->thread), RpcEvtNewData);
    return accepted;
}

// The free room in the input buffer, which a transport can use to limit what it accepts from the
// host.
size_t rpc_session_get_available_size(RpcSession* session) {
    zarn_check(session);
    return zarn_stream_buffer_spaces_available(session->stream);
}

bool rpc_session_string_holds_nul(RpcSession* session) {
    zarn_check(session);
    return session->string_with_nul;
}

RpcOwner rpc_session_get_owner(RpcSession* session) {
    zarn_check(session);
    return session->owner;
}

void rpc_add_handler(RpcSession* session, uint16_t tag, const RpcHandler* handler) {
    zarn_check(session && handler);
    // Takes no lock, so handlers belong in the map before the worker starts.
    session->handlers[tag] = *handler;
}

void rpc_add_handlers(RpcSession* session, const RpcHandlerEntry* entries, size_t count, void* context) {
    for(size_t i = 0; i < count; i++) {
        const RpcHandler handler = {nullptr, entries[i].handler, context};
        rpc_add_handler(session, entries[i].tag, &handler);
    }
}

bool rpc_session_request_close(RpcSession* session) {
    ZarnMutexGuard lock(session->callbacks_mutex);
    if(!session->closed_callback) return false;
    session->closed_callback(session->context);
    return true;
}

void rpc_send(RpcSession* session, PB_Main* message) {
    zarn_check(session && message);
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    zarn_check(pb_encode_ex(&sizing, PB_Main_fields, message, PB_ENCODE_DELIMITED));
    const size_t size = sizing.bytes_written;
    std::vector<uint8_t> buffer(size);
    pb_ostream_t output = pb_ostream_from_buffer(buffer.data(), size);
    zarn_check(pb_encode_ex(&output, PB_Main_fields, message, PB_ENCODE_DELIMITED));

    ZarnMutexGuard lock(session->callbacks_mutex);
    if(session->send_bytes_callback) session->send_bytes_callback(session->context, buffer.data(), size);
}

// Every pointer field of the message must come from the heap; the message itself stays with the
// caller and may be a local.
void rpc_send_and_release(RpcSession* session, PB_Main* message) {
    rpc_send(session, message);
    pb_release(PB_Main_fields, message);
}

void rpc_send_and_release_empty(RpcSession* session, uint32_t command_id, PB_CommandStatus status) {
    PB_Main message = PB_Main_init_zero;
    message.command_id = command_id;
    message.command_status = status;
    message.has_next = false;
    message.which_content = PB_Main_empty_tag;
    rpc_send_and_release(session, &message);
}
