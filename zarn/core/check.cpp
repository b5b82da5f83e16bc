// Crash and halt: capture the registers, print the report straight to the log handlers (no heap, no
// formatter, no lock), then stop the processor until reset. Also the kernel's assert hook and the C
// library's abort and assertion failure, which end here on firmware threads.
#include "check.h"

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "log_i.h"
#include "memmgr.h"
#include "core_hal.h"

uint32_t __zarn_check_registers[13];
const char* __zarn_check_message;

namespace {

constexpr size_t kLinkRegister = 12;

// Set once the report has started; a fault while printing it must not start another one.
bool stopping;

// Host form of the register capture: the six argument registers stand for r0-r5 and the six
// callee-saved ones for r6-r11, low 32 bits each (the report prints 8 hex digits).
__attribute__((always_inline)) inline void capture_registers(void* return_address) {
    uint64_t registers[12] = {};
#if defined(__x86_64__)
    __asm__ volatile(
        "mov %%rdi, %0\n\tmov %%rsi, %1\n\tmov %%rdx, %2\n\tmov %%rcx, %3\n\t"
        "mov %%r8, %4\n\tmov %%r9, %5\n\tmov %%rbx, %6\n\tmov %%rbp, %7\n\t"
        "mov %%r12, %8\n\tmov %%r13, %9\n\tmov %%r14, %10\n\tmov %%r15, %11"
        : "=m"(registers[0]), "=m"(registers[1]), "=m"(registers[2]), "=m"(registers[3]),
          "=m"(registers[4]), "=m"(registers[5]), "=m"(registers[6]), "=m"(registers[7]),
          "=m"(registers[8]), "=m"(registers[9]), "=m"(registers[10]), "=m"(registers[11]));
#endif
    for(size_t i = 0; i < 12; i++) __zarn_check_registers[i] = static_cast<uint32_t>(registers[i]);
    __zarn_check_registers[kLinkRegister] =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(return_address));
}

void put(const char* text) {
    zarn_log_puts_unlocked(text);
}

void put_decimal(uint64_t value) {
    char digits[21];
    char* cursor = digits + sizeof(digits) - 1;
    *cursor = '\0';
    do {
        *--cursor = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value);
    put(cursor);
}

void put_hex(uint32_t value) {
    char digits[] = "0x00000000";
    for(int i = 9; i >= 2; i--, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 0xF];
    put(digits);
}

const char* crash_text(const char* message) {
    if(message == ZARN_CHECK_MESSAGE_FATAL) return "Fatal Error";
    if(message == ZARN_CHECK_MESSAGE_ASSERT) return "zarn_assert failed";
    if(message == ZARN_CHECK_MESSAGE_CHECK) return "zarn_check failed";
    return message;
}

// Masks interrupts; a second fault on the way down stops the process at once.
void begin_stop(const char* message) {
    portDISABLE_INTERRUPTS();
    if(stopping) __builtin_trap();
    stopping = true;
    __zarn_check_message = message;
}

void put_origin() {
    if(xPortIsInsideInterrupt()) {
        uint32_t irq = 0;
        const char* name = pcPortSimCurrentIsrName(&irq);
        put("[ISR ");
        if(name) {
            put(name);
        } else {
            put_decimal(irq);
        }
        put("] ");
    } else if(TaskHandle_t task = xTaskGetCurrentTaskHandle(); task && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        put("[");
        put(pcTaskGetName(task));
        put("] ");
    } else {
        put("[main] ");
    }
}

void put_registers() {
    for(uint64_t i = 0; i < 12; i++) {
        put("\r\n\tr");
        put_decimal(i);
        put(" : ");
        put_hex(__zarn_check_registers[i]);
    }
    put("\r\n\tlr : ");
    put_hex(__zarn_check_registers[kLinkRegister]);
}

void put_stack_watermark() {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    const uint64_t free_bytes = task ? uint64_t(uxTaskGetStackHighWaterMark(task)) * sizeof(StackType_t) : 0;
    put("\r\n\tstack watermark: ");
    put_decimal(free_bytes);
}

void put_heap() {
    put("\r\n\t     heap total: ");
    put_decimal(memmgr_get_total_heap());
    put("\r\n\t      heap free: ");
    put_decimal(memmgr_get_free_heap());
    put("\r\n\t heap watermark: ");
    put_decimal(memmgr_get_minimum_free_heap());
}

void put_core2() {
    put("\r\n\tcore2: not faulted");
}

[[noreturn]] void stop() {
    if(zarn_core_hal_debugger_attached()) {
#if defined(__x86_64__)
        __asm__ volatile("int3");
#endif
    }
    zarn_core_hal_halt();
}

// What the C library does when nobody replaced abort: end the process with SIGABRT.
[[noreturn]] void host_abort() {
    signal(SIGABRT, SIG_DFL);
    sigset_t abort_only;
    sigemptyset(&abort_only);
    sigaddset(&abort_only, SIGABRT);
    sigprocmask(SIG_UNBLOCK, &abort_only, nullptr);
    raise(SIGABRT);
    _exit(127);
}

} // namespace

void zarn_crash_implementation(const char* message) {
    capture_registers(__builtin_return_address(0));
    begin_stop(message);

    put("\r\n\e[0;31m[CRASH]");
    put_origin();
    put(crash_text(message));
    put_registers();
    if(!xPortIsInsideInterrupt()) put_stack_watermark();
    put_heap();
    put_core2();
    put("\r\nSystem halted. Connect debugger for more info\r\n");
    put("\e[0m\r\n");
    zarn_core_hal_debug_enable();
    stop();
}

void zarn_halt_implementation(const char* message) {
    capture_registers(__builtin_return_address(0));
    begin_stop(message);

    put("\r\n\e[0;31m[HALT]");
    put_origin();
    put(message ? message : "System halt requested.");
    put("\r\nSystem halted. Bye-bye!\r\n");
    put("\e[0m\r\n");
    stop();
}

// Weak, so that tests of the kernel alone can bring their own hook.
extern "C" __attribute__((weak)) void vApplicationAssertHook(const char* file, int line) {
    zarn_crash("FreeRTOS Assert");
}

extern "C" void abort(void) noexcept {
    if(xPortSimIsFirmwareContext()) zarn_crash("AbortHandler");
    host_abort();
}

extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept {
    if(xPortSimIsFirmwareContext()) zarn_crash(assertion);
    fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, function,
        assertion);
    host_abort();
}
