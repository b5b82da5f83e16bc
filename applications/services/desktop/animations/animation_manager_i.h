// Animation manager internals: the idle-candidate rule and the weighted choice, for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "animation_storage.h"
#include "applications/services/tamby/tamby.h"

// What the special idle animations depend on besides the pet.
typedef struct {
    bool battery_healthy;
    bool sd_not_ready;
} AnimationIdleConditions;

// In the candidate's mood and level ranges; the bad-battery animation only with an unhealthy
// battery, the no-card animation only while the card is not ready.
bool animation_manager_idle_candidate_fits(
    const StorageAnimationManifestInfo* info, const TambyStats* stats, const AnimationIdleConditions* conditions);

// Index of the candidate that `random_value` picks: the first whose running weight sum exceeds
// random_value modulo the sum of all weights (which must not be 0).
size_t animation_manager_weighted_pick(const uint32_t* weights, size_t count, uint32_t random_value);
