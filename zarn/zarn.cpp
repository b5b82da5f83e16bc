// Core runtime start-up, and the kernel's memory hooks for its idle and timer tasks.
#include "zarn.h"

#include <FreeRTOS.h>
#include <task.h>

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {
// Both sizes are in bytes, while the kernel counts stack depth in StackType_t units, so the hooks
// below divide before reporting.
constexpr uint32_t kIdleStackBytes = 512;
constexpr uint32_t kTimerStackBytes = 1024;
} // namespace

void zarn_init(void) {
    // Must be called from plain start-up code, not from an interrupt or with interrupts masked.
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
    zarn_thread_init();
    zarn_log_init();
    zarn_record_init();
}

void zarn_run(void) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
    // The kernel calls the two memory hooks below from inside this call, so the pool must be able
    // to serve them by then.
    vTaskStartScheduler();
}

void zarn_background(void) {
    zarn_thread_scrub();
}

// The kernel keeps using both blocks for as long as the idle task exists, so they must not be
// freed. With a four-byte StackType_t, 512 bytes are reported as 128.
extern "C" void vApplicationGetIdleTaskMemory(
    StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_size) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kIdleStackBytes));
    *stack_size = kIdleStackBytes / sizeof(StackType_t);
}

// Same contract as the idle hook, with a larger stack: 1024 bytes make 256 four-byte units.
extern "C" void vApplicationGetTimerTaskMemory(
    StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_size) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kTimerStackBytes));
    *stack_size = kTimerStackBytes / sizeof(StackType_t);
}
