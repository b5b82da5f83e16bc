// The session object, shared by the session's life cycle, its worker and its reply path.
#pragma once

#include <unordered_map>
#include <vector>

#include "rpc_i.h"
#include "zarn/core/mutex.h"
#include "zarn/core/stream_buffer.h"
#include "zarn/core/thread.h"

struct Rpc {
    // Held around every handler call of every session: one handler runs at a time in the system.
    ZarnMutex* busy_mutex;
};

// Worker thread flags.
enum RpcEvtFlags : uint32_t {
    RpcEvtNewData = (1 << 0),
    RpcEvtDisconnect = (1 << 1),
};

struct RpcSession {
    Rpc* rpc;
    ZarnThread* thread;
    std::unordered_map<uint16_t, RpcHandler> handlers;
    ZarnStreamBuffer* stream;
    PB_Main* decoded_message;
    // Worker-only state.
    bool terminate;
    bool decode_error;
    // The message being handled has a string field holding a NUL.
    bool string_with_nul;
    std::vector<void*> system_contexts;
    // Guards the callbacks and the context below, and is held while a callback runs.
    ZarnMutex* callbacks_mutex;
    RpcSendBytesCallback send_bytes_callback;
    RpcBufferIsEmptyCallback buffer_is_empty_callback;
    RpcSessionClosedCallback closed_callback;
    RpcSessionTerminatedCallback terminated_callback;
    RpcOwner owner;
    void* context;
};

// Decodes the content submessage `field` from `stream` in the decoder's place, setting
// *string_with_nul when one of its string fields holds a NUL.
bool rpc_decode_content_watching_strings(pb_istream_t* stream, const pb_field_iter_t* field, bool* string_with_nul);

// The worker thread's body.
int32_t rpc_session_worker(void* context);

// Calls the close callback under the callbacks mutex; false when the transport set none.
bool rpc_session_request_close(RpcSession* session);
