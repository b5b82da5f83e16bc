// Mutexes: one block holding the kernel mutex, the event-loop link and the mutex type.
#include "zarn/core/mutex.h"

#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/event_loop_link_i.h"

#include <FreeRTOS.h>
#include <semphr.h>

// Wraps a statically allocated FreeRTOS mutex so that threads can lock it and an event loop can
// watch it. Acquire and release pick the plain or the recursive kernel call from the stored type
// and, on success, notify the loop link; the contract gives a loop that link and a level derived
// from the current owner. Taking and giving are refused in an interrupt, while the owner can be
// read there too.
struct ZarnMutex {
    StaticSemaphore_t container;
    ZarnEventLoopLink event_loop_link;
    ZarnMutexType type;
};

namespace {

// The static create calls return the address of the buffer they are given, so the handle is
// computed from the block instead of being stored; alloc checks that the two agree.
SemaphoreHandle_t handle_of(ZarnMutex* mutex) {
    return reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
}

ZarnEventLoopLink* get_link(ZarnEventLoopObject* object) {
    return &static_cast<ZarnMutex*>(object)->event_loop_link;
}

// A mutex is both readable and writable while nobody holds it.
bool get_level(ZarnEventLoopObject* object, ZarnEventLoopEvent event) {
    zarn_check(event == ZarnEventLoopEventIn || event == ZarnEventLoopEventOut);
    return zarn_mutex_get_owner(static_cast<ZarnMutex*>(object)) == nullptr;
}

} // namespace

const ZarnEventLoopContract zarn_mutex_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

ZarnMutex* zarn_mutex_alloc(ZarnMutexType type) {
    zarn_check(!xPortIsInsideInterrupt());
    zarn_check(type == ZarnMutexTypeNormal || type == ZarnMutexTypeRecursive);

    auto* mutex = new ZarnMutex{};
    mutex->type = type;
    // The kind created here must match the calls used later: a recursive mutex is taken and given
    // through the Recursive functions, which is why the type is stored.
    const SemaphoreHandle_t created = type == ZarnMutexTypeNormal ?
                                          xSemaphoreCreateMutexStatic(&mutex->container) :
                                          xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    zarn_check(created == handle_of(mutex));
    return mutex;
}

void zarn_mutex_free(ZarnMutex* mutex) {
    zarn_check(!xPortIsInsideInterrupt());
    zarn_check(mutex);
    // The link lies inside the block about to be deleted, so both of its slots must be empty
    // first.
    zarn_check(mutex->event_loop_link.item_in == nullptr);
    zarn_check(mutex->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle_of(mutex));
    delete mutex;
}

ZarnStatus zarn_mutex_acquire(ZarnMutex* mutex, uint32_t timeout) {
    zarn_check(mutex);
    if(xPortIsInsideInterrupt()) return ZarnStatusErrorISR;

    const BaseType_t taken = mutex->type == ZarnMutexTypeRecursive ?
                                 xSemaphoreTakeRecursive(handle_of(mutex), timeout) :
                                 xSemaphoreTake(handle_of(mutex), timeout);
    if(taken != pdPASS) {
        return timeout ? ZarnStatusErrorTimeout : ZarnStatusErrorResource;
    }
    zarn_event_loop_link_notify(&mutex->event_loop_link, ZarnEventLoopEventOut);
    return ZarnStatusOk;
}

ZarnStatus zarn_mutex_release(ZarnMutex* mutex) {
    zarn_check(mutex);
    if(xPortIsInsideInterrupt()) return ZarnStatusErrorISR;

    // Give and notification in one critical section, so a thread that takes the mutex and frees it
    // at once cannot free it between the two.
    ZarnCriticalSection critical;
    const BaseType_t given = mutex->type == ZarnMutexTypeRecursive ?
                                 xSemaphoreGiveRecursive(handle_of(mutex)) :
                                 xSemaphoreGive(handle_of(mutex));
    if(given != pdPASS) return ZarnStatusErrorResource;
    // A recursive mutex taken twice and released once notifies here too, but its owner is still
    // set, so get_level keeps returning false until the second release.
    zarn_event_loop_link_notify(&mutex->event_loop_link, ZarnEventLoopEventIn);
    return ZarnStatusOk;
}

ZarnThreadId zarn_mutex_get_owner(ZarnMutex* mutex) {
    zarn_check(mutex);
    const TaskHandle_t holder = xPortIsInsideInterrupt() ? xSemaphoreGetMutexHolderFromISR(handle_of(mutex)) :
                                                           xSemaphoreGetMutexHolder(handle_of(mutex));
    return holder;
}

ZarnMutexGuard::ZarnMutexGuard(ZarnMutex* mutex) : mutex_(mutex) {
    zarn_check(zarn_mutex_acquire(mutex_, ZarnWaitForever) == ZarnStatusOk);
}

ZarnMutexGuard::~ZarnMutexGuard() {
    zarn_check(zarn_mutex_release(mutex_) == ZarnStatusOk);
}
