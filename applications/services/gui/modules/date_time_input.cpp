// Date and time input: moving between editable fields, stepping a field within its limits (the day
// kept within its month), and the blocks drawn for the locale's time format.
#include "date_time_input.h"

#include <algorithm>
#include <cstdio>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "module_model.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"

// Shows a date row and a time row, lets one field at a time be selected and stepped, and writes
// each step straight into the caller's DateTime. A key enters through the input callback, which
// takes the model, lets handle_key act on it and copies out the callbacks, then reports the
// outcome once the model is released. Drawing reads the same model, so the selection, edit mode
// and editable flags decide both how a block looks and what a key may do. Until a DateTime is set,
// the screen stays blank and keys pass through.
struct DateTimeInput {
    View* view;
};

namespace {

// The look of one block, worked out by field_state at each draw and not stored. None is an
// editable field that is not selected; Disabled wins even over the selection.
typedef enum {
    EditStateNone = 0,
    EditStateActive = 1,
    EditStateActiveEditing = 2,
    EditStateDisabled = 3,
} EditState;

// Year stepping stops at these limits instead of wrapping, so 2099 stepped up stays 2099. A year
// from outside the range jumps to the nearest limit at its first step: 1970 stepped up gives 1980.
constexpr uint16_t kYearMin = 1980;
constexpr uint16_t kYearMax = 2099;
constexpr uint8_t kColumns = 3;

struct Editable {
    bool year = true;
    bool month = true;
    bool day = true;
    bool hour = true;
    bool minute = true;
    bool second = true;
};

// The DateTime is borrowed from the caller and read at each draw, so it must stay alive while the
// view is in use. Row 0 is the date and row 1 the time; column runs from 0 to 2.
struct DateTimeInputModel {
    DateTime* datetime = nullptr;
    uint8_t row = 0;
    uint8_t column = 0;
    bool editing = false;
    Editable editable;
    DateTimeChangedCallback changed_callback = nullptr;
    DateTimeDoneCallback done_callback = nullptr;
    void* callback_context = nullptr;
};

using Model = ModelScope<DateTimeInputModel>;

// Row must be 0 or 1 and column below kColumns, since they index the table directly.
bool field_editable(const DateTimeInputModel& model, uint8_t row, uint8_t column) {
    const Editable& e = model.editable;
    const bool fields[2][kColumns] = {{e.year, e.month, e.day}, {e.hour, e.minute, e.second}};
    return fields[row][column];
}

EditState field_state(const DateTimeInputModel& model, uint8_t row, uint8_t column) {
    if(!field_editable(model, row, column)) return EditStateDisabled;
    if(row != model.row || column != model.column) return EditStateNone;
    return model.editing ? EditStateActiveEditing : EditStateActive;
}

// Pulls the day back into a month that has become shorter: 31 January stepped to February becomes
// 28, or 29 in a leap year.
void clamp_day(DateTime& datetime) {
    const uint8_t days = datetime_get_days_per_month(datetime_is_leap_year(datetime.year), datetime.month);
    datetime.day = std::clamp<uint8_t>(datetime.day, 1, days);
}

// Date fields stop at their limits, while time fields wrap without carrying into their neighbour.
// The case number is row * 3 + column, so the minute, at row 1 and column 1, is case 4.
void step_field(DateTimeInputModel& model, int step) {
    DateTime& dt = *model.datetime;
    switch(model.row * kColumns + model.column) {
    case 0:
        dt.year = uint16_t(std::clamp<int>(dt.year + step, kYearMin, kYearMax));
        break;
    case 1:
        dt.month = uint8_t(std::clamp<int>(dt.month + step, 1, 12));
        break;
    case 2: {
        const int days = datetime_get_days_per_month(datetime_is_leap_year(dt.year), dt.month);
        dt.day = uint8_t(std::clamp<int>(dt.day + step, 1, days));
        break;
    }
    case 3:
        // Adding 24 first keeps the left side of % from going negative: hour 0 stepped down is (0
        // + 24 - 1) % 24 = 23, and 23 stepped up is 48 % 24 = 0. Minutes and seconds do the same
        // with 60.
        dt.hour = uint8_t((dt.hour + 24 + step) % 24);
        break;
    case 4:
        dt.minute = uint8_t((dt.minute + 60 + step) % 60);
        break;
    case 5:
        dt.second = uint8_t((dt.second + 60 + step) % 60);
        break;
    }
    // A year step can shorten the month too: 29 February 2024 moved to 2025 has to become the
    // 28th.
    if(model.row == 0) clamp_day(dt);
}

// The nearest editable column from the selection in direction `step`; the selection when none is.
void move_column(DateTimeInputModel& model, int step) {
    // Locked fields are skipped, so with the month locked, Right from the year lands on the day.
    // The search ends at the edge of the row and does not wrap.
    for(int column = model.column + step; column >= 0 && column < kColumns; column += step) {
        if(field_editable(model, model.row, uint8_t(column))) {
            model.column = uint8_t(column);
            return;
        }
    }
}

// Walks the six fields in reading order; index 4 gives row 1, column 1. If no field is editable
// the old selection stays, and it is then drawn as disabled and refused by Ok.
void select_first_editable(DateTimeInputModel& model) {
    for(uint8_t index = 0; index < 2 * kColumns; index++) {
        if(field_editable(model, index / kColumns, index % kColumns)) {
            model.row = index / kColumns;
            model.column = index % kColumns;
            return;
        }
    }
}

// A disabled field gets its text without a frame. A selected one is filled and leaves the colour
// white for text on top of it, so callers set black again afterwards. A null text draws the block
// alone, for a caller that places its own.
void draw_block(Canvas* canvas, int32_t x, int32_t y, size_t width, EditState state, const char* text) {
    canvas_set_color(canvas, ColorBlack);
    if(state == EditStateNone) {
        canvas_draw_rframe(canvas, x, y, width, 20, 1);
    } else if(state == EditStateActive || state == EditStateActiveEditing) {
        canvas_draw_rbox(canvas, x, y, width, 20, 1);
        if(state == EditStateActiveEditing) {
            canvas_draw_icon(canvas, x + int32_t(width) / 2 - 2, y - 4, &I_SmallArrowUp_3x5);
            canvas_draw_icon(canvas, x + int32_t(width) / 2 - 2, y + 21, &I_SmallArrowDown_3x5);
        }
        canvas_set_color(canvas, ColorWhite);
    }
    if(text) {
        canvas_set_font(canvas, FontBigNumbers);
        canvas_draw_str_aligned(canvas, x + int32_t(width) / 2, y + 10, AlignCenter, AlignCenter, text);
    }
}

void draw_number(Canvas* canvas, const DateTimeInputModel& model, uint8_t row, uint8_t column, int32_t x,
    int32_t y, size_t width, unsigned value, const char* format) {
    char text[8];
    snprintf(text, sizeof(text), format, value);
    draw_block(canvas, x, y, width, field_state(model, row, column), text);
    canvas_set_color(canvas, ColorBlack);
}

// The digits share their block with AM or PM, so they are placed here and not by draw_block. The
// block is 50 wide from x 8 and ends at 58, just as the 24-hour block does with 28 from x 30.
void draw_hour_12h(Canvas* canvas, const DateTimeInputModel& model) {
    const unsigned hour = model.datetime->hour;
    draw_block(canvas, 8, 40, 50, field_state(model, 1, 0), nullptr);
    char text[8];
    // Hours 0 and 12 both show as 12, and 13 shows as 01. The stored hour stays in 24-hour form.
    snprintf(text, sizeof(text), "%02u", hour % 12 == 0 ? 12U : hour % 12);
    canvas_set_font(canvas, FontBigNumbers);
    canvas_draw_str_aligned(canvas, 23, 50, AlignCenter, AlignCenter, text);
    canvas_set_font(canvas, FontPrimary);
    if(hour < 12) {
        canvas_draw_str_aligned(canvas, 45, 53, AlignCenter, AlignCenter, "AM");
    } else {
        canvas_draw_str_aligned(canvas, 46, 53, AlignCenter, AlignCenter, "PM");
    }
    canvas_set_color(canvas, ColorBlack);
}

void date_time_input_draw_callback(Canvas* canvas, void* data) {
    DateTimeInputModel* model = static_cast<DateTimeInputModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    if(!model->datetime) return;
    const DateTime& dt = *model->datetime;
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str(canvas, 0, 7, "     Y   Y   Y   Y        M   M      D    D");
    // Read at each draw, so a changed locale setting shows the next time the view is drawn.
    const bool twelve_hours = zarn_hal_rtc_get_locale_timeformat() == ZarnHalRtcLocaleTimeFormat12h;
    canvas_draw_str(canvas, 0, 38,
        twelve_hours ? "       H   H                  M   M      S    S"
                     : "                 H    H       M   M      S    S");
    draw_number(canvas, *model, 0, 0, 2, 9, 56, dt.year, "%04u");
    draw_number(canvas, *model, 0, 1, 64, 9, 28, dt.month, "%02u");
    draw_number(canvas, *model, 0, 2, 98, 9, 28, dt.day, "%02u");
    canvas_draw_box(canvas, 59, 19, 4, 2);
    canvas_draw_box(canvas, 93, 19, 4, 2);
    if(twelve_hours) {
        draw_hour_12h(canvas, *model);
    } else {
        draw_number(canvas, *model, 1, 0, 30, 40, 28, dt.hour, "%02u");
    }
    draw_number(canvas, *model, 1, 1, 64, 40, 28, dt.minute, "%02u");
    draw_number(canvas, *model, 1, 2, 98, 40, 28, dt.second, "%02u");
    for(int32_t x : {60, 94}) {
        canvas_draw_box(canvas, x, 47, 2, 2);
        canvas_draw_box(canvas, x, 53, 2, 2);
    }
}

// Carries what a key did out of the model scope, so that the callbacks can run after it closes.
struct Outcome {
    bool changed = false;
    bool done = false;
};

// While editing, Up and Down step the value, and Left and Right change field with editing still
// on. Outside editing the arrows only move the selection. Back first leaves editing and needs a
// second press to finish.
Outcome handle_key(DateTimeInputModel& model, InputKey key) {
    Outcome outcome;
    if(model.editing) {
        switch(key) {
        case InputKeyUp:
        case InputKeyDown:
            step_field(model, key == InputKeyUp ? 1 : -1);
            // Set for each step, even where a limit left the value as it was.
            outcome.changed = true;
            break;
        case InputKeyLeft:
        case InputKeyRight:
            move_column(model, key == InputKeyRight ? 1 : -1);
            break;
        case InputKeyOk:
        case InputKeyBack:
            model.editing = false;
            break;
        default:
            break;
        }
        return outcome;
    }
    switch(key) {
    case InputKeyUp:
    case InputKeyDown: {
        const uint8_t other = model.row ? 0 : 1;
        // Up works only from the time row and Down only from the date row. The column is kept, and
        // the move is refused if the field there is locked.
        const bool moves = key == InputKeyUp ? model.row == 1 : model.row == 0;
        if(moves && field_editable(model, other, model.column)) model.row = other;
        break;
    }
    case InputKeyLeft:
    case InputKeyRight:
        move_column(model, key == InputKeyRight ? 1 : -1);
        break;
    case InputKeyOk:
        // The selection can rest on a locked field when none is editable, so Ok has to check.
        if(field_editable(model, model.row, model.column)) model.editing = true;
        break;
    case InputKeyBack:
        outcome.done = true;
        break;
    default:
        break;
    }
    return outcome;
}

bool date_time_input_input_callback(InputEvent* event, void* context) {
    DateTimeInput* input = static_cast<DateTimeInput*>(context);
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    Outcome outcome;
    DateTimeChangedCallback changed_callback;
    DateTimeDoneCallback done_callback;
    void* callback_context;
    DateTime* datetime;
    {
        // The scope closes before the callbacks are called, so they can use this module's setters,
        // which take the model themselves.
        Model model(input->view, true);
        if(!model->datetime) return false;
        outcome = handle_key(*model, event->key);
        changed_callback = model->changed_callback;
        done_callback = model->done_callback;
        callback_context = model->callback_context;
        datetime = model->datetime;
    }
    if(outcome.changed && changed_callback) changed_callback(callback_context);
    if(outcome.done) {
        // With nobody to tell, Back is left unconsumed.
        if(!done_callback) return false;
        done_callback(callback_context, datetime);
    }
    return true;
}

} // namespace

