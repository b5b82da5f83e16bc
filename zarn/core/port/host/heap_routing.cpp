// The malloc family of the simulated device: firmware code allocates from the firmware heap, the
// board's own threads from the C library. A block is released by whichever allocator owns its
// address, so either side may free what the other handed over. operator new and delete reach
// malloc and free through the C++ runtime, so containers of firmware code land in the heap too.
// Sanitizer builds leave the malloc family to the sanitizer (KORVEX_HEAP_ROUTING undefined).
#ifdef KORVEX_HEAP_ROUTING

#include <FreeRTOS.h>
#include <port_sim.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "zarn/core/check.h"
#include "zarn/core/memmgr_heap.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// Every firmware block is aligned to this; stricter requests go to the C library.
constexpr size_t kHeapAlignment = 16;

bool firmware() {
    return xPortSimIsFirmwareContext();
}

size_t host_usable_size(void* ptr) {
    using UsableSize = size_t (*)(void*);
    static const auto library = reinterpret_cast<UsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    return library ? library(ptr) : 0;
}

void* aligned(size_t alignment, size_t size) {
    if(firmware() && alignment <= kHeapAlignment) return memmgr_heap_malloc(size);
    return __libc_memalign(alignment, size);
}

// The C library declares the text of strdup non-null, which would let the compiler drop the check.
void check_text(const char* text) {
    __asm__("" : "+r"(text));
    zarn_check(text);
}

char* duplicate(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return firmware() ? memmgr_heap_malloc(size) : __libc_malloc(size);
}

void free(void* ptr) noexcept {
    if(memmgr_heap_contains(ptr)) {
        memmgr_heap_free(ptr);
    } else {
        __libc_free(ptr);
    }
}

void* calloc(size_t count, size_t size) noexcept {
    return firmware() ? memmgr_heap_calloc(count, size) : __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) noexcept {
    if(memmgr_heap_contains(ptr) || (!ptr && firmware())) return memmgr_heap_realloc(ptr, size);
    return __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    return aligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return aligned(alignment, size);
}

int posix_memalign(void** memptr, size_t alignment, size_t size) noexcept {
    if(alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = aligned(alignment, size);
    if(!block) return ENOMEM;
    *memptr = block;
    return 0;
}

// Page-aligned requests are beyond the firmware heap's alignment.
void* valloc(size_t size) noexcept {
    return __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
    return __libc_pvalloc(size);
}

size_t malloc_usable_size(void* ptr) noexcept {
    if(!ptr) return 0;
    return memmgr_heap_contains(ptr) ? memmgr_heap_usable_size(ptr) : host_usable_size(ptr);
}

char* strdup(const char* text) noexcept {
    if(firmware()) check_text(text);
    return duplicate(text, strlen(text));
}

char* strndup(const char* text, size_t size) noexcept {
    if(firmware()) check_text(text);
    return duplicate(text, strnlen(text, size));
}

} // extern "C"

#endif
