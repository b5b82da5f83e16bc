// Semaphores: one block holding the kernel semaphore and the event-loop link.
#include "zarn/core/semaphore.h"

#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/event_loop_link_i.h"

#include <FreeRTOS.h>
#include <semphr.h>

// Counts permits with a statically allocated FreeRTOS semaphore and tells an event loop about
// changes. A successful acquire lowers the count and notifies the link of space (Out), a
// successful release raises it and notifies of a permit (In), and get_level answers the same two
// questions from the kernel's count and free space. Acquire, release and both getters branch on
// whether they run in an interrupt, where task-level calls that may block are not allowed.
struct ZarnSemaphore {
    StaticSemaphore_t container;
    ZarnEventLoopLink event_loop_link;
};

namespace {

// Valid because the static create calls return the address of the container, which alloc verifies.
SemaphoreHandle_t handle_of(ZarnSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

ZarnEventLoopLink* get_link(ZarnEventLoopObject* object) {
    return &static_cast<ZarnSemaphore*>(object)->event_loop_link;
}

bool get_level(ZarnEventLoopObject* object, ZarnEventLoopEvent event) {
    auto* semaphore = static_cast<ZarnSemaphore*>(object);
    zarn_check(event == ZarnEventLoopEventIn || event == ZarnEventLoopEventOut);
    return event == ZarnEventLoopEventIn ? zarn_semaphore_get_count(semaphore) > 0 :
                                           zarn_semaphore_get_space(semaphore) > 0;
}

} // namespace

const ZarnEventLoopContract zarn_semaphore_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

ZarnSemaphore* zarn_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    zarn_check(!xPortIsInsideInterrupt());
    zarn_check(max_count > 0);
    zarn_check(initial_count <= max_count);

    auto* semaphore = new ZarnSemaphore{};
    // A binary semaphore is created empty, so an initial count of 1 needs one give, while the
    // counting call takes the initial count directly. For example, a maximum of 3 and an initial
    // count of 2 leave a count of 2 and a space of 1.
    if(max_count == 1) {
        zarn_check(xSemaphoreCreateBinaryStatic(&semaphore->container) == handle_of(semaphore));
        if(initial_count == 1) {
            zarn_check(xSemaphoreGive(handle_of(semaphore)) == pdPASS);
        }
    } else {
        zarn_check(
            xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container) ==
            handle_of(semaphore));
    }
    return semaphore;
}

void zarn_semaphore_free(ZarnSemaphore* semaphore) {
    zarn_check(!xPortIsInsideInterrupt());
    zarn_check(semaphore);
    // Both link slots must be empty, since the link is freed together with the block.
    zarn_check(semaphore->event_loop_link.item_in == nullptr);
    zarn_check(semaphore->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle_of(semaphore));
    delete semaphore;
}

ZarnStatus zarn_semaphore_acquire(ZarnSemaphore* semaphore, uint32_t timeout) {
    zarn_check(semaphore);
    if(xPortIsInsideInterrupt()) {
        // An interrupt cannot block, so a nonzero timeout is rejected before the semaphore is
        // touched.
        if(timeout != 0) return ZarnStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(handle_of(semaphore), &woken) != pdPASS) return ZarnStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreTake(handle_of(semaphore), timeout) != pdPASS) {
        // With a zero timeout nothing was waited for, so failure means no permit was there; with a
        // nonzero one the wait ran out.
        return timeout ? ZarnStatusErrorTimeout : ZarnStatusErrorResource;
    }
    zarn_event_loop_link_notify(&semaphore->event_loop_link, ZarnEventLoopEventOut);
    return ZarnStatusOk;
}

// The give and the loop notification form one critical section: a waiter that wakes and frees the
// semaphore at once (a completion signal) cannot free it between the two.
ZarnStatus zarn_semaphore_release(ZarnSemaphore* semaphore) {
    zarn_check(semaphore);
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        ZarnCriticalSection critical;
        if(xSemaphoreGiveFromISR(handle_of(semaphore), &woken) != pdPASS) return ZarnStatusErrorResource;
        zarn_event_loop_link_notify(&semaphore->event_loop_link, ZarnEventLoopEventIn);
        // The give sets woken when it unblocked a task of higher priority than the interrupted
        // one; the switch is requested after the notification is done.
        portYIELD_FROM_ISR(woken);
        return ZarnStatusOk;
    }
    ZarnCriticalSection critical;
    if(xSemaphoreGive(handle_of(semaphore)) != pdPASS) return ZarnStatusErrorResource;
    zarn_event_loop_link_notify(&semaphore->event_loop_link, ZarnEventLoopEventIn);
    return ZarnStatusOk;
}

uint32_t zarn_semaphore_get_count(ZarnSemaphore* semaphore) {
    zarn_check(semaphore);
    if(xPortIsInsideInterrupt()) {
        return static_cast<uint32_t>(uxSemaphoreGetCountFromISR(handle_of(semaphore)));
    }
    return static_cast<uint32_t>(uxSemaphoreGetCount(handle_of(semaphore)));
}

uint32_t zarn_semaphore_get_space(ZarnSemaphore* semaphore) {
    zarn_check(semaphore);
    if(xPortIsInsideInterrupt()) {
        const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
        const UBaseType_t space = uxQueueSpacesAvailable(handle_of(semaphore));
        portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
        return static_cast<uint32_t>(space);
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(handle_of(semaphore)));
}
