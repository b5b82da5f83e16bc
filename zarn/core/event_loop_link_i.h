// Internal: the link every waitable object carries so that event loops can wait on it.
#pragma once

#include "zarn/core/event_loop.h"
#include "zarn/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnEventLoopItem ZarnEventLoopItem;

// The subscriptions of one object: at most one loop per direction. Both null while unsubscribed.
typedef struct {
    ZarnEventLoopItem* item_in;
    ZarnEventLoopItem* item_out;
} ZarnEventLoopLink;

typedef ZarnEventLoopLink* (*ZarnEventLoopContractGetLink)(ZarnEventLoopObject* object);

// Whether the object is readable (In) or writable (Out) now.
typedef bool (*ZarnEventLoopContractGetLevel)(ZarnEventLoopObject* object, ZarnEventLoopEvent event);

typedef struct {
    ZarnEventLoopContractGetLink get_link;
    ZarnEventLoopContractGetLevel get_level;
} ZarnEventLoopContract;

// Wakes the loop subscribed to `event` (exactly In or Out) of the object, if any. Interrupt-safe.
void zarn_event_loop_link_notify(ZarnEventLoopLink* link, ZarnEventLoopEvent event);

// Called for every accepted thread-flags set on `thread_id`, whether or not it runs a loop.
void zarn_event_loop_thread_flag_callback(ZarnThreadId thread_id);

extern const ZarnEventLoopContract zarn_message_queue_event_loop_contract;
extern const ZarnEventLoopContract zarn_stream_buffer_event_loop_contract;
extern const ZarnEventLoopContract zarn_semaphore_event_loop_contract;
extern const ZarnEventLoopContract zarn_mutex_event_loop_contract;
extern const ZarnEventLoopContract zarn_event_flag_event_loop_contract;

#ifdef __cplusplus
}
#endif
