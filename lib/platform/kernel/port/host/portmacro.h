// Host port of the kernel: one global lock stands for "this core runs nothing else" (see
// port_sim.h for the simulator's own extensions).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Maps the port names the kernel's code uses onto functions of the host build, so callers never
// name a host function themselves. A mask taken through the FROM_ISR set macro returns a value
// that must go back into the matching clear macro. The run-time counter reads microseconds since
// the scheduler start, and 0 before it.
void vPortEnterCritical(void);
void vPortExitCritical(void);
void vPortDisableInterrupts(void);
void vPortEnableInterrupts(void);
uint32_t ulPortSetInterruptMaskFromISR(void);
void vPortClearInterruptMaskFromISR(uint32_t ulMask);
void vPortYield(void);
BaseType_t xPortIsInsideInterrupt(void);
uint32_t ulPortSimRunTimeCounter(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portDISABLE_INTERRUPTS() vPortDisableInterrupts()
#define portENABLE_INTERRUPTS() vPortEnableInterrupts()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortSetInterruptMaskFromISR()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortClearInterruptMaskFromISR(x)
#define portYIELD() vPortYield()
// The do/while wrapper makes the macro a single statement, so it stays correct in an unbraced
// if/else.
#define portYIELD_FROM_ISR(x)                                                                      \
    do {                                                                                           \
        if((x) != pdFALSE) vPortYield();                                                           \
    } while(0)
#define portEND_SWITCHING_ISR(x) portYIELD_FROM_ISR(x)
#define portGET_RUN_TIME_COUNTER_VALUE() ulPortSimRunTimeCounter()

#ifdef __cplusplus
}
#endif
