// Interrupt lines: one handler per line, dispatch from the vector table, time spent in handlers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZarnHalInterruptISR)(void* context);

typedef enum {
    ZarnHalInterruptIdTim1TrgComTim17 = 0,
    ZarnHalInterruptIdTim1Cc = 1,
    ZarnHalInterruptIdTim1UpTim16 = 2,
    ZarnHalInterruptIdTIM2 = 3,
    ZarnHalInterruptIdDma1Ch1 = 4,
    ZarnHalInterruptIdDma1Ch2,
    ZarnHalInterruptIdDma1Ch3,
    ZarnHalInterruptIdDma1Ch4,
    ZarnHalInterruptIdDma1Ch5,
    ZarnHalInterruptIdDma1Ch6,
    ZarnHalInterruptIdDma1Ch7,
    ZarnHalInterruptIdDma2Ch1 = 11,
    ZarnHalInterruptIdDma2Ch2,
    ZarnHalInterruptIdDma2Ch3,
    ZarnHalInterruptIdDma2Ch4,
    ZarnHalInterruptIdDma2Ch5,
    ZarnHalInterruptIdDma2Ch6,
    ZarnHalInterruptIdDma2Ch7,
    ZarnHalInterruptIdRcc = 18,
    ZarnHalInterruptIdCOMP = 19,
    ZarnHalInterruptIdRtcAlarm = 20,
    ZarnHalInterruptIdHsem = 21,
    ZarnHalInterruptIdLpTim1 = 22,
    ZarnHalInterruptIdLpTim2 = 23,
    ZarnHalInterruptIdUart1 = 24,
    ZarnHalInterruptIdLpUart1 = 25,
    ZarnHalInterruptIdMax = 26,
} ZarnHalInterruptId;

typedef enum {
    ZarnHalInterruptPriorityLowest = -3,
    ZarnHalInterruptPriorityLower = -2,
    ZarnHalInterruptPriorityLow = -1,
    ZarnHalInterruptPriorityNormal = 0,
    ZarnHalInterruptPriorityHigh = 1,
    ZarnHalInterruptPriorityHigher = 2,
    ZarnHalInterruptPriorityHighest = 3,
    ZarnHalInterruptPriorityKamiSama = 6,
} ZarnHalInterruptPriority;

void zarn_hal_interrupt_init(void);
void zarn_hal_interrupt_set_isr(ZarnHalInterruptId index, ZarnHalInterruptISR isr, void* context);
void zarn_hal_interrupt_set_isr_ex(ZarnHalInterruptId index, ZarnHalInterruptPriority priority,
    ZarnHalInterruptISR isr, void* context);
// Time spent in handlers since start, in the unit of the kernel's run-time counter (microseconds).
uint32_t zarn_hal_interrupt_get_time_in_isr_total(void);
const char* zarn_hal_interrupt_get_name(uint8_t exception_number);

// Vector-table entries of lines owned by other parts of the hardware layer (pin interrupts).
typedef void (*ZarnHalInterruptVector)(void);
void zarn_hal_interrupt_set_vector(uint8_t irq_number, ZarnHalInterruptVector vector);

#ifdef __cplusplus
}
#endif
