// Task notifications: per index a 32-bit value and a pending state of its own.
#include "kernel_i.h"

namespace kernel {

namespace {

// Sends and receives task notifications, which need no queue object because each task carries its
// own words and states. The senders all go through notify, which changes the word under the state
// lock, marks the index Received and wakes the task if it is blocked waiting on that index. The
// two waiting calls mark their own index Waiting, block, then read word and state again once they
// run, so the result comes from those fields and not from the reason for the wake. Both leave the
// index NotWaiting on return.
BaseType_t notify(
    TaskHandle_t handle,
    UBaseType_t index,
    uint32_t value,
    eNotifyAction action,
    uint32_t* previous,
    BaseType_t* woken) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    StateLock lock;
    Task* task = task_from_handle(handle);
    uint32_t& word = task->notify_value[index];
    // Written before the action is tried, so the caller gets the old word even when the call
    // returns pdFAIL.
    if(previous != nullptr) *previous = word;
    NotifyState before = task->notify_state[index];
    BaseType_t result = pdPASS;
    switch(action) {
    case eNoAction:
        break;
    case eSetBits:
        word |= value;
        break;
    case eIncrement:
        word++;
        break;
    case eSetValueWithOverwrite:
        word = value;
        break;
    case eSetValueWithoutOverwrite:
        // A value that has not been collected yet is kept: word, state and waiter all stay as they
        // were.
        if(before == NotifyState::Received) result = pdFAIL;
        else word = value;
        break;
    }
    if(result == pdFAIL) return pdFAIL;
    task->notify_state[index] = NotifyState::Received;
    // A wake already recorded is not replaced. If a timeout came first but the task has not run
    // yet, it still finds Received and reports success.
    if(before == NotifyState::Waiting && task->blocked && task->wake == Wake::None) {
        wake(task, Wake::Event);
        note_woken(task, woken);
    }
    return pdPASS;
}

} // namespace

} // namespace kernel

using namespace kernel;

extern "C" {

BaseType_t xTaskGenericNotify(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue) {
    return notify(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, nullptr);
}

BaseType_t xTaskGenericNotifyFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue,
    BaseType_t* pxHigherPriorityTaskWoken) {
    return notify(
        xTaskToNotify,
        uxIndexToNotify,
        ulValue,
        eAction,
        pulPreviousNotificationValue,
        pxHigherPriorityTaskWoken);
}

void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    BaseType_t* pxHigherPriorityTaskWoken) {
    // The result can be dropped because eIncrement has no failing path.
    notify(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(
    UBaseType_t uxIndexToWaitOn,
    uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit,
    uint32_t* pulNotificationValue,
    TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    assert_may_wait(xTicksToWait);
    StateLock lock;
    Task* self = current_task();
    configASSERT(self != nullptr);
    NotifyState& state = self->notify_state[uxIndexToWaitOn];
    uint32_t& word = self->notify_value[uxIndexToWaitOn];
    // A notification that is already pending skips the entry clear as well as the wait, so its
    // bits arrive intact.
    if(state != NotifyState::Received) {
        word &= ~ulBitsToClearOnEntry;
        state = NotifyState::Waiting;
        if(xTicksToWait > 0) block_current(lock, nullptr, xTicksToWait);
    }
    // Copied before the exit clear, and also on timeout. With word 0x05 and an exit mask of 0x04
    // the caller reads 0x05 and 0x01 stays behind.
    if(pulNotificationValue != nullptr) *pulNotificationValue = word;
    BaseType_t result = pdFALSE;
    if(state == NotifyState::Received) {
        word &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    state = NotifyState::NotWaiting;
    return result;
}

uint32_t ulTaskGenericNotifyTake(
    UBaseType_t uxIndexToWaitOn,
    BaseType_t xClearCountOnExit,
    TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    assert_may_wait(xTicksToWait);
    StateLock lock;
    Task* self = current_task();
    configASSERT(self != nullptr);
    NotifyState& state = self->notify_state[uxIndexToWaitOn];
    uint32_t& word = self->notify_value[uxIndexToWaitOn];
    // Tests the count and not the state, so a pending notification that left the word at 0 still
    // waits.
    if(word == 0) {
        state = NotifyState::Waiting;
        if(xTicksToWait > 0) block_current(lock, nullptr, xTicksToWait);
    }
    uint32_t value = word;
    // With a count of 3 the call returns 3 and leaves 2, or 0 when clearing on exit. A count of 0
    // after a timeout is not decremented, which would wrap it.
    if(value != 0) word = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    state = NotifyState::NotWaiting;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    StateLock lock;
    Task* task = task_or_current(xTask);
    // Drops only the pending mark; the word keeps its value.
    if(task->notify_state[uxIndexToClear] != NotifyState::Received) return pdFALSE;
    task->notify_state[uxIndexToClear] = NotifyState::NotWaiting;
    return pdTRUE;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    StateLock lock;
    Task* task = task_or_current(xTask);
    uint32_t previous = task->notify_value[uxIndexToClear];
    // Leaves the state alone, so a pending notification stays pending even when its bits are gone.
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return previous;
}

} // extern "C"
