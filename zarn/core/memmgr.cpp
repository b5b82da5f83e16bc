// Memory manager: heap statistics live with the heap; here the aligned blocks and the pool.
#include "memmgr.h"

#include <cstdint>

#include "check.h"
#include "memmgr_heap.h"
#include "core_hal.h"

void* aligned_malloc(size_t size, size_t alignment) {
    zarn_check(alignment && (alignment & (alignment - 1)) == 0);
    // The block's address goes in the word below the aligned address, and that word must lie
    // inside the block: a block that happens to be aligned already moves up a whole step.
    size_t total;
    if(__builtin_add_overflow(size, alignment + sizeof(void*) - 1, &total)) zarn_crash("out of memory");
    void* block = memmgr_heap_malloc(total);
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + alignment - 1) &
                              ~uintptr_t(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = block;
    return reinterpret_cast<void*>(aligned);
}

void aligned_free(void* p) {
    if(!p) return;
    memmgr_heap_free(static_cast<void**>(p)[-1]);
}

void* memmgr_alloc_from_pool(size_t size) {
    void* block = zarn_core_hal_pool_alloc(size);
    return block ? block : memmgr_heap_malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return zarn_core_hal_pool_free();
}

size_t memmgr_pool_get_max_block(void) {
    return zarn_core_hal_pool_max_block();
}
