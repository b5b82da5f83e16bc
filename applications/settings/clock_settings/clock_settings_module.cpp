// Clock & Alarm screen: drawing the boxes, the editing keys and the clock and alarm writes.
#include "clock_settings_module.h"

#include <cstdio>
#include <initializer_list>

#include "applications/services/gui/canvas.h"
#include "clock_settings_edit.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/event_loop_timer.h"

struct ClockSettingsModule {
    ZarnEventLoopTimer* timer;
    View* view;
};

namespace {

constexpr uint32_t kRefreshMs = 1000;

typedef enum {
    EditStateNone = 0,
    EditStateActive = 1,
    EditStateActiveEditing = 2,
} EditState;

struct Box {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
};

// Boxes by row and column; the alarm's third box is its On/Off switch.
constexpr Box kBoxes[ClockSettingsRowCount][CLOCK_SETTINGS_COLUMN_COUNT] = {
    {{32, 4, 28, 20}, {66, 4, 28, 20}, {100, 4, 28, 20}},
    {{44, 30, 17, 12}, {71, 30, 17, 12}, {98, 30, 30, 12}},
    {{58, 48, 17, 12}, {81, 48, 17, 12}, {106, 48, 22, 12}},
};

EditState box_state(const ClockSettingsModuleViewModel* model, uint8_t row, uint8_t column) {
    if(model->row != row || model->column != column) return EditStateNone;
    return model->editing ? EditStateActiveEditing : EditStateActive;
}

// A small arrow, its tip at (x, tip_y), pointing up (`up`) or down.
void draw_arrow(Canvas* canvas, int32_t x, int32_t tip_y, bool up) {
    for(int32_t i = 0; i < 3; i++) {
        const int32_t y = up ? tip_y + i : tip_y - i;
        canvas_draw_line(canvas, x - i, y, x + i, y);
    }
}

void draw_box(Canvas* canvas, const Box& box, const char* text, EditState state) {
    if(state == EditStateNone) {
        canvas_draw_frame(canvas, box.x, box.y, box.width, box.height);
        canvas_draw_str_aligned(
            canvas, box.x + box.width / 2, box.y + box.height / 2, AlignCenter, AlignCenter, text);
        return;
    }
    canvas_draw_box(canvas, box.x, box.y, box.width, box.height);
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_str_aligned(canvas, box.x + box.width / 2, box.y + box.height / 2, AlignCenter, AlignCenter, text);
    canvas_set_color(canvas, ColorBlack);
    if(state == EditStateActiveEditing) {
        const int32_t middle = box.x + box.width / 2;
        draw_arrow(canvas, middle, box.y - 3, true);
        draw_arrow(canvas, middle, box.y + box.height + 2, false);
    }
}

void draw_square(Canvas* canvas, int32_t x, int32_t y) {
    canvas_draw_box(canvas, x, y, 2, 2);
}

void draw_row(Canvas* canvas, const ClockSettingsModuleViewModel* model, uint8_t row, const char* const texts[3]) {
    for(uint8_t column = 0; column < CLOCK_SETTINGS_COLUMN_COUNT; column++) {
        draw_box(canvas, kBoxes[row][column], texts[column], box_state(model, row, column));
    }
}

void number(char* text, size_t size, unsigned value, bool four_digits) {
    snprintf(text, size, four_digits ? "%04u" : "%02u", value);
}

void module_draw_callback(Canvas* canvas, void* model) {
    clock_settings_module_draw(canvas, static_cast<const ClockSettingsModuleViewModel*>(model));
}

void read_clock(ClockSettingsModuleViewModel* model) {
    zarn_hal_rtc_get_datetime(&model->current);
}

void timer_callback(void* context) {
    auto* module = static_cast<ClockSettingsModule*>(context);
    auto* model = static_cast<ClockSettingsModuleViewModel*>(view_get_model(module->view));
    read_clock(model);
    view_commit_model(module->view, true);
}

void enter_callback(void* context) {
    auto* module = static_cast<ClockSettingsModule*>(context);
    auto* model = static_cast<ClockSettingsModuleViewModel*>(view_get_model(module->view));
    read_clock(model);
    model->alarm_enabled = zarn_hal_rtc_get_alarm(&model->alarm);
    view_commit_model(module->view, true);
    zarn_event_loop_timer_start(module->timer, kRefreshMs);
}

void exit_callback(void* context) {
    auto* module = static_cast<ClockSettingsModule*>(context);
    zarn_event_loop_timer_stop(module->timer);
}

// Editing ends: the alarm row is written (its seconds cleared, so it rings on the minute) and read
// back; the time and date rows write the clock and the refresh goes on.
void finish_editing(ClockSettingsModule* module, ClockSettingsModuleViewModel* model) {
    model->editing = false;
    if(model->row == ClockSettingsRowAlarm) {
        model->alarm.second = 0;
        zarn_hal_rtc_set_alarm(nullptr, false);
        zarn_hal_rtc_set_alarm(&model->alarm, model->alarm_enabled);
        model->alarm_enabled = zarn_hal_rtc_get_alarm(&model->alarm);
    } else {
        zarn_hal_rtc_set_datetime(&model->current);
        zarn_event_loop_timer_start(module->timer, kRefreshMs);
    }
}

void step_selection(uint8_t* value, uint8_t count, bool up) {
    if(up && *value + 1 < count) (*value)++;
    if(!up && *value > 0) (*value)--;
}

bool input_callback(InputEvent* event, void* context) {
    auto* module = static_cast<ClockSettingsModule*>(context);
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    auto* model = static_cast<ClockSettingsModuleViewModel*>(view_get_model(module->view));
    bool consumed = true;
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        if(model->editing) {
            clock_settings_edit_step(&model->current, &model->alarm, &model->alarm_enabled, model->row,
                model->column, event->key == InputKeyUp);
        } else {
            step_selection(&model->row, ClockSettingsRowCount, event->key == InputKeyDown);
        }
        break;
    case InputKeyLeft:
    case InputKeyRight:
        step_selection(&model->column, CLOCK_SETTINGS_COLUMN_COUNT, event->key == InputKeyRight);
        break;
    case InputKeyOk:
        if(model->editing) {
            finish_editing(module, model);
        } else {
            model->editing = true;
            if(model->row != ClockSettingsRowAlarm) zarn_event_loop_timer_stop(module->timer);
        }
        break;
    case InputKeyBack:
        if(model->editing) {
            finish_editing(module, model);
        } else {
            consumed = false;
        }
        break;
    default:
        consumed = false;
        break;
    }
    view_commit_model(module->view, consumed);
    return consumed;
}

} // namespace

