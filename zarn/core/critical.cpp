// Critical sections over the kernel: nesting kernel sections in threads, masks elsewhere.
#include "zarn/core/critical.h"

#include "zarn/core/kernel.h"

#include <FreeRTOS.h>
#include <task.h>

#include "zarn_port.h"

ZarnCriticalInfo zarn_critical_enter(void) {
    ZarnCriticalInfo info = {};
    if(xPortIsInsideInterrupt() || zarn_port_interrupts_masked()) {
        info.isrm = static_cast<uint32_t>(portSET_INTERRUPT_MASK_FROM_ISR());
        info.from_isr = true;
    } else if(zarn_kernel_is_running()) {
        taskENTER_CRITICAL();
        info.kernel_running = true;
    } else {
        portDISABLE_INTERRUPTS();
    }
    return info;
}

void zarn_critical_exit(ZarnCriticalInfo info) {
    if(info.from_isr) {
        portCLEAR_INTERRUPT_MASK_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        portENABLE_INTERRUPTS();
    }
}
