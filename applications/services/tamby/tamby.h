// Pet service: owns the pet's state on its own thread; others report deeds and read snapshots
// through the record "tamby".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/tamby/tamby_deed.h"
#include "applications/services/tamby/tamby_state.h"
#include "zarn/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TAMBY "tamby"

typedef struct Tamby Tamby;

typedef struct {
    uint32_t icounter;
    uint32_t butthurt; // 0 while happy mode is on
    uint64_t timestamp;
    uint8_t level;
    bool level_up_is_pending;
} TambyStats;

typedef struct {
    bool happy_mode;
} TambySettings;

typedef enum {
    TambyPubsubEventUpdate = 0,
} TambyPubsubEvent;

// Reports a deed without waiting (opens and closes the record itself).
void tamby_deed(TambyDeed deed);

// A snapshot of the state; waits for the service.
TambyStats tamby_stats(Tamby* tamby);

// Waits until the service has re-armed its 30-second save timer.
void tamby_flush(Tamby* tamby);

// Raises a pending level-up; does not wait.
void tamby_upgrade_level(Tamby* tamby);

// Both wait for the service; setting saves the file at once.
void tamby_get_settings(Tamby* tamby, TambySettings* settings);
void tamby_set_settings(Tamby* tamby, const TambySettings* settings);

// The update channel: a TambyPubsubEvent after every deed.
ZarnPubSub* tamby_get_pubsub(Tamby* tamby);

// Service thread "TambySrv".
int32_t tamby_srv(void* p);

#ifdef __cplusplus
}
#endif
