// RPC internals shared by the session and the RPC systems: handlers, replies and the systems table.
#pragma once

#include <pb.h>
#include <pb_decode.h>

#include "lib/toolbox/cli/cli_command.h"
#include "rpc.h"
#include "rpc_main.pb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PBMessageHandler)(const PB_Main* request, void* context);

// Runs in the decoder before the content submessage of its tag is decoded; `arg` points at the
// handler's context. False fails the decode.
typedef bool (*RpcDecodeSubmessageCallback)(pb_istream_t* stream, const pb_field_iter_t* field, void** arg);

typedef struct {
    RpcDecodeSubmessageCallback decode_submessage;
    PBMessageHandler message_handler;
    void* context;
} RpcHandler;

// Adds the handler of a content tag, or replaces the one registered before.
void rpc_add_handler(RpcSession* session, uint16_t tag, const RpcHandler* handler);

typedef struct {
    uint16_t tag;
    PBMessageHandler handler;
} RpcHandlerEntry;

// rpc_add_handler for each entry, all with the same context and no submessage callback.
void rpc_add_handlers(RpcSession* session, const RpcHandlerEntry* entries, size_t count, void* context);

// Encodes and delivers one message, from any thread.
void rpc_send(RpcSession* session, PB_Main* message);
// rpc_send, then frees the message's allocated fields.
void rpc_send_and_release(RpcSession* session, PB_Main* message);
// A reply whose content is `empty`, carrying only the status.
void rpc_send_and_release_empty(RpcSession* session, uint32_t command_id, PB_CommandStatus status);

// For the handler running now: one of the request's own string fields holds a NUL, so the text
// the handler sees ends early (a path that names something else).
bool rpc_session_string_holds_nul(RpcSession* session);

typedef void* (*RpcSystemAlloc)(RpcSession* session);
typedef void (*RpcSystemFree)(void* context);

typedef struct {
    RpcSystemAlloc alloc;
    RpcSystemFree free;
} RpcSystemCallbacks;

// The RPC systems, allocated per session in table order.
extern const RpcSystemCallbacks rpc_systems[];
extern const size_t rpc_systems_count;

void* rpc_system_system_alloc(RpcSession* session);
void* rpc_system_storage_alloc(RpcSession* session);
void rpc_system_storage_free(void* context);
void* rpc_system_app_alloc(RpcSession* session);
void rpc_system_app_free(void* context);
void* rpc_system_gui_alloc(RpcSession* session);
void rpc_system_gui_free(void* context);
void* rpc_system_gpio_alloc(RpcSession* session);
void* rpc_system_property_alloc(RpcSession* session);
void* rpc_system_desktop_alloc(RpcSession* session);
void rpc_system_desktop_free(void* context);

// True while a PIN is set and the desktop is locked.
bool rpc_is_pin_locked(void);
// The requests answered ERROR_APP_SYSTEM_LOCKED instead of being handled while PIN-locked.
bool rpc_is_refused_while_pin_locked(pb_size_t tag);

// The command "start_rpc_session": runs a USB session over the command line's pipe.
void rpc_cli_command_start_session(PipeSide* pipe, ZarnString* args, void* context);

#ifdef __cplusplus
}
#endif
