// Event loop: one thread waits on many objects, its timers, a tick, pended calls and thread flags.
#pragma once

#include "zarn/core/base.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/mutex.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Subscription event: a direction (In or Out) combined with the optional Edge and Once flags.
// Without ZarnEventLoopEventFlagEdge a subscription is level-triggered.
typedef uint32_t ZarnEventLoopEvent;

enum {
    ZarnEventLoopEventIn = 0x00000001U,
    ZarnEventLoopEventOut = 0x00000002U,
    ZarnEventLoopEventMask = 0x00000003U,
    ZarnEventLoopEventFlagEdge = 0x00000004U,
    ZarnEventLoopEventFlagOnce = 0x00000008U,
    ZarnEventLoopEventFlagMask = 0xFFFFFFFCU,
    ZarnEventLoopEventReserved = 0xFFFFFFFFU,
};

typedef void ZarnEventLoopObject;

typedef struct ZarnEventLoop ZarnEventLoop;

typedef void (*ZarnEventLoopEventCallback)(ZarnEventLoopObject* object, void* context);

typedef void (*ZarnEventLoopTickCallback)(void* context);

typedef void (*ZarnEventLoopPendingCallback)(void* context);

typedef void (*ZarnEventLoopThreadFlagsCallback)(void* context);

// The loop belongs to the calling thread: every call below that is not a wake-up must come from it.
ZarnEventLoop* zarn_event_loop_alloc(void);

void zarn_event_loop_free(ZarnEventLoop* loop);

// Runs callbacks until zarn_event_loop_stop (or ZarnSignalExit to the owner thread).
void zarn_event_loop_run(ZarnEventLoop* loop);

// Any thread or interrupt.
void zarn_event_loop_stop(ZarnEventLoop* loop);

// Calls callback(context) later in this loop, in the order of pending.
void zarn_event_loop_pend_callback(ZarnEventLoop* loop, ZarnEventLoopPendingCallback callback, void* context);

// A non-null callback needs a non-zero interval; a null callback turns the tick off.
void zarn_event_loop_tick_set(
    ZarnEventLoop* loop,
    uint32_t interval,
    ZarnEventLoopTickCallback callback,
    void* context);

void zarn_event_loop_subscribe_message_queue(
    ZarnEventLoop* loop,
    ZarnMessageQueue* message_queue,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context);

void zarn_event_loop_subscribe_stream_buffer(
    ZarnEventLoop* loop,
    ZarnStreamBuffer* stream_buffer,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context);

void zarn_event_loop_subscribe_semaphore(
    ZarnEventLoop* loop,
    ZarnSemaphore* semaphore,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context);

void zarn_event_loop_subscribe_mutex(
    ZarnEventLoop* loop,
    ZarnMutex* mutex,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context);

void zarn_event_loop_subscribe_event_flag(
    ZarnEventLoop* loop,
    ZarnEventFlag* event_flag,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context);

// Allowed inside the object's own callback.
void zarn_event_loop_unsubscribe(ZarnEventLoop* loop, ZarnEventLoopObject* object);

bool zarn_event_loop_is_subscribed(ZarnEventLoop* loop, ZarnEventLoopObject* object);

// Every later zarn_thread_flags_set on the owner thread leads to one callback(context); sets that
// arrive before the loop gets to them are merged, sets made before subscribing are dropped.
void zarn_event_loop_subscribe_thread_flags(
    ZarnEventLoop* loop,
    ZarnEventLoopThreadFlagsCallback callback,
    void* context);

void zarn_event_loop_unsubscribe_thread_flags(ZarnEventLoop* loop);

#ifdef __cplusplus
}
#endif
