// Event flags: one block holding the kernel event group and the event-loop link.
#include "zarn/core/event_flag.h"

#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/event_loop_link_i.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <timers.h>

// Wraps a FreeRTOS event group so that threads can wait on it and an event loop can subscribe to
// it. From a thread, set and clear change the group and notify the loop at once; from an interrupt
// the work is queued to the timer task, which later runs the same two helpers. A successful wait
// also reports Out, since it may have cleared flags. The loop reads the state back through the
// contract, and its link must be empty again before the block is freed.
struct ZarnEventFlag {
    StaticEventGroup_t container;
    ZarnEventLoopLink event_loop_link;
};

namespace {

// The handle of a statically created event group is the address of its buffer, so none is stored;
// zarn_event_flag_alloc checks this equality once.
EventGroupHandle_t handle_of(ZarnEventFlag* event_flag) {
    return reinterpret_cast<EventGroupHandle_t>(&event_flag->container);
}

ZarnEventLoopLink* get_link(ZarnEventLoopObject* object) {
    return &static_cast<ZarnEventFlag*>(object)->event_loop_link;
}

// In holds while any flag is set, Out while any of the 24 is clear. With 0x000001 both hold, with
// 0 only Out, with 0x00FFFFFF only In.
bool get_level(ZarnEventLoopObject* object, ZarnEventLoopEvent event) {
    const uint32_t flags = zarn_event_flag_get(static_cast<ZarnEventFlag*>(object)) & ZARN_EVENT_FLAG_MASK;
    zarn_check(event == ZarnEventLoopEventIn || event == ZarnEventLoopEventOut);
    return event == ZarnEventLoopEventIn ? flags != 0 : flags != ZARN_EVENT_FLAG_MASK;
}

// The change and the loop notification happen under one critical section, so a loop never sees
// the notification without the change.
uint32_t set_and_notify(ZarnEventFlag* event_flag, uint32_t flags) {
    ZarnCriticalSection critical;
    const uint32_t result = static_cast<uint32_t>(xEventGroupSetBits(handle_of(event_flag), flags));
    // Setting can release a waiter that clears on exit, so the returned value may already lack the
    // new bits. Then nothing is left to read and In is not reported.
    if(result & flags) {
        zarn_event_loop_link_notify(&event_flag->event_loop_link, ZarnEventLoopEventIn);
    }
    return result;
}

uint32_t clear_and_notify(ZarnEventFlag* event_flag, uint32_t flags) {
    ZarnCriticalSection critical;
    const uint32_t before = static_cast<uint32_t>(xEventGroupClearBits(handle_of(event_flag), flags));
    // Only a real change is reported: with 0x5 set, clearing 0x2 notifies nobody, clearing 0x4
    // reports Out.
    if(before & flags) {
        zarn_event_loop_link_notify(&event_flag->event_loop_link, ZarnEventLoopEventOut);
    }
    return before;
}

// Runs in the timer task, not in the interrupt, so the thread path of set_and_notify applies. The
// result has no receiver by then.
void set_from_isr(void* event_flag, uint32_t flags) {
    set_and_notify(static_cast<ZarnEventFlag*>(event_flag), flags);
}

void clear_from_isr(void* event_flag, uint32_t flags) {
    clear_and_notify(static_cast<ZarnEventFlag*>(event_flag), flags);
}

// An interrupt cannot change an event group directly: the timer task does the change and the
// notification together, later. Notifying from here would let a loop check the level too early.
bool defer_from_isr(PendedFunction_t function, ZarnEventFlag* event_flag, uint32_t flags) {
    BaseType_t woken = pdFALSE;
    // Fails when the timer command queue has no room; nothing has changed then, and the callers
    // return ZarnFlagErrorResource.
    if(xTimerPendFunctionCallFromISR(function, event_flag, flags, &woken) != pdPASS) return false;
    portYIELD_FROM_ISR(woken);
    return true;
}

} // namespace

const ZarnEventLoopContract zarn_event_flag_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

ZarnEventFlag* zarn_event_flag_alloc(void) {
    zarn_check(!xPortIsInsideInterrupt());
    auto* event_flag = new ZarnEventFlag{};
    zarn_check(xEventGroupCreateStatic(&event_flag->container) == handle_of(event_flag));
    return event_flag;
}

void zarn_event_flag_free(ZarnEventFlag* event_flag) {
    zarn_check(!xPortIsInsideInterrupt());
    zarn_check(event_flag);
    // A remaining item would belong to a loop that still reaches this object through its tree, so
    // unsubscribing must come first.
    zarn_check(event_flag->event_loop_link.item_in == nullptr);
    zarn_check(event_flag->event_loop_link.item_out == nullptr);
    vEventGroupDelete(handle_of(event_flag));
    delete event_flag;
}

uint32_t zarn_event_flag_set(ZarnEventFlag* event_flag, uint32_t flags) {
    zarn_check(event_flag);
    zarn_check((flags & ~ZARN_EVENT_FLAG_MASK) == 0);
    if(xPortIsInsideInterrupt()) {
        return defer_from_isr(set_from_isr, event_flag, flags) ? flags : uint32_t(ZarnFlagErrorResource);
    }
    return set_and_notify(event_flag, flags);
}

uint32_t zarn_event_flag_clear(ZarnEventFlag* event_flag, uint32_t flags) {
    zarn_check(event_flag);
    zarn_check((flags & ~ZARN_EVENT_FLAG_MASK) == 0);
    if(xPortIsInsideInterrupt()) {
        // This is a snapshot taken now; the queued clear runs later and may meet other flags.
        const uint32_t before = static_cast<uint32_t>(xEventGroupGetBitsFromISR(handle_of(event_flag)));
        return defer_from_isr(clear_from_isr, event_flag, flags) ? before : uint32_t(ZarnFlagErrorResource);
    }
    return clear_and_notify(event_flag, flags);
}

uint32_t zarn_event_flag_get(ZarnEventFlag* event_flag) {
    zarn_check(event_flag);
    if(xPortIsInsideInterrupt()) {
        return static_cast<uint32_t>(xEventGroupGetBitsFromISR(handle_of(event_flag)));
    }
    return static_cast<uint32_t>(xEventGroupGetBits(handle_of(event_flag)));
}

uint32_t zarn_event_flag_wait(ZarnEventFlag* event_flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    zarn_check(!xPortIsInsideInterrupt());
    zarn_check(event_flag);
    zarn_check((flags & ~ZARN_EVENT_FLAG_MASK) == 0);

    const bool wait_all = options & ZarnFlagWaitAll;
    const BaseType_t clear_on_exit = (options & ZarnFlagNoClear) ? pdFALSE : pdTRUE;
    const uint32_t result = static_cast<uint32_t>(
        xEventGroupWaitBits(handle_of(event_flag), flags, clear_on_exit, wait_all ? pdTRUE : pdFALSE, timeout));

    // The kernel returns the group's bits on success and on timeout alike, so the condition is
    // tested again. For flags 0x3 and result 0x1, waiting for any succeeds and waiting for all
    // does not.
    const bool satisfied = wait_all ? (result & flags) == flags : (result & flags) != 0;
    if(!satisfied) {
        return timeout ? ZarnFlagErrorTimeout : ZarnFlagErrorResource;
    }
    zarn_event_loop_link_notify(&event_flag->event_loop_link, ZarnEventLoopEventOut);
    return result;
}
