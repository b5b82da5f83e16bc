// Heap algorithm on a test region: first fit, splitting, merging, zero fill, corruption checks,
// running out of memory, the malloc family's edge cases, statistics and per-thread accounting.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"

namespace {

// Exercises the heap allocator directly on a static 64 KiB buffer. Before each test the fixture
// refills the buffer and hands it to the allocator again, so hole positions and free totals are
// predictable. The tests allocate and free in chosen orders, then compare pointers and free
// figures with the arithmetic of the block format: the request plus an 8-byte header, rounded up
// to 16. Misuse that halts the system runs in child processes, whose stderr must carry a crash
// report.
constexpr size_t kRegionSize = 64 * 1024;
alignas(16) uint8_t region[kRegionSize];

void log_to_stderr(const uint8_t* data, size_t size, void* context) {
    fwrite(data, 1, size, stderr);
}

// A size of 0 yields true, so callers may pass an empty tail, such as the bytes after the request
// in a block that fits it exactly.
bool all_zero(const void* block, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Returns the 32-bit word 8 bytes before the block, at the start of its header. The fault cases
// overwrite it, both while the block is allocated and after it has been freed.
uint32_t& link_field(void* block) {
    return reinterpret_cast<uint32_t*>(block)[-2];
}

class Heap : public testing::Test {
protected:
    // GoogleTest runs this once per suite, and the HeapDeath alias makes the fixture serve two
    // suites. The static local keeps the log from being set up, and the handler from being added,
    // a second time.
    static void SetUpTestSuite() {
        // Crash reports reach stderr, where the death tests look for them.
        static const bool logging = [] {
            zarn_log_init();
            return zarn_log_add_handler({log_to_stderr, nullptr});
        }();
        ASSERT_TRUE(logging);
    }

    // The 0xEE fill makes the buffer visibly dirty, so zeroes found in a block later must have
    // been written by the heap and were not simply left in a static array.
    void SetUp() override {
        // An odd start shows that blocks are aligned whatever the region's alignment.
        memset(region, 0xEE, sizeof(region));
        memmgr_heap_init_region(region + 3, kRegionSize - 3);
        initial_free = memmgr_get_free_heap();
    }

    // Free bytes right after initialisation, with the header of the single free block counted in.
    // The largest request that fits is therefore initial_free - 8, and returning to this figure
    // means everything was given back.
    size_t initial_free = 0;
};

TEST_F(Heap, SetUpGivesOneFreeBlockOfZeroes) {
    EXPECT_EQ(memmgr_get_total_heap(), kRegionSize - 3);
    EXPECT_GT(initial_free, kRegionSize - 64);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), initial_free);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), initial_free);
    // Takes the whole free block: the request plus its 8-byte header equals initial_free, which
    // leaves exactly 0 bytes free.
    void* all = memmgr_heap_malloc(initial_free - 8);
    EXPECT_TRUE(all_zero(all, memmgr_heap_usable_size(all)));
    EXPECT_EQ(memmgr_get_free_heap(), 0u);
}

