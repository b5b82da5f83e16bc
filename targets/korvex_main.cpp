// Boot path selection: normal operation, the chip's DFU loader, or recovery, chosen by the persistent
// boot mode and the keys held at power-on.
#include "korvex_main.h"

#include "targets/zarn_hal/zarn_hal.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"
#include "zarn/zarn.h"

namespace {

int32_t init_task(void* context) {
    (void)context;
    zarn_hal_init();
    korvex_init();
    zarn_background();
    return 0;
}

// Keys read low while pressed.
bool key_held(const GpioPin* key) {
    return !zarn_hal_gpio_read(key);
}

__attribute__((noreturn)) void dfu_path() {
    zarn_hal_deinit_early();
    zarn_hal_switch(nullptr);
}

__attribute__((noreturn)) void korvex_main() {
    zarn_init();
    zarn_hal_init_early();

    ZarnThread* init_thread = zarn_thread_alloc_ex("InitSrv", 1024, init_task, NULL);
    zarn_thread_set_priority(init_thread, ZarnThreadPriorityInit);

    zarn_delay_ms(100);

    const ZarnHalRtcBootMode boot_mode = zarn_hal_rtc_get_boot_mode();
    if(boot_mode == ZarnHalRtcBootModeDfu || key_held(&gpio_button_left)) {
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
        dfu_path();
    }

    zarn_thread_start(init_thread);
    zarn_run();
    zarn_crash("Kernel is Dead");
}

} // namespace

void SystemInit(void) {
}

void Reset_Handler(void) {
    SystemInit();
    korvex_main();
}