DateTimeInput* date_time_input_alloc(void) {
    DateTimeInput* input = new DateTimeInput{};
    input->view = view_alloc();
    view_set_context(input->view, input);
    module_model_create<DateTimeInputModel>(input->view);
    view_set_draw_callback(input->view, date_time_input_draw_callback);
    view_set_input_callback(input->view, date_time_input_input_callback);
    return input;
}

void date_time_input_free(DateTimeInput* date_time_input) {
    zarn_check(date_time_input);
    // The model is reached through the view, so it has to go before the view does.
    module_model_destroy<DateTimeInputModel>(date_time_input->view);
    view_free(date_time_input->view);
    delete date_time_input;
}

View* date_time_input_get_view(DateTimeInput* date_time_input) {
    zarn_check(date_time_input);
    return date_time_input->view;
}

// Keeps the selection but ends editing, so the first key cannot step a value in the new DateTime
// by surprise.
void date_time_input_set_result_callback(DateTimeInput* date_time_input, DateTimeChangedCallback changed_callback,
    DateTimeDoneCallback done_callback, void* callback_context, DateTime* datetime) {
    zarn_check(date_time_input);
    zarn_check(datetime);
    Model model(date_time_input->view, true);
    model->changed_callback = changed_callback;
    model->done_callback = done_callback;
    model->callback_context = callback_context;
    model->datetime = datetime;
    model->editing = false;
}

void date_time_input_set_editable_fields(
    DateTimeInput* date_time_input, bool year, bool month, bool day, bool hour, bool minute, bool second) {
    zarn_check(date_time_input);
    Model model(date_time_input->view, true);
    model->editable = {year, month, day, hour, minute, second};
    // The field being edited may just have been locked, and step_field does not check for that.
    model->editing = false;
    select_first_editable(*model);
}
