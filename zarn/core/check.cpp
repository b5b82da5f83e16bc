// Crash and halt: capture the registers, print the report straight to the log handlers (no heap, no
// formatter, no lock), then stop the processor until reset. Also the kernel's assert hook; the C
// library's abort and assertion failure end here through the port (port/*/).
#include "check.h"

#include <FreeRTOS.h>
#include <task.h>

#include "core_hal.h"
#include "log_i.h"
#include "memmgr.h"
#include "zarn_port.h"

uint32_t __zarn_check_registers[13];
const char* __zarn_check_message;

namespace {

constexpr size_t kLinkRegister = 12;

// Set once the report has started; a fault while printing it must not start another one.
bool stopping;

__attribute__((always_inline)) inline void capture_registers(void* return_address) {
    zarn_port_capture_registers(__zarn_check_registers);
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
        const char* name = zarn_port_isr_name(&irq);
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
    if(zarn_core_hal_debugger_attached()) zarn_port_breakpoint();
    zarn_core_hal_halt();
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
