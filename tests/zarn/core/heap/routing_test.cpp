// The malloc family on the simulated device: firmware threads allocate from the firmware heap, host
// threads from the C library, and each block goes back to the allocator that owns its address.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fw_test.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"

namespace {

TEST(HeapRouting, FirmwareThreadsUseTheFirmwareHeap) {
    fw_test_run([] {
        void* block = malloc(100);
        std::memset(block, 0, 100);
        EXPECT_TRUE(memmgr_heap_contains(block));
        EXPECT_GE(malloc_usable_size(block), 100u);
        free(block);

        auto numbers = std::make_unique<std::vector<int>>(50, 7);
        EXPECT_TRUE(memmgr_heap_contains(numbers.get())) << "operator new";
        EXPECT_TRUE(memmgr_heap_contains(numbers->data())) << "container storage";

        char* copy = strdup("text");
        EXPECT_TRUE(memmgr_heap_contains(copy));
        EXPECT_STREQ(copy, "text");
        char* part = strndup("texture", 4);
        EXPECT_STREQ(part, "text");
        free(part);

        void* grown = realloc(copy, 64);
        EXPECT_TRUE(memmgr_heap_contains(grown));
        EXPECT_STREQ(static_cast<char*>(grown), "text");
        EXPECT_EQ(realloc(grown, 0), nullptr);

        void* fresh = realloc(nullptr, 24);
        EXPECT_TRUE(memmgr_heap_contains(fresh));
        free(fresh);

        void* small_aligned = nullptr;
        ASSERT_EQ(posix_memalign(&small_aligned, 16, 40), 0);
        EXPECT_TRUE(memmgr_heap_contains(small_aligned));
        free(small_aligned);

        // Stricter alignments than the heap's own are left to the C library.
        void* page = aligned_alloc(4096, 4096);
        EXPECT_FALSE(memmgr_heap_contains(page));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
        free(page);
    });
}

TEST(HeapRouting, HostThreadsUseTheCLibrary) {
    void* block = malloc(100);
    std::memset(block, 0, 100);
    EXPECT_FALSE(memmgr_heap_contains(block));
    EXPECT_GE(malloc_usable_size(block), 100u);
    free(block);
    EXPECT_EQ(malloc_usable_size(nullptr), 0u);
}

// Each block is freed by the kind of thread that did not allocate it. The firmware block outlives
// the run that made it, and the free total measured before its allocation must be back in a later
// run.
TEST(HeapRouting, BlocksGoBackToTheirOwner) {
    void* from_firmware = nullptr;
    size_t free_before = 0;
    fw_test_run([&] {
        free_before = memmgr_get_free_heap();
        from_firmware = malloc(1000);
    });
    void* from_host = malloc(1000);
    fw_test_run([&] { free(from_host); });
    free(from_firmware);
    fw_test_run([&] { EXPECT_EQ(memmgr_get_free_heap(), free_before); });
}

TEST(HeapRouting, FirmwareFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fw_test_run([] {
        // Through a volatile so the compiler does not reject the overflowing product itself.
        volatile size_t count = SIZE_MAX / 4;
        void* volatile block = calloc(count, 8);
        free(block);
    }),
        "out of memory");
    EXPECT_DEATH(fw_test_run([] {
        const char* volatile missing = nullptr;
        char* volatile copy = strdup(missing);
        free(copy);
    }),
        "zarn_check failed");
}

} // namespace
