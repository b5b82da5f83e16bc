// Event groups: 24 usable bits; a set releases every waiter it satisfies.
#include "event_groups.h"
#include "kernel_i.h"
#include "timers.h"

namespace kernel {

namespace {

// Keeps a bit mask and a wait list in the caller's buffer and lets tasks sleep until the bits they
// want are set. A waiter leaves its request in its own task block; the setter tests it, stores the
// result there and wakes the task. Once the group is constructed, its bits and list change only
// under the state lock. Changes from interrupts are pended to the timer task, whose callbacks end
// up in the ordinary set and clear calls.
struct EventGroup {
    static constexpr uint32_t kLive = 0xE7E7B175u;

    uint32_t magic = kLive;
    EventBits_t bits = 0;
    WaitList waiters;
};

// The magic test also catches a deleted group, because deletion zeroes it, as long as the memory
// has not been reused.
EventGroup* group_from(EventGroupHandle_t handle) {
    auto* group = reinterpret_cast<EventGroup*>(handle);
    configASSERT(group != nullptr && group->magic == EventGroup::kLive);
    return group;
}

// With wanted 0x05 and bits 0x04, a wait for any bit is satisfied but a wait for all is not; bits
// 0x07 satisfy both.
bool satisfied(EventBits_t bits, const EventWait& wait) {
    return wait.wait_all ? (bits & wait.wanted) == wait.wanted : (bits & wait.wanted) != 0;
}

} // namespace

} // namespace kernel

using namespace kernel;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");
    configASSERT(pxEventGroupBuffer != nullptr);
    return reinterpret_cast<EventGroupHandle_t>(new(pxEventGroupBuffer) EventGroup);
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    EventGroup* group = group_from(xEventGroup);
    // The global lock comes first because the state lock is innermost and must not be held while
    // taking it.
    global_lock();
    {
        StateLock lock;
        while(!group->waiters.empty()) {
            Task* task = group->waiters.head;
            // Zero cannot be mistaken for success, since a satisfied wait returns at least one
            // wanted bit. The wake takes the head off the list, which ends the loop.
            task->event.result = 0;
            wake(task, Wake::Event);
        }
        group->magic = 0;
        group->~EventGroup();
    }
    global_unlock();
}

EventBits_t xEventGroupWaitBits(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToWaitFor,
    const BaseType_t xClearOnExit,
    const BaseType_t xWaitForAllBits,
    TickType_t xTicksToWait) {
    EventGroup* group = group_from(xEventGroup);
    // An empty mask would make a wait for any bit impossible to satisfy and a wait for all bits
    // succeed at once.
    configASSERT(uxBitsToWaitFor != 0 && (uxBitsToWaitFor & ~eventGROUP_USABLE_BITS) == 0);
    assert_may_wait(xTicksToWait);
    EventWait wait;
    wait.wanted = uxBitsToWaitFor;
    wait.clear_on_exit = xClearOnExit != pdFALSE;
    wait.wait_all = xWaitForAllBits != pdFALSE;

    // Held from the test until the task is on the wait list, so a set cannot slip in between and
    // be missed.
    StateLock lock;
    EventBits_t value = group->bits;
    if(satisfied(value, wait)) {
        if(wait.clear_on_exit) group->bits &= ~uxBitsToWaitFor;
        return value;
    }
    if(xTicksToWait == 0) return value;
    Task* self = current_task();
    configASSERT(self != nullptr);
    self->event = wait;
    // A set that releases this task stores the bits it saw and does the clear on exit itself.
    if(block_current(lock, &group->waiters, xTicksToWait) == Wake::Event) return self->event.result;
    // No set released this task, so the bits are read afresh. The caller must test the returned
    // value to tell a timeout from success.
    value = group->bits;
    if(satisfied(value, wait) && wait.clear_on_exit) group->bits &= ~uxBitsToWaitFor;
    return value;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    EventGroup* group = group_from(xEventGroup);
    configASSERT((uxBitsToSet & ~eventGROUP_USABLE_BITS) == 0);
    StateLock lock;
    group->bits |= uxBitsToSet;
    // Clears are collected and applied after the loop, so every waiter is tested against the same
    // bits. If 0x03 is set on an empty group while A wants 0x01 with clear and B wants all of 0x03
    // without, both wake with 0x03 and 0x02 remains.
    EventBits_t clear = 0;
    for(Task* task = group->waiters.head; task != nullptr;) {
        // Read before the wake, which unlinks the task from this list.
        Task* next = task->wait_next;
        if(satisfied(group->bits, task->event)) {
            task->event.result = group->bits;
            if(task->event.clear_on_exit) clear |= task->event.wanted;
            wake(task, Wake::Event);
        }
        task = next;
    }
    group->bits &= ~clear;
    return group->bits;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    EventGroup* group = group_from(xEventGroup);
    configASSERT((uxBitsToClear & ~eventGROUP_USABLE_BITS) == 0);
    StateLock lock;
    EventBits_t value = group->bits;
    group->bits &= ~uxBitsToClear;
    return value;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    EventGroup* group = group_from(xEventGroup);
    StateLock lock;
    return group->bits;
}

BaseType_t xEventGroupSetBitsFromISR(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    BaseType_t* pxHigherPriorityTaskWoken) {
    // Checks the handle in the interrupt itself, before the call is queued. Success means only
    // that it was queued; the bits change when the timer task runs it.
    group_from(xEventGroup);
    return xTimerPendFunctionCallFromISR(
        vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet, pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    group_from(xEventGroup);
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear, nullptr);
}

// The handle is checked again here, so the group must still exist when the timer task gets to this
// call.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

} // extern "C"
