// Heap manager: first fit over an address-ordered free list with immediate coalescing, canary-guarded
// links, zero-filled blocks and per-thread accounting of outstanding allocations.
//
// Block layout: an 8-byte header {link, size} before the user bytes. `size` counts the header and
// has bit 31 set while the block is allocated. `link` is the canary for an allocated block and, for
// a free block, the 32-bit offset of the next free block from the heap base XOR the canary, so the
// header stays 8 bytes with 64-bit pointers. Host code needs 16-byte aligned allocations: headers
// sit at addresses 8 mod 16 and block sizes are multiples of 16, so every user pointer is 16-aligned.
//
// Every byte handed out is zero: the region is cleared at set-up, a released block is cleared, and a
// header absorbed by a merge is cleared too.
#include "memmgr_heap.h"

#include <FreeRTOS.h>
#include <task.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "check.h"
#include "memmgr.h"
#include "core_hal.h"

// Fixed in this configuration; it only has to stay the same while the system runs.
extern "C" void vApplicationGetRandomHeapCanary(uint32_t* canary) {
    *canary = 0x5A4B3C2Du;
}

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kAlignment = 16;
constexpr uint32_t kAllocatedBit = 0x80000000u;
// A remainder is split off as a free block only when it is larger than this.
constexpr size_t kMinimumSplit = 16;
// Largest region the 31-bit size field can describe.
constexpr size_t kMaximumRegion = 0x7FFFFFF0u;

struct BlockHeader {
    uint32_t link;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == kHeaderSize);

[[noreturn]] void corrupted() {
    zarn_crash("FreeRTOS Assert");
}

template <typename T>
struct HeapAllocator;

using BlockDict = std::map<const void*, size_t, std::less<>, HeapAllocator<std::pair<const void* const, size_t>>>;
using ThreadDict =
    std::map<ZarnThreadId, BlockDict, std::less<>, HeapAllocator<std::pair<const ZarnThreadId, BlockDict>>>;

struct Heap {
    // Published last, so that an address test made without the lock sees a complete region.
    std::atomic<bool> ready = false;
    uint8_t* region = nullptr;
    size_t region_size = 0;
    // First block header, at an address 8 mod 16.
    uint8_t* base = nullptr;
    // Offset of the end marker from `base`.
    uint32_t end = 0;
    uint32_t canary = 0;
    // Head of the free list; lives outside the region.
    BlockHeader start = {};
    std::atomic<size_t> free_bytes = 0;
    std::atomic<size_t> minimum_free = 0;
    std::atomic<size_t> alloc_count = 0;
    std::atomic<size_t> free_count = 0;
    ThreadDict* threads = nullptr;
};

Heap heap;

// The scheduler stays suspended while the list or the accounting changes.
class SuspendedScheduler {
public:
    SuspendedScheduler() { vTaskSuspendAll(); }
    ~SuspendedScheduler() { xTaskResumeAll(); }
    SuspendedScheduler(const SuspendedScheduler&) = delete;
    SuspendedScheduler& operator=(const SuspendedScheduler&) = delete;
};

void check_not_in_isr() {
    if(xPortIsInsideInterrupt()) zarn_crash("memmgt in ISR");
}

uint8_t* address(BlockHeader* block) {
    return reinterpret_cast<uint8_t*>(block);
}

BlockHeader* at(uint32_t offset) {
    return reinterpret_cast<BlockHeader*>(heap.base + offset);
}

BlockHeader* end_marker() {
    return at(heap.end);
}

uint32_t offset_of(BlockHeader* block) {
    return static_cast<uint32_t>(address(block) - heap.base);
}

uint32_t encode(BlockHeader* block) {
    return offset_of(block) ^ heap.canary;
}

bool valid_offset(size_t offset) {
    return offset <= heap.end && offset % kAlignment == 0;
}

// Follows a free-list link; a link that leads outside the heap means corruption.
BlockHeader* next_free(const BlockHeader* block) {
    const uint32_t offset = block->link ^ heap.canary;
    if(!valid_offset(offset)) corrupted();
    BlockHeader* next = at(offset);
    if(next != end_marker() && ((next->size & kAllocatedBit) || next->size < kAlignment ||
                                   next->size > heap.end - offset)) {
        corrupted();
    }
    return next;
}

void set_up(uint8_t* region, size_t size) {
    zarn_check(region && size <= kMaximumRegion);
    heap.ready.store(false, std::memory_order_release);
    memset(region, 0, size);
    heap.region = region;
    heap.region_size = size;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(region) + kHeaderSize + kAlignment - 1) &
                            ~uintptr_t(kAlignment - 1);
    heap.base = reinterpret_cast<uint8_t*>(first - kHeaderSize);
    const size_t usable = static_cast<size_t>(region + size - heap.base);
    zarn_check(usable >= 3 * kAlignment);
    heap.end = static_cast<uint32_t>((usable - kHeaderSize) & ~(kAlignment - 1));
    vApplicationGetRandomHeapCanary(&heap.canary);

    BlockHeader* first_block = at(0);
    first_block->size = heap.end;
    first_block->link = heap.end ^ heap.canary;
    end_marker()->size = 0;
    end_marker()->link = heap.canary;
    heap.start.size = 0;
    heap.start.link = 0 ^ heap.canary;

    heap.free_bytes = heap.end;
    heap.minimum_free = heap.end;
    heap.alloc_count = 0;
    heap.free_count = 0;
    heap.threads = nullptr;
    heap.ready.store(true, std::memory_order_release);
}