TEST_F(Heap, BlocksAreAlignedAndSizedInSixteens) {
    for(size_t size : {0, 1, 7, 8, 9, 24, 100, 1000}) {
        void* block = memmgr_heap_malloc(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        const size_t usable = memmgr_heap_usable_size(block);
        EXPECT_GE(usable, size);
        // Header and usable bytes together fill a multiple of 16. A request of 9 needs 17 bytes,
        // becomes a block of 32 and has 24 usable; a request of 24 fills the same block size
        // exactly.
        EXPECT_EQ((usable + 8) % 16, 0u) << size;
        EXPECT_TRUE(memmgr_heap_contains(block));
    }
}

// Block sizes with header and rounding are 112 for a, 208 for b, 112 for c and 320 for d. Freeing
// b leaves a hole fenced in by a and c, while d joins the free space behind it.
TEST_F(Heap, FirstFitReusesTheEarliestHole) {
    void* a = memmgr_heap_malloc(100);
    void* b = memmgr_heap_malloc(200);
    void* c = memmgr_heap_malloc(100);
    void* d = memmgr_heap_malloc(300);
    memmgr_heap_free(b);
    memmgr_heap_free(d);
    // 150 bytes need a block of 160, which leaves 48 of b's 208. The next request needs 272, so it
    // has to pass over that remainder and land at d.
    EXPECT_EQ(memmgr_heap_malloc(150), b) << "the first hole that fits";
    EXPECT_EQ(memmgr_heap_malloc(250), d) << "the first hole that fits after that";
    EXPECT_EQ(memmgr_heap_malloc(16), static_cast<uint8_t*>(b) + 160) << "the remainder of the first hole";
    // The 16-byte request needed 32 of the 48 bytes left in b's hole, so at most 16 remain. This
    // one needs 48 and must go behind c.
    EXPECT_GT(memmgr_heap_malloc(40), c) << "the remainder of the first hole is too small now";
    memmgr_heap_free(a);
    void* small = memmgr_heap_malloc(10);
    EXPECT_EQ(small, a) << "split: the small block takes the front of the hole";
    // The request for 10 took 32 bytes of a's 112, leaving 80, so a block of 48 fits directly
    // behind it.
    EXPECT_EQ(memmgr_heap_malloc(40), static_cast<uint8_t*>(a) + 32) << "and the rest stays free";
}

TEST_F(Heap, SmallRemaindersAreNotSplitOff) {
    void* a = memmgr_heap_malloc(56);
    // Keeps the freed block from merging with the free space behind it. The hole stays at 64
    // bytes, and the 48-byte block for b leaves a remainder of just 16.
    void* fence = memmgr_heap_malloc(8);
    memmgr_heap_free(a);
    void* b = memmgr_heap_malloc(40);
    EXPECT_EQ(b, a);
    EXPECT_EQ(memmgr_heap_usable_size(b), 56u) << "a 16-byte remainder stays with the block";
    memmgr_heap_free(fence);
}

TEST_F(Heap, FreedNeighboursMergeInAnyOrder) {
    // All six orders of freeing three adjacent blocks, so that a freed block meets free space
    // before it, behind it, on both sides or on neither.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for(const auto& order : orders) {
        void* blocks[3] = {memmgr_heap_malloc(48), memmgr_heap_malloc(80), memmgr_heap_malloc(112)};
        for(int index : order) memmgr_heap_free(blocks[index]);
        EXPECT_EQ(memmgr_get_free_heap(), initial_free);
        // The free total alone would also match if the blocks stayed separate. The largest block
        // equals it only when they have merged with the rest of the region.
        EXPECT_EQ(memmgr_heap_get_max_free_block(), initial_free) << "one block again";
    }
}

// Every byte handed out is zero, including headers that a merge swallowed.
TEST_F(Heap, ReusedMemoryIsZeroIncludingAbsorbedHeaders) {
    const std::vector<std::vector<int>> orders = {{0, 1}, {1, 0}};
    for(const auto& order : orders) {
        // The fences stop the pair from merging with anything but each other, so the next request
        // must reuse exactly these bytes.
        void* fence_before = memmgr_heap_malloc(32);
        void* blocks[2] = {memmgr_heap_malloc(64), memmgr_heap_malloc(64)};
        void* fence_after = memmgr_heap_malloc(32);
        for(void* block : blocks) memset(block, 0xA5, memmgr_heap_usable_size(block));
        for(int index : order) memmgr_heap_free(blocks[index]);
        // Each freed block spans 80 bytes, header included, so the merged hole has 160. This
        // request needs 144, and its data runs across the second block's old header, at bytes 72
        // to 79 of the new block.
        void* merged = memmgr_heap_malloc(64 + 64 + 8);
        EXPECT_EQ(merged, blocks[0]);
        EXPECT_TRUE(all_zero(merged, memmgr_heap_usable_size(merged)));
        for(void* block : {fence_before, fence_after, merged}) memmgr_heap_free(block);
    }
    EXPECT_EQ(memmgr_get_free_heap(), initial_free);
}

TEST_F(Heap, ReallocEdgeCases) {
    void* p = memmgr_heap_malloc(100);
    EXPECT_EQ(memmgr_heap_realloc(p, 0), nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), initial_free) << "size 0 frees";

    void* fresh = memmgr_heap_realloc(nullptr, 40);
    ASSERT_NE(fresh, nullptr);
    EXPECT_GE(memmgr_heap_usable_size(fresh), 40u);

    // Growing copies the old block only: the neighbour's bytes must not come along.
    memset(fresh, 'x', memmgr_heap_usable_size(fresh));
    // Allocated right behind fresh, so a copy of 200 bytes instead of the old block's usable size
    // would bring 0xAB bytes into the grown block, where the check below expects zeroes.
    void* neighbour = memmgr_heap_malloc(200);
    memset(neighbour, 0xAB, 200);
    const size_t old_size = memmgr_heap_usable_size(fresh);
    uint8_t* grown = static_cast<uint8_t*>(memmgr_heap_realloc(fresh, 200));
    EXPECT_NE(static_cast<void*>(grown), fresh) << "realloc always moves";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(grown), old_size), std::string(old_size, 'x'));
    EXPECT_TRUE(all_zero(grown + old_size, 200 - old_size));

    uint8_t* shrunk = static_cast<uint8_t*>(memmgr_heap_realloc(grown, 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(shrunk), 8), std::string(8, 'x'));
    EXPECT_TRUE(all_zero(shrunk + 8, memmgr_heap_usable_size(shrunk) - 8));
}

