// Power: the insomnia counter, the kernel's idle hook and reset.
#include "zarn_hal_power.h"

#include "chip_port.h"
#include "zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"

namespace {
uint8_t insomnia; // changed only inside critical sections
}

void zarn_hal_power_insomnia_enter(void) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    zarn_check(insomnia < UINT8_MAX);
    insomnia++;
    zarn_critical_exit(critical);
}

void zarn_hal_power_insomnia_exit(void) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    zarn_check(insomnia > 0);
    insomnia--;
    zarn_critical_exit(critical);
}

bool zarn_hal_power_sleep_available(void) {
    return insomnia == 0;
}

void zarn_hal_power_sleep(void) {
    chip::port().wait_for_interrupt();
}

void zarn_hal_power_reset(void) {
    chip::port().system_reset();
    __builtin_unreachable();
}

// The kernel's idle task: sleep until the next interrupt or tick.
extern "C" void vApplicationIdleHook(void) {
    zarn_hal_power_sleep();
}

void zarn_hal_power_enable_external_3_3v(void) {
    zarn_hal_gpio_write(&gpio_periph_power, true);
}

void zarn_hal_power_disable_external_3_3v(void) {
    zarn_hal_gpio_write(&gpio_periph_power, false);
}