void clock_settings_module_draw(Canvas* canvas, const ClockSettingsModuleViewModel* model) {
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);

    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str(canvas, 0, 19, "Time");
    canvas_draw_str(canvas, 0, 39, "Date");
    canvas_draw_str(canvas, 0, 57, "Alarm");

    char time[3][8];
    number(time[0], sizeof(time[0]), model->current.hour, false);
    number(time[1], sizeof(time[1]), model->current.minute, false);
    number(time[2], sizeof(time[2]), model->current.second, false);
    const char* const time_texts[] = {time[0], time[1], time[2]};
    canvas_set_font(canvas, FontBigNumbers);
    draw_row(canvas, model, ClockSettingsRowTime, time_texts);
    for(int32_t x : {62, 96}) {
        draw_square(canvas, x, 11);
        draw_square(canvas, x, 17);
    }

    char date[3][8];
    number(date[0], sizeof(date[0]), model->current.day, false);
    number(date[1], sizeof(date[1]), model->current.month, false);
    number(date[2], sizeof(date[2]), model->current.year, true);
    const char* const date_texts[] = {date[0], date[1], date[2]};
    canvas_set_font(canvas, FontPrimary);
    draw_row(canvas, model, ClockSettingsRowDate, date_texts);
    draw_square(canvas, 65, 38);
    draw_square(canvas, 92, 38);

    char alarm[2][8];
    number(alarm[0], sizeof(alarm[0]), model->alarm.hour, false);
    number(alarm[1], sizeof(alarm[1]), model->alarm.minute, false);
    const char* const alarm_texts[] = {alarm[0], alarm[1], model->alarm_enabled ? "On" : "Off"};
    draw_row(canvas, model, ClockSettingsRowAlarm, alarm_texts);
    draw_square(canvas, 77, 52);
    draw_square(canvas, 77, 56);
}

ClockSettingsModule* clock_settings_module_alloc(ZarnEventLoop* event_loop) {
    zarn_check(event_loop);
    auto* module = new ClockSettingsModule{};
    module->view = view_alloc();
    view_allocate_model(module->view, ViewModelTypeLocking, sizeof(ClockSettingsModuleViewModel));
    view_set_context(module->view, module);
    view_set_draw_callback(module->view, module_draw_callback);
    view_set_input_callback(module->view, input_callback);
    view_set_enter_callback(module->view, enter_callback);
    view_set_exit_callback(module->view, exit_callback);
    module->timer = zarn_event_loop_timer_alloc(event_loop, timer_callback, ZarnTimerTypePeriodic, module);
    return module;
}

void clock_settings_module_free(ClockSettingsModule* module) {
    zarn_check(module);
    zarn_event_loop_timer_free(module->timer);
    view_free(module->view);
    delete module;
}

View* clock_settings_module_get_view(ClockSettingsModule* module) {
    zarn_check(module);
    return module->view;
}
