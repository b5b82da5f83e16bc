// Cortex-M4F port of the core: the processor-facing calls the crash path and the critical sections
// make, answered from the core's registers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// r0-r11 of the failing code for the crash report.
__attribute__((always_inline)) static inline void zarn_port_capture_registers(uint32_t registers[12]) {
    __asm__ volatile(
        "str r0, [%0, #0]\n\tstr r1, [%0, #4]\n\tstr r2, [%0, #8]\n\tstr r3, [%0, #12]\n\t"
        "str r4, [%0, #16]\n\tstr r5, [%0, #20]\n\tstr r6, [%0, #24]\n\tstr r7, [%0, #28]\n\t"
        "str r8, [%0, #32]\n\tstr r9, [%0, #36]\n\tstr r10, [%0, #40]\n\tstr r11, [%0, #44]"
        :
        : "r"(registers)
        : "memory");
}

// Stops in an attached debugger.
static inline void zarn_port_breakpoint(void) {
    __asm__ volatile("bkpt #0");
}

// PRIMASK set (interrupts off) or BASEPRI raised (interrupts up to the kernel's level off).
static inline bool zarn_port_interrupts_masked(void) {
    uint32_t primask;
    uint32_t basepri;
    __asm__ volatile("mrs %0, primask" : "=r"(primask));
    __asm__ volatile("mrs %0, basepri" : "=r"(basepri));
    return (primask & 1u) != 0 || basepri != 0;
}

// Handlers have no names on the chip: NULL, with the vector's IRQ number in *irq.
static inline const char* zarn_port_isr_name(uint32_t* irq) {
    uint32_t ipsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ipsr));
    if(irq) *irq = ipsr >= 16 ? ipsr - 16 : ipsr;
    return (const char*)0;
}
