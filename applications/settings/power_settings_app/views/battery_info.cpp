// Battery screen drawing: the bubble's three lines follow the gauge current, the stat boxes the
// readings.
#include "battery_info.h"

#include <cinttypes>
#include <cstdio>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "applications/services/locale/locale.h"

// Draws the battery screen from a model held by the view. Callers push readings through the set
// function, which overwrites the whole model and commits it; the draw callback then paints the
// battery, the face with its bubble, and the stat boxes. The signed gauge current picks the bubble
// text, with positive meaning charging, while the boxes show their readings whatever the current
// is.
struct BatteryInfo {
    View* view;
};

namespace {

constexpr float kFullChargeVoltage = 4.2f;
// Discharge is negative, so both limits are too. The comparisons are strict: exactly -100 mA still
// counts as ordinary consumption, and exactly -5 mA as idle.
constexpr int32_t kConsumptionHighMa = -100;
constexpr int32_t kConsumptionMa = -5;
constexpr uint8_t kLowCharge = 10;

struct BubbleText {
    // Zeroed so that a line which a branch leaves unset draws as an empty string, as with the
    // texts that fill only the middle line.
    char lines[3][32] = {};
};

// Whole units and tenths of a non-negative reading.
uint32_t whole(float value) {
    // Truncates. The value must not be negative, since converting such a float to unsigned is
    // undefined.
    return uint32_t(value);
}

uint32_t tenths(float value) {
    // Further digits are dropped, not rounded: 3.78 becomes 37 and yields 7, so the reading shows
    // as 3.7.
    return uint32_t(value * 10) % 10;
}

// Fills the bubble's lines and returns the matching face. The tests run from charging through
// heavy and moderate draw to idle, and their order matters because a current below -100 mA would
// also pass the moderate test.
const Icon* face_and_text(const BatteryInfoModel* model, BubbleText& text) {
    // Amperes become whole milliamperes, cut toward zero: 0.25 A gives 250 and counts as charging,
    // while 0.0005 A gives 0 and counts as idle.
    const int32_t current = int32_t(model->gauge_current * 1000);
    if(current >= 1) {
        snprintf(text.lines[0], sizeof(text.lines[0]), "Yummy!");
        snprintf(text.lines[1], sizeof(text.lines[1]), "Charging at");
        snprintf(text.lines[2], sizeof(text.lines[2]), "%" PRIu32 ".%" PRIu32 "V   %" PRIu32 "mA",
            whole(model->vbus_voltage), tenths(model->vbus_voltage), uint32_t(current));
        return &I_FaceCharging_29x14;
    }
    if(current < kConsumptionHighMa) {
        snprintf(text.lines[0], sizeof(text.lines[0]), "Oh no!");
        snprintf(text.lines[1], sizeof(text.lines[1]), "Consumption is");
        // Negated so that a current of -150 reads as a consumption of 150.
        snprintf(text.lines[2], sizeof(text.lines[2]), "%" PRId32 " %s", -current, "mA!");
        return &I_FaceConfused_29x14;
    }
    if(current < kConsumptionMa) {
        snprintf(text.lines[0], sizeof(text.lines[0]), "Om-nom-nom!");
        snprintf(text.lines[1], sizeof(text.lines[1]), "Consumption is");
        snprintf(text.lines[2], sizeof(text.lines[2]), "%" PRId32 " %s", -current, "mA");
    } else if(model->vbus_voltage > 0) {
        // External voltage with almost no current is taken as charged; a voltage limit below 4.2 V
        // is then shown along with it.
        if(model->charge_voltage_limit < kFullChargeVoltage) {
            snprintf(text.lines[0], sizeof(text.lines[0]), "Charged!");
            snprintf(text.lines[1], sizeof(text.lines[1]), "Limited to");
            snprintf(text.lines[2], sizeof(text.lines[2]), "%" PRIu32 ".%" PRIu32 "V",
                whole(model->charge_voltage_limit), tenths(model->charge_voltage_limit));
        } else {
            snprintf(text.lines[1], sizeof(text.lines[1]), "Charged!");
        }
    } else {
        snprintf(text.lines[1], sizeof(text.lines[1]), "Napping...");
    }
    // Reached under moderate draw or when idle. Charge alone decides here, so 9% gives the
    // no-power face and 10% the normal one.
    return model->charge < kLowCharge ? &I_FaceNopower_29x14 : &I_FaceNormal_29x14;
}

void draw_bubble(Canvas* canvas, const BatteryInfoModel* model) {
    BubbleText text;
    // This call also fills the text, so it has to come before the loop that draws the lines.
    canvas_draw_icon(canvas, 16, 12, face_and_text(model, text));
    elements_bubble(canvas, 53, 0, 71, 39);
    constexpr int32_t kLineY[] = {8, 20, 32};
    canvas_set_font(canvas, FontSecondary);
    for(size_t i = 0; i < 3; i++) {
        canvas_draw_str_aligned(canvas, 92, kLineY[i], AlignCenter, AlignCenter, text.lines[i]);
    }
}

void draw_stat(Canvas* canvas, int32_t x, const Icon* icon, const char* value) {
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_frame(canvas, x - 7, 49, 30, 13);
    canvas_draw_icon(canvas, x, 42, icon);
    canvas_set_color(canvas, ColorWhite);
    // The white box cuts a gap in the frame's lower edge, where the value is then written. For x =
    // 8 the frame spans columns 1 to 30 and the gap columns 4 to 27.
    canvas_draw_box(canvas, x - 4, 58, 24, 6);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_str_aligned(canvas, x + 8, 64, AlignCenter, AlignBottom, value);
}

// Temperatures below zero keep their sign.
void format_temperature(char* out, size_t size, float celsius) {
    if(locale_get_measurement_unit() == LocaleMeasurementUnitsImperial) {
        snprintf(out, size, "%" PRId32 " F", int32_t(locale_celsius_to_fahrenheit(celsius)));
    } else {
        snprintf(out, size, "%" PRId32 " C", int32_t(celsius));
    }
}

void draw_stats(Canvas* canvas, const BatteryInfoModel* model) {
    // One buffer serves all the boxes because each value is drawn before the next is formatted.
    char value[16];
    canvas_set_font(canvas, FontSecondary);
    snprintf(value, sizeof(value), "%" PRIu32 "%%", uint32_t(model->charge));
    draw_stat(canvas, 8, &I_BatteryStat_16x16, value);
    format_temperature(value, sizeof(value), model->gauge_temperature);
    draw_stat(canvas, 40, &I_TemperatureStat_16x16, value);
    snprintf(value, sizeof(value), "%" PRIu32 ".%01" PRIu32 " V", whole(model->gauge_voltage),
        tenths(model->gauge_voltage));
    draw_stat(canvas, 72, &I_VoltageStat_16x16, value);
    snprintf(value, sizeof(value), "%d%%", int(model->health));
    draw_stat(canvas, 104, &I_HealthStat_16x16, value);
}

void battery_info_draw_callback(Canvas* canvas, void* data) {
    const auto* model = static_cast<const BatteryInfoModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_icon(canvas, 0, 5, &I_BatteryBody_52x28);
    draw_bubble(canvas, model);
    draw_stats(canvas, model);
}

} // namespace

BatteryInfo* battery_info_alloc(void) {
    auto* battery_info = new BatteryInfo{view_alloc()};
    view_allocate_model(battery_info->view, ViewModelTypeLocking, sizeof(BatteryInfoModel));
    view_set_draw_callback(battery_info->view, battery_info_draw_callback);
    return battery_info;
}

void battery_info_free(BatteryInfo* battery_info) {
    // The view goes first, as its pointer is stored in the object deleted next.
    view_free(battery_info->view);
    delete battery_info;
}

View* battery_info_get_view(BatteryInfo* battery_info) {
    return battery_info->view;
}

void battery_info_set_data(BatteryInfo* battery_info, const BatteryInfoModel* data) {
    // With a locking model, getting it and committing it form a pair, so no path may leave between
    // the two.
    auto* model = static_cast<BatteryInfoModel*>(view_get_model(battery_info->view));
    *model = *data;
    view_commit_model(battery_info->view, true);
}
