// RPC application system, the application's side: an application started by the host with the
// argument "RPC <hex>" attaches to that session and answers the host's commands through these calls.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RpcAppSystem RpcAppSystem;

typedef enum {
    RpcAppEventTypeInvalid = 0,
    // The host went away: the application detaches (null callback) and carries on alone.
    RpcAppEventTypeSessionClose = 1,
    RpcAppEventTypeAppExit = 2,
    RpcAppEventTypeLoadFile = 3,
    RpcAppEventTypeButtonPress = 4,
    RpcAppEventTypeButtonRelease = 5,
    RpcAppEventTypeButtonPressRelease = 6,
    RpcAppEventTypeDataExchange = 7,
} RpcAppSystemEventType;

typedef enum {
    RpcAppSystemEventDataTypeNone = 0,
    RpcAppSystemEventDataTypeString = 1,
    RpcAppSystemEventDataTypeInt32 = 2,
    RpcAppSystemEventDataTypeBytes = 3,
} RpcAppSystemEventDataType;

typedef struct {
    RpcAppSystemEventDataType type;
    union {
        const char* string;
        int32_t i32;
        struct {
            const uint8_t* ptr;
            size_t size;
        } bytes;
    };
} RpcAppSystemEventData;

// Valid only during the callback: copy what is kept.
typedef struct {
    RpcAppSystemEventType type;
    RpcAppSystemEventData data;
} RpcAppSystemEvent;

// Runs in the session's worker; the application confirms from its own thread.
typedef void (*RpcAppSystemCallback)(const RpcAppSystemEvent* event, void* context);

// The instance named by an argument text of the form "RPC <hex>", or NULL when the text has
// another form or names no live session.
RpcAppSystem* rpc_system_app_from_args(const char* args);

// Attaches (or detaches, with a NULL callback). A pointer that names no live session is refused
// with an error log, as is every other call below with such a pointer.
void rpc_system_app_set_callback(RpcAppSystem* rpc_app, RpcAppSystemCallback callback, void* context);

// Tells the host the application runs / has ended.
void rpc_system_app_send_started(RpcAppSystem* rpc_app);
void rpc_system_app_send_exited(RpcAppSystem* rpc_app);

// Answers the command awaiting confirmation: OK for true, an application error for false.
void rpc_system_app_confirm(RpcAppSystem* rpc_app, bool result);

// The error the host reads with its get-error request; the text is copied.
void rpc_system_app_set_error_code(RpcAppSystem* rpc_app, uint32_t error_code);
void rpc_system_app_set_error_text(RpcAppSystem* rpc_app, const char* error_text);
void rpc_system_app_error_reset(RpcAppSystem* rpc_app);

// Sends the bytes to the host as a data-exchange message.
void rpc_system_app_exchange_data(RpcAppSystem* rpc_app, const uint8_t* data, size_t data_size);

// Creates the list of live instances; from the RPC service's on-start hook.
void rpc_system_app_init(void);

#ifdef __cplusplus
}
#endif