TEST_F(Heap, CallocIsZeroed) {
    void* dirty = memmgr_heap_malloc(256);
    memset(dirty, 0x5A, 256);
    memmgr_heap_free(dirty);
    uint8_t* clean = static_cast<uint8_t*>(memmgr_heap_calloc(16, 16));
    // Getting the same address back proves that calloc was given the memory just filled with 0x5A,
    // so the zero check below is meaningful.
    EXPECT_EQ(static_cast<void*>(clean), dirty);
    EXPECT_TRUE(all_zero(clean, 256));
}

// Blocks from aligned_malloc go back through aligned_free, which must find the underlying heap
// block from the aligned address. The free total shows that any padding is returned as well.
TEST_F(Heap, AlignedBlocks) {
    for(size_t alignment : {8, 16, 32, 64, 256, 4096}) {
        void* block = aligned_malloc(10, alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
        memset(block, 0x11, 10);
        aligned_free(block);
        EXPECT_EQ(memmgr_get_free_heap(), initial_free) << alignment << ": the whole block comes back";
        // The heap is still sound: its headers were not overwritten by the stored address.
        memmgr_heap_free(memmgr_heap_malloc(initial_free - 8));
    }
    aligned_free(nullptr);
}

// A request of 1000 plus the 8-byte header is 1008, already a multiple of 16. The minimum stays at
// its lowest value when blocks are freed, while the current figure rises by 1008 each time.
TEST_F(Heap, StatisticsFollowAllocations) {
    const MemmgrHeapCounters before = memmgr_heap_get_counters();
    void* a = memmgr_heap_malloc(1000);
    void* b = memmgr_heap_malloc(1000);
    const size_t low = memmgr_get_free_heap();
    EXPECT_EQ(low, initial_free - 2 * 1008) << "header included, rounded to 16";
    memmgr_heap_free(a);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), low);
    EXPECT_EQ(memmgr_get_free_heap(), low + 1008);
    memmgr_heap_free(b);
    const MemmgrHeapCounters after = memmgr_heap_get_counters();
    EXPECT_EQ(after.alloc_count - before.alloc_count, 2u);
    EXPECT_EQ(after.free_count - before.free_count, 2u);
    memmgr_heap_free(nullptr);
    EXPECT_EQ(memmgr_heap_get_counters().free_count, after.free_count) << "NULL is ignored";
}

TEST_F(Heap, FreeBlocksListing) {
    // More free blocks than one listing batch holds.
    std::vector<void*> blocks;
    for(int i = 0; i < 90; i++) blocks.push_back(memmgr_heap_malloc(24));
    // Freeing every other block leaves 45 holes that cannot merge, since a held block follows each
    // one. With the free space behind the last block, that makes the 46 lines expected below.
    for(size_t i = 0; i < blocks.size(); i += 2) memmgr_heap_free(blocks[i]);

    testing::internal::CaptureStdout();
    memmgr_heap_printf_free_blocks();
    const std::string listing = testing::internal::GetCapturedStdout();

    const std::regex line("A (0x[0-9a-f]+) S ([0-9]+)\r\n");
    size_t lines = 0;
    size_t total = 0;
    uintptr_t previous = 0;
    for(auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator(); ++it) {
        const uintptr_t address = std::stoull((*it)[1].str(), nullptr, 16);
        EXPECT_GT(address, previous) << "address order, each block once";
        previous = address;
        total += std::stoul((*it)[2].str());
        lines++;
    }
    EXPECT_EQ(lines, 46u);
    EXPECT_EQ(total, memmgr_get_free_heap());
    // Removing the matching lines must leave nothing, which catches stray output that the search
    // above would pass over.
    EXPECT_EQ(std::regex_replace(listing, line, ""), "") << "nothing but listing lines";
}