void ensure_set_up() {
    if(heap.ready.load(std::memory_order_acquire)) return;
    uint8_t* region = nullptr;
    size_t size = 0;
    zarn_core_hal_heap_region(&region, &size);
    set_up(region, size);
}

// Header plus the request, rounded up to the alignment; 0 when that does not fit the size field.
size_t block_size_for(size_t size) {
    if(size > kMaximumRegion) return 0;
    return (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
}

// First fit. Call with the scheduler suspended; nullptr when no free block is large enough.
void* take_block(size_t wanted) {
    ensure_set_up();
    if(wanted == 0) return nullptr;
    BlockHeader* previous = &heap.start;
    BlockHeader* block = next_free(previous);
    while(block != end_marker() && block->size < wanted) {
        previous = block;
        block = next_free(block);
    }
    if(block == end_marker()) return nullptr;

    if(block->size - wanted > kMinimumSplit) {
        BlockHeader* rest = reinterpret_cast<BlockHeader*>(address(block) + wanted);
        rest->size = static_cast<uint32_t>(block->size - wanted);
        rest->link = block->link;
        block->size = static_cast<uint32_t>(wanted);
        previous->link = encode(rest);
    } else {
        previous->link = block->link;
    }
    heap.free_bytes -= block->size;
    if(heap.free_bytes < heap.minimum_free) heap.minimum_free = heap.free_bytes.load();
    block->size |= kAllocatedBit;
    block->link = heap.canary;
    heap.alloc_count++;
    return address(block) + kHeaderSize;
}

// The header of an allocated block, after checking that it is one.
BlockHeader* allocated_header(const void* ptr) {
    if(!memmgr_heap_contains(ptr)) corrupted();
    const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(ptr) - heap.base) - kHeaderSize;
    if(!valid_offset(offset) || offset == heap.end) corrupted();
    BlockHeader* block = at(static_cast<uint32_t>(offset));
    if(!(block->size & kAllocatedBit) || block->link != heap.canary) corrupted();
    const size_t size = block->size & ~kAllocatedBit;
    if(size < kAlignment || size > heap.end - offset) corrupted();
    return block;
}

// Returns a block to the address-ordered list, merging it with free neighbours on both sides.
// Call with the scheduler suspended.
void give_block(void* ptr) {
    BlockHeader* block = allocated_header(ptr);
    block->size &= ~kAllocatedBit;
    memset(address(block) + kHeaderSize, 0, block->size - kHeaderSize);
    heap.free_bytes += block->size;

    BlockHeader* previous = &heap.start;
    BlockHeader* next = next_free(previous);
    while(next != end_marker() && next < block) {
        previous = next;
        next = next_free(next);
    }
    const bool merged_before = previous != &heap.start && address(previous) + previous->size == address(block);
    if(merged_before) {
        previous->size += block->size;
        *block = {};
        block = previous;
    }
    if(next != end_marker() && address(block) + block->size == address(next)) {
        block->size += next->size;
        block->link = next->link;
        *next = {};
    } else {
        block->link = encode(next);
    }
    if(!merged_before) previous->link = encode(block);
    heap.free_count++;
}

// Accounting structures live in the heap itself but bypass the accounting, so recording an
// allocation never records its own bookkeeping.
template <typename T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() = default;
    template <typename U>
    HeapAllocator(const HeapAllocator<U>&) {}
    T* allocate(size_t count) {
        void* block = take_block(block_size_for(count * sizeof(T)));
        if(!block) zarn_crash("out of memory");
        return static_cast<T*>(block);
    }
    void deallocate(T* ptr, size_t) { give_block(ptr); }
    template <typename U>
    bool operator==(const HeapAllocator<U>&) const {
        return true;
    }
};

ThreadDict& threads() {
    if(!heap.threads) {
        void* storage = HeapAllocator<ThreadDict>().allocate(1);
        heap.threads = new(storage) ThreadDict();
    }
    return *heap.threads;
}

BlockDict* traced_blocks(ZarnThreadId thread_id) {
    if(!heap.threads) return nullptr;
    auto found = heap.threads->find(thread_id);
    return found == heap.threads->end() ? nullptr : &found->second;
}

// Records of the calling thread, or nullptr when it is not traced.
BlockDict* caller_blocks() {
    if(!heap.threads || heap.threads->empty()) return nullptr;
    return traced_blocks(xTaskGetCurrentTaskHandle());
}

