// Cortex-M4F port of the kernel: interrupt masks through BASEPRI up to the kernel's syscall level,
// context switches through PendSV, interrupt context from IPSR. Critical sections nest in the
// kernel's port; the run-time counter is a free-running microsecond timer of the board.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortGetRunTimeCounterValue(void);

static inline uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t ulOriginal;
    uint32_t ulNew = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    __asm__ volatile("mrs %0, basepri\n\tmsr basepri, %1\n\tisb\n\tdsb" : "=&r"(ulOriginal) : "r"(ulNew) : "memory");
    return ulOriginal;
}

static inline void vPortSetBASEPRI(uint32_t ulValue) {
    __asm__ volatile("msr basepri, %0" : : "r"(ulValue) : "memory");
}

static inline BaseType_t xPortIsInsideInterrupt(void) {
    uint32_t ulIpsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ulIpsr) : : "memory");
    return ulIpsr != 0 ? pdTRUE : pdFALSE;
}

// Pends PendSV (ICSR bit 28); the switch happens once no higher-priority handler runs.
static inline void vPortYield(void) {
    *(volatile uint32_t*)0xE000ED04u = 1u << 28;
    __asm__ volatile("dsb\n\tisb" : : : "memory");
}

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portYIELD() vPortYield()
#define portYIELD_FROM_ISR(x)                                                                      \
    do {                                                                                           \
        if((x) != pdFALSE) vPortYield();                                                           \
    } while(0)
#define portEND_SWITCHING_ISR(x) portYIELD_FROM_ISR(x)
#define portGET_RUN_TIME_COUNTER_VALUE() ulPortGetRunTimeCounterValue()

#ifdef __cplusplus
}
#endif
