// RPC service: protobuf sessions over any byte transport. A transport opens a session, feeds it the
// bytes it receives and gets every encoded reply back through a callback.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_RPC "rpc"

typedef struct Rpc Rpc;
typedef struct RpcSession RpcSession;

typedef enum __attribute__((__packed__)) {
    RpcOwnerUnknown = 0,
    RpcOwnerBle = 1,
    RpcOwnerUsb = 2,
    RpcOwnerUart = 3,
    RpcOwnerCount = 4,
} RpcOwner;

// One whole encoded reply (length prefix included) per call.
typedef void (*RpcSendBytesCallback)(void* context, uint8_t* bytes, size_t bytes_len);
// The input buffer has been drained: the transport may feed more.
typedef void (*RpcBufferIsEmptyCallback)(void* context);
// The session asks its transport to close it (after a stop request or a decode error).
typedef void (*RpcSessionClosedCallback)(void* context);
// The session has been freed; its handle is no longer valid.
typedef void (*RpcSessionTerminatedCallback)(void* context);

// Never returns NULL. The session starts decoding at once.
RpcSession* rpc_session_open(Rpc* rpc, RpcOwner owner);

// Drops the send, close and buffer-empty callbacks and lets the worker drain what was fed; the
// session is freed later and reports it through the terminated callback.
void rpc_session_close(RpcSession* session);

// The setters take the callbacks mutex, so they must not be called from inside a callback.
void rpc_session_set_context(RpcSession* session, void* context);
void rpc_session_set_send_bytes_callback(RpcSession* session, RpcSendBytesCallback callback);
void rpc_session_set_buffer_is_empty_callback(RpcSession* session, RpcBufferIsEmptyCallback callback);
void rpc_session_set_close_callback(RpcSession* session, RpcSessionClosedCallback callback);
void rpc_session_set_terminated_callback(RpcSession* session, RpcSessionTerminatedCallback callback);

// Puts up to `size` bytes into the input buffer, waiting at most `timeout` ticks for space; returns
// the bytes accepted.
size_t rpc_session_feed(RpcSession* session, const uint8_t* data, size_t size, uint32_t timeout);

// Free space in the input buffer.
size_t rpc_session_get_available_size(RpcSession* session);

RpcOwner rpc_session_get_owner(RpcSession* session);

// On-start hook: creates the record "rpc" and registers "start_rpc_session" with the command line.
void rpc_on_system_start(void);

#ifdef __cplusplus
}
#endif