bool still_allocated(const void* ptr) {
    const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(ptr) - heap.base) - kHeaderSize;
    return (at(static_cast<uint32_t>(offset))->size & kAllocatedBit) != 0;
}

} // namespace

void* memmgr_heap_try_malloc(size_t size) {
    check_not_in_isr();
    const size_t wanted = block_size_for(size);
    SuspendedScheduler suspended;
    void* block = take_block(wanted);
    if(block) {
        if(BlockDict* traced = caller_blocks()) (*traced)[block] = size;
    }
    return block;
}

void* memmgr_heap_malloc(size_t size) {
    void* block = memmgr_heap_try_malloc(size);
    if(!block) zarn_crash(size == 0 ? "malloc(0)" : "out of memory");
    return block;
}

void memmgr_heap_free(void* ptr) {
    if(!ptr) return;
    check_not_in_isr();
    SuspendedScheduler suspended;
    allocated_header(ptr);
    // A block released by another thread stays in its allocator's records.
    if(BlockDict* traced = caller_blocks()) traced->erase(ptr);
    give_block(ptr);
}

void* memmgr_heap_calloc(size_t count, size_t size) {
    size_t total;
    if(__builtin_mul_overflow(count, size, &total)) zarn_crash("out of memory");
    return memmgr_heap_malloc(total);
}

void* memmgr_heap_realloc(void* ptr, size_t size) {
    if(size == 0) {
        memmgr_heap_free(ptr);
        return nullptr;
    }
    void* moved = memmgr_heap_malloc(size);
    if(ptr) {
        const size_t old_size = memmgr_heap_usable_size(ptr);
        memcpy(moved, ptr, old_size < size ? old_size : size);
        memmgr_heap_free(ptr);
    }
    return moved;
}

bool memmgr_heap_contains(const void* ptr) {
    const uint8_t* byte = static_cast<const uint8_t*>(ptr);
    return heap.ready.load(std::memory_order_acquire) && byte >= heap.region && byte < heap.region + heap.region_size;
}

size_t memmgr_heap_usable_size(const void* ptr) {
    return (allocated_header(ptr)->size & ~kAllocatedBit) - kHeaderSize;
}

MemmgrHeapCounters memmgr_heap_get_counters(void) {
    return {heap.alloc_count, heap.free_count};
}

void memmgr_heap_init_region(void* start, size_t size) {
    SuspendedScheduler suspended;
    set_up(static_cast<uint8_t*>(start), size);
}

void memmgr_heap_enable_thread_trace(ZarnThreadId thread_id) {
    SuspendedScheduler suspended;
    ensure_set_up();
    const bool added = threads().try_emplace(thread_id).second;
    zarn_check(added);
}

void memmgr_heap_disable_thread_trace(ZarnThreadId thread_id) {
    SuspendedScheduler suspended;
    const bool removed = heap.threads && heap.threads->erase(thread_id) == 1;
    zarn_check(removed);
}

size_t memmgr_heap_get_thread_memory(ZarnThreadId thread_id) {
    SuspendedScheduler suspended;
    const BlockDict* traced = traced_blocks(thread_id);
    if(!traced) return MEMMGR_HEAP_UNKNOWN;
    size_t total = 0;
    for(const auto& [block, size] : *traced) {
        if(still_allocated(block)) total += size;
    }
    return total;
}

size_t memmgr_heap_get_max_free_block(void) {
    SuspendedScheduler suspended;
    ensure_set_up();
    size_t largest = 0;
    for(BlockHeader* block = next_free(&heap.start); block != end_marker(); block = next_free(block)) {
        if(block->size > largest) largest = block->size;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // Printing may block, which is not allowed with the scheduler suspended: copy a batch of
    // entries at a time and print it afterwards.
    struct Entry {
        const void* address;
        uint32_t size;
    };
    constexpr size_t kBatch = 32;
    uintptr_t printed = 0;
    for(;;) {
        Entry batch[kBatch];
        size_t count = 0;
        {
            SuspendedScheduler suspended;
            ensure_set_up();
            for(BlockHeader* block = next_free(&heap.start); block != end_marker() && count < kBatch;
                block = next_free(block)) {
                if(reinterpret_cast<uintptr_t>(block) > printed) batch[count++] = {block, block->size};
            }
        }
        for(size_t i = 0; i < count; i++) {
            printf("A %p S %lu\r\n", batch[i].address, static_cast<unsigned long>(batch[i].size));
        }
        if(count < kBatch) break;
        printed = reinterpret_cast<uintptr_t>(batch[count - 1].address);
    }
}

size_t memmgr_get_free_heap(void) {
    return heap.free_bytes;
}

size_t memmgr_get_total_heap(void) {
    return heap.region_size;
}

size_t memmgr_get_minimum_free_heap(void) {
    return heap.minimum_free;
}
