// The pet's state: the stored record, the arithmetic of deeds, levels and mood, and its file.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/tamby/tamby_deed.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAMBY_STATE_PATH "/int/.tamby.state"
#define TAMBY_STATE_MAGIC 0xD0
#define TAMBY_STATE_VERSION 1

// Highest and lowest mood: 0 is content, 14 most upset.
#define TAMBY_BUTTHURT_MAX 14
// The day's total that still relieves the mood.
#define TAMBY_BUTTHURT_DAILY_LIMIT_MAX 46
// Bit 0 of `flags`: readers never see a bad mood.
#define TAMBY_FLAG_HAPPY_MODE (1U << 0)

// Level-up thresholds: at exactly these values a level-up is pending.
#define TAMBY_LEVEL2_THRESHOLD 300
#define TAMBY_LEVEL3_THRESHOLD 1800

// Stored as is in the state file: 32 bytes, little-endian, natural alignment.
typedef struct {
    uint8_t icounter_daily_limit[TambyAppMAX];
    uint8_t butthurt_daily_limit;
    uint32_t flags;
    uint32_t icounter;
    int32_t butthurt;
    uint64_t timestamp;
} TambyStoreData;

typedef struct {
    TambyStoreData data;
    bool dirty;
} TambyState;

// Level 1 up to 300, 2 up to 1800, 3 above.
uint8_t tamby_get_level(uint32_t icounter);
// True at exactly 300 or 1800: no experience is earned until the level is raised.
bool tamby_state_is_levelup(uint32_t icounter);
// Experience earned since the current level began (at 0, 301 or 1801).
uint32_t tamby_state_xp_above_last_levelup(uint32_t icounter);
// Experience still needed for the next level (0 while a level-up is pending).
uint32_t tamby_state_xp_to_levelup(uint32_t icounter);

// A zeroed state, not dirty.
TambyState* tamby_state_alloc(void);
void tamby_state_free(TambyState* state);

// Reads the file; a missing, corrupt or implausible one resets the state to zero and rewrites it.
void tamby_state_load(TambyState* state);
// Writes the file if the state is dirty; a failed write keeps it dirty. True when nothing is left
// to write.
bool tamby_state_save(TambyState* state);

// Applies a deed at the RTC's current time.
void tamby_state_on_deed(TambyState* state, TambyDeed deed);
// One step more upset (at most 14).
void tamby_state_butthurted(TambyState* state);
// Raises a pending level-up by one point; false (nothing changed) when none is pending.
bool tamby_state_increase_level(TambyState* state);
// Zeroes the day's counters.
void tamby_state_clear_limits(TambyState* state);

#ifdef __cplusplus
}
#endif
