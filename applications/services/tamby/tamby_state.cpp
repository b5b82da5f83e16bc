// The pet's state: deeds, mood, levels and the daily counters, and the state file they live in.
#include "tamby_state.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "lib/toolbox/saved_struct.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/log.h"

#define TAG "TambyState"

// The file holds the structure's bytes as they lie in memory on a little-endian core.
static_assert(sizeof(TambyStoreData) == 32);
// Moving a field without changing the total size would make existing files load with their values
// in the wrong places, so each offset is pinned.
static_assert(offsetof(TambyStoreData, icounter_daily_limit) == 0);
static_assert(offsetof(TambyStoreData, butthurt_daily_limit) == 7);
static_assert(offsetof(TambyStoreData, flags) == 8);
static_assert(offsetof(TambyStoreData, icounter) == 12);
static_assert(offsetof(TambyStoreData, butthurt) == 16);
static_assert(offsetof(TambyStoreData, timestamp) == 24);

namespace {

// A level begins one point past its threshold, at 301 and 1801, because the threshold itself still
// belongs to the level below.
constexpr uint32_t kLevel3Start = TAMBY_LEVEL3_THRESHOLD + 1;
constexpr uint32_t kLevel2Start = TAMBY_LEVEL2_THRESHOLD + 1;
// The filler covers bytes 20 to 23, between the mood and the 8-byte aligned timestamp.
constexpr size_t kFillerStart = offsetof(TambyStoreData, butthurt) + sizeof(int32_t);
// Relief comes each time the day's total enters a new band of this width.
constexpr int kReliefBand = 15;

// Rounds up: 0 is band 0, 1 to 15 band 1, 16 to 30 band 2, 31 to 45 band 3 and 46 band 4. The
// day's first point therefore brings relief, and a day can bring at most four steps.
int relief_band(int daily_total) {
    return (daily_total + kReliefBand - 1) / kReliefBand;
}

// For changes that count as events in the pet's life. Raising the level and clearing the counters
// set only the dirty mark and keep the old time.
void touch(TambyState* state) {
    state->data.timestamp = zarn_hal_rtc_get_timestamp();
    state->dirty = true;
}

// The day's counters come from the file: a counter above its limit would make the next deed's
// allowance negative and take experience away, so they are capped to what a day can reach.
void cap_daily_counters(TambyStoreData* data) {
    for(int app = 0; app < TambyAppMAX; app++) {
        data->icounter_daily_limit[app] = std::min(data->icounter_daily_limit[app], tamby_deed_limits[app]);
    }
    data->butthurt_daily_limit =
        std::min<uint8_t>(data->butthurt_daily_limit, TAMBY_BUTTHURT_DAILY_LIMIT_MAX);
}

void apply_deed(TambyStoreData* data, TambyDeed deed) {
    const TambyDeedWeight& weight = tamby_deed_weights[deed];
    const TambyApp app = weight.app;
    const int8_t weight_limit = int8_t(tamby_deed_limits[app] - data->icounter_daily_limit[app]);
    // A negative allowance earns nothing rather than taking experience away.
    int32_t deed_weight = std::max<int32_t>(0, std::min<int32_t>(weight.icounter, weight_limit));

    const uint32_t xp_to_levelup = tamby_state_xp_to_levelup(data->icounter);
    if(xp_to_levelup != 0) {
        deed_weight = int32_t(std::min<uint32_t>(uint32_t(deed_weight), xp_to_levelup));
        data->icounter += uint32_t(deed_weight);
        data->icounter_daily_limit[app] = uint8_t(data->icounter_daily_limit[app] + deed_weight);
    }

    const int old_daily = data->butthurt_daily_limit;
    const int new_daily = std::min<int>(old_daily + deed_weight, TAMBY_BUTTHURT_DAILY_LIMIT_MAX);
    data->butthurt_daily_limit = uint8_t(new_daily);
    if(relief_band(old_daily) != relief_band(new_daily)) data->butthurt--;
    data->butthurt = std::clamp<int32_t>(data->butthurt, 0, TAMBY_BUTTHURT_MAX);
}

} // namespace

uint8_t tamby_get_level(uint32_t icounter) {
    if(icounter <= TAMBY_LEVEL2_THRESHOLD) return 1;
    if(icounter <= TAMBY_LEVEL3_THRESHOLD) return 2;
    return 3;
}

bool tamby_state_is_levelup(uint32_t icounter) {
    return icounter == TAMBY_LEVEL2_THRESHOLD || icounter == TAMBY_LEVEL3_THRESHOLD;
}

