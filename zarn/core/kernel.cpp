// Kernel state, scheduler lock, tick and delays over the real-time kernel.
#include "zarn/core/kernel.h"

#include <FreeRTOS.h>
#include <task.h>

#include "core_hal.h"
#include "zarn/core/check.h"
#include "zarn_port.h"

namespace {

// One tick lasts one millisecond, which is why zarn_ms_to_ticks returns its argument unchanged.
constexpr uint32_t kTickFrequency = 1000;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;

void check_thread_context() {
    zarn_check(!zarn_kernel_is_irq_or_masked());
}

} // namespace

bool zarn_kernel_is_irq_or_masked(void) {
    if(xPortIsInsideInterrupt()) {
        return true;
    }
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && zarn_port_interrupts_masked();
}

bool zarn_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t zarn_kernel_lock(void) {
    check_thread_context();
    // Returns the previous state for zarn_kernel_restore_lock: 1 if already locked, with no
    // nesting level added, or 0 if this call took the lock.
    switch(xTaskGetSchedulerState()) {
    case taskSCHEDULER_SUSPENDED:
        return 1;
    case taskSCHEDULER_RUNNING:
        vTaskSuspendAll();
        return 0;
    default:
        return ZarnStatusError;
    }
}

int32_t zarn_kernel_unlock(void) {
    check_thread_context();
    switch(xTaskGetSchedulerState()) {
    case taskSCHEDULER_SUSPENDED:
        // xTaskResumeAll returns pdTRUE only if it caused a context switch, so pdFALSE alone is no
        // failure; the scheduler must also still be suspended.
        if(xTaskResumeAll() != pdTRUE && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED) {
            return ZarnStatusError;
        }
        return 1;
    case taskSCHEDULER_RUNNING:
        return 0;
    default:
        return ZarnStatusError;
    }
}

int32_t zarn_kernel_restore_lock(int32_t lock) {
    check_thread_context();
    const BaseType_t state = xTaskGetSchedulerState();
    if(state != taskSCHEDULER_SUSPENDED && state != taskSCHEDULER_RUNNING) {
        return ZarnStatusError;
    }
    if(lock == 1) {
        vTaskSuspendAll();
        return 1;
    }
    if(lock == 0) {
        if(xTaskResumeAll() == pdTRUE || xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) {
            return 0;
        }
        return ZarnStatusError;
    }
    // Reached for values other than 0 and 1; the scheduler state is left untouched.
    return ZarnStatusError;
}

uint32_t zarn_kernel_get_tick_frequency(void) {
    return kTickFrequency;
}

uint32_t zarn_get_tick(void) {
    if(zarn_kernel_is_irq_or_masked()) {
        return xTaskGetTickCountFromISR();
    }
    return xTaskGetTickCount();
}

uint32_t zarn_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void zarn_delay_tick(uint32_t ticks) {
    check_thread_context();
    // The idle task must stay ready to run, so it may not block.
    zarn_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

ZarnStatus zarn_delay_until_tick(uint32_t tick) {
    check_thread_context();
    zarn_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());

    TickType_t now = xTaskGetTickCount();
    const TickType_t delay = tick - now;
    // The signed view rejects targets that are now or past: tick 90 at now 100 gives -10. Targets
    // more than 0x7FFFFFFF ticks ahead also look negative. A wrapped target still works: 0x10 at
    // now 0xFFFFFFF0 gives 32.
    if(static_cast<int32_t>(delay) < 1) {
        return ZarnStatusErrorParameter;
    }
    // The wake time is now + delay, which equals tick, so being preempted after reading now does
    // not shift it. If that time passes before the call, the result is ZarnStatusError.
    return xTaskDelayUntil(&now, delay) == pdTRUE ? ZarnStatusOk : ZarnStatusError;
}

void zarn_delay_ms(uint32_t milliseconds) {
    if(!zarn_kernel_is_irq_or_masked() && zarn_kernel_is_running()) {
        // One extra tick: the current tick is already partly over.
        if(milliseconds > 0 && milliseconds < ZarnWaitForever - 1) {
            milliseconds++;
        }
        zarn_delay_tick(zarn_ms_to_ticks(milliseconds));
    } else {
        // Millisecond steps keep long busy waits from overflowing the microsecond count.
        for(uint32_t i = 0; i < milliseconds; i++) {
            zarn_core_hal_delay_us(kMicrosecondsPerMillisecond);
        }
    }
}

void zarn_delay_us(uint32_t microseconds) {
    zarn_core_hal_delay_us(microseconds);
}
