// Memory manager: heap statistics, aligned blocks and the never-freed pool.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t memmgr_get_free_heap(void);

// Size of the heap region.
size_t memmgr_get_total_heap(void);

// Smallest free figure ever seen.
size_t memmgr_get_minimum_free_heap(void);

// A heap block whose address is a multiple of `alignment` (a power of two); release with aligned_free.
void* aligned_malloc(size_t size, size_t alignment);

// Releases a block from aligned_malloc; NULL is ignored.
void aligned_free(void* p);

// Memory that is never returned: the second RAM bank's pool, or the heap when the pool cannot serve.
void* memmgr_alloc_from_pool(size_t size);

size_t memmgr_pool_get_free(void);

size_t memmgr_pool_get_max_block(void);

#ifdef __cplusplus
}
#endif