// Gives 0 at 301 and 1499 at 1800.
uint32_t tamby_state_xp_above_last_levelup(uint32_t icounter) {
    switch(tamby_get_level(icounter)) {
    case 1:
        return icounter;
    case 2:
        return icounter - kLevel2Start;
    default:
        return icounter - kLevel3Start;
    }
}

uint32_t tamby_state_xp_to_levelup(uint32_t icounter) {
    switch(tamby_get_level(icounter)) {
    case 1:
        return TAMBY_LEVEL2_THRESHOLD - icounter;
    case 2:
        return TAMBY_LEVEL3_THRESHOLD - icounter;
    default:
        // The top level has no threshold, so the room left in the counter is returned instead,
        // which keeps a deed from wrapping it round.
        return UINT32_MAX - icounter;
    }
}

TambyState* tamby_state_alloc(void) {
    return new TambyState{};
}

void tamby_state_free(TambyState* state) {
    delete state;
}

void tamby_state_load(TambyState* state) {
    // Read into a local first, so a failed or rejected load never leaves half a record in the
    // state.
    TambyStoreData data{};
    const bool loaded = saved_struct_load(TAMBY_STATE_PATH, &data, sizeof(data), TAMBY_STATE_MAGIC, TAMBY_STATE_VERSION);
    // A mood outside 0 to 14 rejects the whole file, whereas daily counters that are too high are
    // only capped.
    if(loaded && data.butthurt >= 0 && data.butthurt <= TAMBY_BUTTHURT_MAX) {
        cap_daily_counters(&data);
        state->data = data;
        state->dirty = false;
        return;
    }
    ZARN_LOG_W(TAG, "Reset Tamby state");
    state->data = TambyStoreData{};
    // Without this mark the save below would return at once and the reset would not reach the
    // file.
    state->dirty = true;
    (void)tamby_state_save(state);
}

bool tamby_state_save(TambyState* state) {
    if(!state->dirty) return true;
    // Copied out so that the alignment filler is written as zeros whatever the structure held.
    uint8_t bytes[sizeof(TambyStoreData)];
    memcpy(bytes, &state->data, sizeof(bytes));
    memset(bytes + kFillerStart, 0, offsetof(TambyStoreData, timestamp) - kFillerStart);
    if(!saved_struct_save(TAMBY_STATE_PATH, bytes, sizeof(bytes), TAMBY_STATE_MAGIC, TAMBY_STATE_VERSION)) {
        ZARN_LOG_E(TAG, "Failed to save state");
        return false;
    }
    ZARN_LOG_I(TAG, "State saved");
    state->dirty = false;
    return true;
}

void tamby_state_on_deed(TambyState* state, TambyDeed deed) {
    TambyStoreData* data = &state->data;
    if(deed < TambyDeedMAX) {
        apply_deed(data, deed);
    } else if(deed == TambyDeedTestLeft) {
        data->butthurt = std::clamp<int32_t>(data->butthurt + 1, 0, TAMBY_BUTTHURT_MAX);
        if(data->icounter > 0) data->icounter--;
    } else if(deed == TambyDeedTestRight) {
        data->butthurt = 0;
        // Test deeds bypass the daily limits and the level-up stop: one step right from 300 gives
        // 301, which is level 2 without a level request.
        if(data->icounter < UINT32_MAX) data->icounter++;
    } else {
        // An unknown deed changes nothing, not even the timestamp.
        return;
    }
    touch(state);
    ZARN_LOG_D(TAG, "icounter %" PRIu32 ", butthurt %" PRId32, data->icounter, data->butthurt);
}

void tamby_state_butthurted(TambyState* state) {
    // At the limit neither the time nor the dirty mark changes, so the timer causes no needless
    // write.
    if(state->data.butthurt < TAMBY_BUTTHURT_MAX) {
        state->data.butthurt++;
        touch(state);
    }
}

bool tamby_state_increase_level(TambyState* state) {
    if(!tamby_state_is_levelup(state->data.icounter)) return false;
    // The extra point carries 300 to 301 or 1800 to 1801, where the next level begins and deeds
    // earn again.
    state->data.icounter++;
    state->dirty = true;
    return true;
}

// Experience and mood stay; only the room for earning and relief is renewed.
void tamby_state_clear_limits(TambyState* state) {
    memset(state->data.icounter_daily_limit, 0, sizeof(state->data.icounter_daily_limit));
    state->data.butthurt_daily_limit = 0;
    state->dirty = true;
}
