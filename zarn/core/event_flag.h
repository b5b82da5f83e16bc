// Event flags: 24 bits that threads wait on, set and cleared from threads or interrupts.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every usable flag bit; anything above is rejected.
#define ZARN_EVENT_FLAG_MASK 0x00FFFFFFU

typedef struct ZarnEventFlag ZarnEventFlag;

ZarnEventFlag* zarn_event_flag_alloc(void);

void zarn_event_flag_free(ZarnEventFlag* event_flag);

// The flags after setting; from an interrupt `flags`, or ZarnFlagErrorResource if not queued.
uint32_t zarn_event_flag_set(ZarnEventFlag* event_flag, uint32_t flags);

// The flags before clearing, or ZarnFlagErrorResource from an interrupt if not queued.
uint32_t zarn_event_flag_clear(ZarnEventFlag* event_flag, uint32_t flags);

uint32_t zarn_event_flag_get(ZarnEventFlag* event_flag);

// Waits for any or all (ZarnFlagWaitAll) of `flags`; clears them unless ZarnFlagNoClear.
// Returns the flags before clearing, ZarnFlagErrorResource (timeout 0) or ZarnFlagErrorTimeout.
uint32_t zarn_event_flag_wait(ZarnEventFlag* event_flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
