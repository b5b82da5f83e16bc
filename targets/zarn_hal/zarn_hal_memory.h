// Memory regions: the main heap region and the never-freed pool in the second RAM bank.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The main RAM region the heap manager owns (after static data, before the main stack).
void zarn_hal_memory_heap_region(uint8_t** start, size_t* size);

void zarn_hal_memory_init(void);
// Pool memory that is never returned: region A if it has room, else region B, else NULL.
void* zarn_hal_memory_alloc(size_t size);
size_t zarn_hal_memory_get_free(void);
size_t zarn_hal_memory_max_pool_block(void);

#ifdef __cplusplus
}
#endif