TEST_F(Heap, ThreadAccountingCountsOnlyWhatIsStillHeld) {
    ZarnThreadId self = xTaskGetCurrentTaskHandle();
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
    // The first use sets up the table of traced threads, which stays.
    memmgr_heap_enable_thread_trace(self);
    memmgr_heap_disable_thread_trace(self);
    // Taken after a first enable and disable, so the lasting table is already paid for and the
    // final comparison covers just the records made while tracing.
    const size_t baseline = memmgr_get_free_heap();
    memmgr_heap_enable_thread_trace(self);
    void* kept = memmgr_heap_malloc(100);
    void* dropped = memmgr_heap_malloc(37);
    void* reallocated = memmgr_heap_realloc(memmgr_heap_malloc(5), 60);
    memmgr_heap_free(dropped);
    // Made up of 100 for kept and 60 for reallocated. The 37 bytes were freed, and the 5-byte
    // block stopped counting when realloc replaced it.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 160u) << "requested sizes, not block sizes";
    memmgr_heap_free(kept);
    memmgr_heap_free(reallocated);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
    EXPECT_EQ(memmgr_get_free_heap(), baseline) << "the records went back to the heap";
}

TEST_F(Heap, PoolFallsBackToTheHeap) {
    // No board here, so the pool has no memory and the heap serves the request.
    void* block = memmgr_alloc_from_pool(64);
    EXPECT_TRUE(memmgr_heap_contains(block));
    EXPECT_TRUE(all_zero(block, 64));
}

using HeapDeath = Heap;

struct Fault {
    const char* name;
    std::function<void()> act;
    const char* report;
};

TEST_F(HeapDeath, FaultsStopTheSystem) {
    const std::vector<Fault> faults = {
        {"double free",
            [] {
                void* p = memmgr_heap_malloc(10);
                memmgr_heap_free(p);
                memmgr_heap_free(p);
            },
            "FreeRTOS Assert"},
        {"overwritten canary",
            [] {
                void* p = memmgr_heap_malloc(10);
                // Flipping one bit of the header word of a block still in use is enough for the
                // free that follows to notice.
                link_field(p) ^= 1;
                memmgr_heap_free(p);
            },
            "FreeRTOS Assert"},
        {"broken free-list link",
            [] {
                void* p = memmgr_heap_malloc(10);
                // Keeps p from merging with the free space behind it, so its own link stays in the
                // free list. The request for 100 is too big for p's 32 bytes and must follow the
                // damaged link.
                memmgr_heap_malloc(10);
                memmgr_heap_free(p);
                link_field(p) = 0x12345678;
                memmgr_heap_malloc(100);
            },
            "FreeRTOS Assert"},
        {"pointer into a block", [] { memmgr_heap_free(static_cast<uint8_t*>(memmgr_heap_malloc(64)) + 16); },
            "FreeRTOS Assert"},
        {"more than the heap", [] { memmgr_heap_malloc(kRegionSize); }, "out of memory"},
        {"size overflow", [] { memmgr_heap_malloc(SIZE_MAX - 4); }, "out of memory"},
        {"calloc overflow", [] { memmgr_heap_calloc(SIZE_MAX / 8, 16); }, "out of memory"},
        {"zero bytes with the heap full",
            [] {
                // Uses up the largest free block, header included, so even the smallest block has
                // no room. A request of zero bytes then gets its own report instead of the
                // out-of-memory one.
                memmgr_heap_malloc(memmgr_heap_get_max_free_block() - 8);
                memmgr_heap_malloc(0);
            },
            "malloc\\(0\\)"},
        {"allocation in an interrupt",
            [] {
                vPortSimIsrEnter(3, "TestIrq");
                memmgr_heap_malloc(8);
            },
            "memmgt in ISR"},
        {"release in an interrupt",
            [] {
                void* p = memmgr_heap_malloc(8);
                vPortSimIsrEnter(3, "TestIrq");
                memmgr_heap_free(p);
            },
            "memmgt in ISR"},
        {"tracing a thread twice",
            [] {
                memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
                memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
            },
            "zarn_check failed"},
        {"untracing an untraced thread", [] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); },
            "zarn_check failed"},
    };
    for(const auto& fault : faults) {
        // Each fault runs in a child process, so the damage does not reach the next case. The
        // pattern requires the crash marker ahead of the message, so dying without a report does
        // not pass.
        EXPECT_DEATH(fault.act(), std::string("\\[CRASH\\].*") + fault.report) << fault.name;
    }
}

} // namespace
