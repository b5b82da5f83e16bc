// The C library on the device: every allocation comes from the firmware heap (there is no other
// allocator), abort and failed assertions crash with the device's report, and the standard streams
// are the calling thread's standard input and output.
#include <cerrno>
#include <cstddef>

#include "zarn/core/check.h"
#include "zarn/core/memmgr_heap.h"
#include "zarn/core/thread.h"

extern "C" {

void* malloc(size_t size) {
    return memmgr_heap_malloc(size);
}

void free(void* ptr) {
    memmgr_heap_free(ptr);
}

void* calloc(size_t count, size_t size) {
    return memmgr_heap_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
    return memmgr_heap_realloc(ptr, size);
}

void abort(void) {
    zarn_crash("AbortHandler");
}

void __assert_func(const char* file, int line, const char* function, const char* assertion) {
    zarn_crash(assertion);
}

// File descriptors 1 and 2 are the thread's standard output, 0 its standard input.
int _write(int fd, const char* data, int size) {
    if(fd != 1 && fd != 2) {
        errno = EBADF;
        return -1;
    }
    return int(zarn_thread_stdout_write(data, size_t(size)));
}

int _read(int fd, char* buffer, int size) {
    if(fd != 0) {
        errno = EBADF;
        return -1;
    }
    return int(zarn_thread_stdin_read(buffer, size_t(size), ZarnWaitForever));
}

} // extern "C"
