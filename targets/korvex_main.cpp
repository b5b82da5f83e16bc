// Boot path selection: normal operation, the chip's DFU loader, or recovery, chosen by the persistent
// boot mode and the keys held at power-on.
#include "korvex_main.h"

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/canvas_owner.h"
#include "assets/assets_icons.h"
#include "targets/zarn_hal/zarn_hal.h"
#include "targets/zarn_hal/zarn_hal_light.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"
#include "zarn/zarn.h"

namespace {

// Body of the InitSrv thread. It first runs once the kernel does, so zarn_hal_init and the
// korvex_init that follows it may count on a running scheduler, unlike korvex_main, which works
// before zarn_run.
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

// Runs on the bare canvas before the kernel starts. It is declared noreturn, so zarn_hal_switch at
// its end must never come back.
__attribute__((noreturn)) void dfu_path() {
    Canvas* canvas = canvas_init();
    canvas_draw_icon(canvas, 0, 14, &I_DFU_128x50);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str(canvas, 2, 8, "Update & Recovery Mode");
    canvas_draw_str(canvas, 2, 21, "DFU Started");
    canvas_commit(canvas);
    canvas_free(canvas);

    zarn_hal_deinit_early();
    zarn_hal_switch(nullptr);
}

// Factory reset of the persistent settings: Right held for the whole count wipes them, Down leaves.
void recovery_path() {
    // Counted in loop passes, not milliseconds: each pass with Right held takes one off and
    // redraws the bar.
    constexpr int32_t kCount = 136;
    Canvas* canvas = canvas_init();
    canvas_draw_icon(canvas, 0, 0, &I_Erase_pin_128x64);
    canvas_commit(canvas);

    int32_t counter = kCount;
    for(;;) {
        if(key_held(&gpio_button_down)) break;
        canvas_set_color(canvas, ColorBlack);
        canvas_draw_rframe(canvas, 59, 41, 69, 8, 2);
        // Letting go of Right blanks the inside of the frame and restarts the count, so only an
        // unbroken hold reaches zero.
        if(!key_held(&gpio_button_right)) {
            canvas_set_color(canvas, ColorWhite);
            canvas_draw_box(canvas, 60, 42, 67, 6);
            canvas_commit(canvas);
            counter = kCount;
            continue;
        }
        counter--;
        // Bar width grows from 0 to 68 pixels as the counter falls, since 9248 is 68 * 136: at
        // counter 68 it is (9248 - 4624) / 136 = 34.
        canvas_draw_box(canvas, 60, 42, size_t((9248 - 68 * counter) / kCount), 6);
        canvas_commit(canvas);
        if(counter == 0) {
            // The flag is set after the register reset, so the reset cannot wipe it.
            zarn_hal_rtc_reset_registers();
            zarn_hal_rtc_set_flag(ZarnHalRtcFlagStorageFormatInternal);
            break;
        }
    }
    canvas_free(canvas);
}

__attribute__((noreturn)) void korvex_main() {
    zarn_init();
    zarn_hal_init_early();

    ZarnThread* init_thread = zarn_thread_alloc_ex("InitSrv", 1024, init_task, NULL);
    zarn_thread_set_priority(init_thread, ZarnThreadPriorityInit);

    zarn_hal_light_sequence("RGB");
    zarn_delay_ms(100);

    const ZarnHalRtcBootMode boot_mode = zarn_hal_rtc_get_boot_mode();
    if(boot_mode == ZarnHalRtcBootModeDfu || key_held(&gpio_button_left)) {
        zarn_hal_light_sequence("rgb WB");
        // Put back to normal before leaving, or a stored DFU mode would bring each later boot here
        // again.
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
        dfu_path();
    }
    if(key_held(&gpio_button_up)) {
        zarn_hal_light_sequence("rgb WR");
        recovery_path();
        // Reached after a wipe and after Down alike; neither continues into a normal boot.
        zarn_hal_power_reset();
    }

    zarn_hal_light_sequence("rgb G");
    // Allocated early but started only here, so the DFU and recovery paths never run the init
    // task.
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
