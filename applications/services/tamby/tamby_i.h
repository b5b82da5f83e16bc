// Pet service internals: the service object, its request queue and its start-up in steps.
#pragma once

#include <atomic>

#include "lib/datetime/datetime.h"
#include "tamby.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/event_loop_timer.h"
#include "zarn/core/message_queue.h"

typedef enum {
    TambyEventTypeDeed = 0,
    TambyEventTypeStats = 1,
    TambyEventTypeFlush = 2,
    TambyEventTypeLevel = 3,
    TambyEventTypeReloadState = 4,
    TambyEventTypeSettingsGet = 5,
    TambyEventTypeSettingsSet = 6,
} TambyEventType;

typedef struct {
    TambyEventType type;
    ZarnEventFlag* flag; // bit 0 set once processed; null for requests nobody waits on
    union {
        TambyDeed deed;
        TambyStats* stats;
        TambySettings* settings;
    };
} TambyEvent;

struct Tamby {
    TambyState* state;
    ZarnPubSub* pubsub;
    ZarnMessageQueue* event_queue;
    ZarnEventLoop* event_loop;
    ZarnEventLoopTimer* butthurt_timer;
    ZarnEventLoopTimer* flush_timer;
    ZarnEventLoopTimer* clear_limits_timer;
    struct ZarnPubSubSubscription* storage_subscription;
    // False from a card removal until the next load: the state in memory belongs to the card that
    // left, so it must not be written onto the one that comes next.
    std::atomic<bool> state_owns_file;
};

// All three on the thread that runs the service. tamby_run loads the state (if the card is ready),
// arms the timers and processes requests until tamby_stop; tamby_free follows it.
Tamby* tamby_alloc(void);
void tamby_run(Tamby* tamby);
void tamby_free(Tamby* tamby);

// From any thread.
void tamby_stop(Tamby* tamby);

// Milliseconds from `now` to the next 05:00, when the daily counters are cleared.
uint32_t tamby_clear_limits_delay(const DateTime* now);
