// Host port of the core: the processor-facing calls the crash path and the critical sections make,
// answered by the host kernel port and x86-64 registers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <FreeRTOS.h>
#include <port_sim.h>

// r0-r11 of the failing code for the crash report: the six argument registers stand for r0-r5 and
// the six callee-saved ones for r6-r11, low 32 bits each.
__attribute__((always_inline)) static inline void zarn_port_capture_registers(uint32_t registers[12]) {
    uint64_t wide[12] = {};
#if defined(__x86_64__)
    __asm__ volatile(
        "mov %%rdi, %0\n\tmov %%rsi, %1\n\tmov %%rdx, %2\n\tmov %%rcx, %3\n\t"
        "mov %%r8, %4\n\tmov %%r9, %5\n\tmov %%rbx, %6\n\tmov %%rbp, %7\n\t"
        "mov %%r12, %8\n\tmov %%r13, %9\n\tmov %%r14, %10\n\tmov %%r15, %11"
        : "=m"(wide[0]), "=m"(wide[1]), "=m"(wide[2]), "=m"(wide[3]), "=m"(wide[4]), "=m"(wide[5]),
          "=m"(wide[6]), "=m"(wide[7]), "=m"(wide[8]), "=m"(wide[9]), "=m"(wide[10]), "=m"(wide[11]));
#endif
    for(int i = 0; i < 12; i++) registers[i] = (uint32_t)wide[i];
}

// Stops in an attached debugger.
static inline void zarn_port_breakpoint(void) {
#if defined(__x86_64__)
    __asm__ volatile("int3");
#endif
}

// The calling code holds the full interrupt mask.
static inline bool zarn_port_interrupts_masked(void) {
    return xPortSimInterruptsMasked() != pdFALSE;
}

// The running interrupt handler's name, or NULL with its number in *irq.
static inline const char* zarn_port_isr_name(uint32_t* irq) {
    return pcPortSimCurrentIsrName(irq);
}
