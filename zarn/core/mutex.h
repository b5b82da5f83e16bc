// Mutexes, normal or recursive, with the kernel's priority inheritance.
#pragma once

#include "zarn/core/base.h"
#include "zarn/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZarnMutexTypeNormal = 0,
    ZarnMutexTypeRecursive = 1,
} ZarnMutexType;

typedef struct ZarnMutex ZarnMutex;

ZarnMutex* zarn_mutex_alloc(ZarnMutexType type);

void zarn_mutex_free(ZarnMutex* mutex);

// Ok, ErrorResource (timeout 0), ErrorTimeout, or ErrorISR when called from an interrupt.
ZARN_WARN_UNUSED ZarnStatus zarn_mutex_acquire(ZarnMutex* mutex, uint32_t timeout);

// Ok, ErrorResource when the caller does not hold it, or ErrorISR when called from an interrupt.
ZARN_WARN_UNUSED ZarnStatus zarn_mutex_release(ZarnMutex* mutex);

// The holder, or NULL when the mutex is free.
ZarnThreadId zarn_mutex_get_owner(ZarnMutex* mutex);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Holds a mutex for one scope, waiting as long as it takes; failing to take or give it back is a
// fatal check.
class ZarnMutexGuard {
public:
    explicit ZarnMutexGuard(ZarnMutex* mutex);
    ~ZarnMutexGuard();
    ZarnMutexGuard(const ZarnMutexGuard&) = delete;
    ZarnMutexGuard& operator=(const ZarnMutexGuard&) = delete;

private:
    ZarnMutex* mutex_;
};
#endif
