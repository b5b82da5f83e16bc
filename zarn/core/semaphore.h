// Counting and binary semaphores.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnSemaphore ZarnSemaphore;

// A binary semaphore when max_count is 1, a counting one otherwise.
ZarnSemaphore* zarn_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

void zarn_semaphore_free(ZarnSemaphore* semaphore);

// Interrupt-safe with timeout 0. Ok, ErrorResource, ErrorTimeout or ErrorParameter.
ZARN_WARN_UNUSED ZarnStatus zarn_semaphore_acquire(ZarnSemaphore* semaphore, uint32_t timeout);

// Interrupt-safe. Ok, or ErrorResource when the count is already at its maximum.
ZarnStatus zarn_semaphore_release(ZarnSemaphore* semaphore);

uint32_t zarn_semaphore_get_count(ZarnSemaphore* semaphore);

// Releases still possible before the maximum count is reached.
uint32_t zarn_semaphore_get_space(ZarnSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
