// The battery slot of the status bar: outline, charge bar, the mark of a limited charge voltage, the
// lightning while charging, or a dash when the gauge does not answer.
#include "power_i.h"

#include "assets/assets_icons.h"
#include "zarn/core/check.h"

namespace {

// Draws the battery slot from a small copy of the service's state. The copy is taken under
// info_mutex, so charge, limit and charging state belong together and the lock is not held while
// drawing. The layers go on in order: outline, bar, limit dots, lightning.
constexpr float kFullChargeVoltage = 4.2f;

struct BatteryLook {
    bool gauge_is_ok;
    bool charging;
    bool limited;
    uint8_t charge;
};

BatteryLook battery_look(Power* power) {
    zarn_check(zarn_mutex_acquire(power->info_mutex, ZarnWaitForever) == ZarnStatusOk);
    const BatteryLook look = {
        power->info.gauge_is_ok,
        power->state == PowerStateCharging,
        power->info.voltage_battery_charge_limit < kFullChargeVoltage,
        power->info.charge,
    };
    zarn_check(zarn_mutex_release(power->info_mutex) == ZarnStatusOk);
    return look;
}

} // namespace

void power_draw_battery_callback(Canvas* canvas, void* context) {
    const BatteryLook look = battery_look(static_cast<Power*>(context));
    canvas_draw_icon(canvas, 0, 0, &I_Battery_26x8);
    if(!look.gauge_is_ok) {
        canvas_draw_box(canvas, 8, 3, 8, 2);
        return;
    }
    // Rounds up at one pixel per 5 %: 1 % gives 1 pixel, 50 % gives 10 and 100 % gives 20.
    const int32_t bar_width = (int32_t(look.charge) + 4) / 5;
    canvas_draw_box(canvas, 2, 2, size_t(bar_width), 4);
    if(look.limited) {
        canvas_invert_color(canvas);
        // The row alternates between 3 and 4, a zigzag in inverted colour inside the bar.
        for(int32_t x = 3; x < 2 + bar_width; x++) canvas_draw_dot(canvas, x, 3 + ((x - 3) & 1));
        canvas_invert_color(canvas);
    }
    if(look.charging) {
        canvas_set_bitmap_mode(canvas, true);
        canvas_set_color(canvas, ColorWhite);
        // The white mask goes first so that the black lightning stands out against the bar.
        canvas_draw_icon(canvas, 8, -1, &I_Charging_lightning_mask_9x10);
        canvas_set_color(canvas, ColorBlack);
        canvas_draw_icon(canvas, 8, -1, &I_Charging_lightning_9x10);
        canvas_set_bitmap_mode(canvas, false);
    }
}
