// Debug port: kept alive in sleep while enabled; the debugger flag comes from the chip.
#include "zarn_hal_debug.h"

#include "chip_port.h"

void zarn_hal_debug_enable(void) {
    chip::port().debug_port(true);
}

void zarn_hal_debug_disable(void) {
    chip::port().debug_port(false);
}

bool zarn_hal_debug_is_gdb_session_active(void) {
    return chip::port().debugger_attached();
}

void zarn_hal_debug_breakpoint(void) {
#if defined(__arm__)
    __asm volatile("bkpt 0");
#elif defined(__x86_64__)
    __asm volatile("int3");
#endif
}
