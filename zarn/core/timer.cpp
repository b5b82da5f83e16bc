// Software timers and pended calls over the kernel's timer task.
#include "zarn/core/timer.h"

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>
#include <timers.h>

struct ZarnTimer {
    StaticTimer_t container;
    ZarnTimerCallback cb_func;
    void* cb_context;
};

namespace {

// Placeholder period until the first start: timers are created dormant.
constexpr TickType_t TIMER_PERIOD_UNSET = 0xFFFFFFFFU;

constexpr UBaseType_t TIMER_TASK_PRIORITY_NORMAL = 2;
constexpr UBaseType_t TIMER_TASK_PRIORITY_ELEVATED = 31;

constexpr EventBits_t FLUSH_DONE = 1U << 0;

TimerHandle_t handle_of(ZarnTimer* timer) {
    return reinterpret_cast<TimerHandle_t>(&timer->container);
}

void check_thread_context() {
    zarn_check(!zarn_kernel_is_irq_or_masked());
}

bool in_timer_task() {
    return xTaskGetCurrentTaskHandle() == xTimerGetTimerDaemonTaskHandle();
}

// A freed timer whose deletion the timer task has not reached yet has no callback.
void timer_callback(TimerHandle_t handle) {
    auto* timer = static_cast<ZarnTimer*>(pvTimerGetTimerID(handle));
    if(timer->cb_func) {
        timer->cb_func(timer->cb_context);
    }
}

void flush_callback(void* group, uint32_t arg) {
    // The waiter deletes the group as soon as it wakes: keep it from running until the set is done.
    vTaskSuspendAll();
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), FLUSH_DONE);
    xTaskResumeAll();
}

// Runs in the timer task after the delete command queued before it.
void release_callback(void* timer, uint32_t arg) {
    delete static_cast<ZarnTimer*>(timer);
}

} // namespace

ZarnTimer* zarn_timer_alloc(ZarnTimerCallback callback, ZarnTimerType type, void* context) {
    check_thread_context();
    zarn_check(callback);

    auto* timer = new ZarnTimer{};
    timer->cb_func = callback;
    timer->cb_context = context;
    const UBaseType_t auto_reload = type == ZarnTimerTypePeriodic ? pdTRUE : pdFALSE;
    zarn_check(
        xTimerCreateStatic(nullptr, TIMER_PERIOD_UNSET, auto_reload, timer, timer_callback, &timer->container) ==
        handle_of(timer));
    return timer;
}

// Waiting for the timer task from within it would never end. There, the delete and the release of
// the block are queued in that order instead, and the callback is cleared so that an expiry the
// task handles before the delete calls nothing.
void zarn_timer_free(ZarnTimer* timer) {
    check_thread_context();
    zarn_check(timer);

    zarn_check(xTimerDelete(handle_of(timer), portMAX_DELAY) == pdPASS);
    if(in_timer_task()) {
        timer->cb_func = nullptr;
        zarn_check(xTimerPendFunctionCall(release_callback, timer, 0, portMAX_DELAY) == pdPASS);
        return;
    }
    zarn_timer_flush();
    delete timer;
}

ZarnStatus zarn_timer_start(ZarnTimer* timer, uint32_t ticks) {
    check_thread_context();
    zarn_check(timer);
    zarn_check(ticks != ZarnWaitForever);
    return xTimerChangePeriod(handle_of(timer), ticks, portMAX_DELAY) == pdPASS ? ZarnStatusOk :
                                                                                 ZarnStatusErrorResource;
}

ZarnStatus zarn_timer_restart(ZarnTimer* timer, uint32_t ticks) {
    check_thread_context();
    zarn_check(timer);
    zarn_check(ticks != ZarnWaitForever);
    const bool changed = xTimerChangePeriod(handle_of(timer), ticks, portMAX_DELAY) == pdPASS;
    const bool reset = xTimerReset(handle_of(timer), portMAX_DELAY) == pdPASS;
    return changed && reset ? ZarnStatusOk : ZarnStatusErrorResource;
}

ZarnStatus zarn_timer_stop(ZarnTimer* timer) {
    check_thread_context();
    zarn_check(timer);
    zarn_check(xTimerStop(handle_of(timer), portMAX_DELAY) == pdPASS);
    return ZarnStatusOk;
}

bool zarn_timer_is_running(ZarnTimer* timer) {
    check_thread_context();
    zarn_check(timer);
    return xTimerIsTimerActive(handle_of(timer)) != pdFALSE;
}

uint32_t zarn_timer_get_expire_time(ZarnTimer* timer) {
    check_thread_context();
    zarn_check(timer);
    return static_cast<uint32_t>(xTimerGetExpiryTime(handle_of(timer)));
}

// In the timer task every command queued so far is already ahead of whatever it does next.
void zarn_timer_flush(void) {
    if(in_timer_task()) return;

    StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    zarn_check(group);
    zarn_check(xTimerPendFunctionCall(flush_callback, group, 0, portMAX_DELAY) == pdPASS);
    const EventBits_t bits = xEventGroupWaitBits(group, FLUSH_DONE, pdTRUE, pdTRUE, portMAX_DELAY);
    zarn_check(bits == FLUSH_DONE);
    vEventGroupDelete(group);
}

void zarn_timer_pending_callback(ZarnTimerPendingCallback callback, void* context, uint32_t arg) {
    zarn_check(callback);
    if(zarn_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        zarn_check(xTimerPendFunctionCallFromISR(callback, context, arg, &woken) == pdPASS);
        portYIELD_FROM_ISR(woken);
    } else {
        zarn_check(xTimerPendFunctionCall(callback, context, arg, portMAX_DELAY) == pdPASS);
    }
}

void zarn_timer_set_thread_priority(ZarnTimerThreadPriority priority) {
    check_thread_context();
    zarn_check(priority == ZarnTimerThreadPriorityNormal || priority == ZarnTimerThreadPriorityElevated);
    TaskHandle_t task = xTimerGetTimerDaemonTaskHandle();
    zarn_check(task);
    vTaskPrioritySet(
        task,
        priority == ZarnTimerThreadPriorityNormal ? TIMER_TASK_PRIORITY_NORMAL : TIMER_TASK_PRIORITY_ELEVATED);
}
