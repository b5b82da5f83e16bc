// Heap manager: first fit over an address-ordered free list, per-thread accounting, block listing.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result of memmgr_heap_get_thread_memory for a thread that is not traced.
#define MEMMGR_HEAP_UNKNOWN ((size_t)-1)

// Starts recording the thread's allocations (it must not be traced yet).
void memmgr_heap_enable_thread_trace(ZarnThreadId thread_id);

// Stops recording and drops the thread's records (it must be traced).
void memmgr_heap_disable_thread_trace(ZarnThreadId thread_id);

// Bytes requested by the thread whose blocks are still allocated, or MEMMGR_HEAP_UNKNOWN.
size_t memmgr_heap_get_thread_memory(ZarnThreadId thread_id);

// Largest free block, header included.
size_t memmgr_heap_get_max_free_block(void);

// One line "A <address> S <size>" per free block, through standard output.
void memmgr_heap_printf_free_blocks(void);

// The allocator itself, reached by the malloc family. Allocation never returns NULL (except
// realloc to size 0): running out of memory stops the system.
void* memmgr_heap_malloc(size_t size);
void memmgr_heap_free(void* ptr);
void* memmgr_heap_calloc(size_t count, size_t size);
void* memmgr_heap_realloc(void* ptr, size_t size);

// The same allocation, but NULL when no free block is large enough, for callers
// that can report running out, such as the script interpreter.
void* memmgr_heap_try_malloc(size_t size);

// True when `ptr` lies inside the heap region (then only this heap may release it).
bool memmgr_heap_contains(const void* ptr);

// Usable bytes of an allocated block.
size_t memmgr_heap_usable_size(const void* ptr);

typedef struct {
    size_t alloc_count;
    size_t free_count;
} MemmgrHeapCounters;

// Successful allocations and releases since the heap was set up.
MemmgrHeapCounters memmgr_heap_get_counters(void);

// Sets the heap up over a caller's region instead of the board's (tests run the algorithm there).
void memmgr_heap_init_region(void* start, size_t size);

#ifdef __cplusplus
}
#endif
