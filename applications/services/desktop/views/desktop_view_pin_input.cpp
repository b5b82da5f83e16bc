// PIN entry view: boxes, stars or arrows, the pointer under the next box, labels and the centre
// button.
#include "desktop_view_pin_input.h"

#include <string>

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/module_model.h"
#include "assets/assets_icons.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Collects a PIN from the arrow keys and draws it as a row of boxes with labels and a centre
// button. The struct holds the view, the timer and the owner's callbacks, while the state to be
// drawn lives in the model, which input and the setters reach through a Model scope. Entering the
// view arms the no-input timer, each key event restarts it and leaving stops it. Input updates the
// model first and runs the done or back callback afterwards; callbacks left unset are skipped.
struct DesktopViewPinInput {
    View* view;
    DesktopViewPinInputCallback back_callback;
    DesktopViewPinInputCallback timeout_callback;
    DesktopViewPinInputDoneCallback done_callback;
    void* context;
    ZarnTimer* timer;
};

namespace {

constexpr uint32_t kNoInputTimeoutMs = 15000;
constexpr size_t kBoxSize = 13;
// One less than kBoxSize, so neighbouring boxes share a border column: four boxes span 4 * 12 + 1
// = 49 pixels.
constexpr int32_t kBoxPitch = 12;
constexpr uint8_t kMinBoxes = 4;

struct Label {
    std::string text;
    uint8_t x = 0;
    uint8_t y = 0;
};

// pin.length alone tells how many entries of pin.data count; drawing and typing both go by it.
struct DesktopViewPinInputModel {
    DesktopPinCode pin = {};
    bool pin_hidden = false;
    bool locked_input = false;
    uint8_t pin_x = 64;
    uint8_t pin_y = 32;
    Label primary_str;
    Label secondary_str;
    Label tertiary_str;
    std::string button_label;
};

using Model = ModelScope<DesktopViewPinInputModel>;

void set_label(Label& label, uint8_t x, uint8_t y, const char* text) {
    // Assigning a null char pointer to a std::string is undefined, so null becomes an empty text,
    // which the draw code leaves out.
    label.text = text ? text : "";
    label.x = x;
    label.y = y;
}

// In the font set on the canvas, at the label's place or centred on the screen.
void draw_label(Canvas* canvas, const Label& label) {
    int32_t x = label.x;
    if(label.x == DESKTOP_VIEW_PIN_INPUT_CENTERED) {
        x = (int32_t(canvas_width(canvas)) - int32_t(canvas_string_width(canvas, label.text.c_str()))) / 2;
    }
    canvas_draw_str(canvas, x, label.y, label.text.c_str());
}

uint8_t box_count(const DesktopViewPinInputModel& model) {
    const uint8_t length = model.pin.length;
    // A read-only or full PIN takes no further key, so it gets exactly one box per key and no free
    // one.
    if(model.locked_input || length == DESKTOP_PIN_CODE_MAX_LEN) return length;
    // While typing there is a free box for the next key and at least four in all: lengths 0 to 2
    // give 4, and length 3 gives 3 + 1 = 4. The row first grows at the fourth key, if the maximum
    // allows it.
    return length < 3 ? kMinBoxes : uint8_t(length + 1);
}

// The bytes of pin.data are InputKey values. Up needs no turn and takes the default branch, as
// would any unexpected value.
IconRotation arrow_rotation(uint8_t key) {
    switch(key) {
    case InputKeyDown:
        return IconRotation180;
    case InputKeyRight:
        return IconRotation90;
    case InputKeyLeft:
        return IconRotation270;
    default:
        return IconRotation0;
    }
}

void draw_pin(Canvas* canvas, const DesktopViewPinInputModel& model) {
    const uint8_t boxes = box_count(model);
    // Half a pitch to the left per box: with pin_x 64 and four boxes, left is 64 - 24 = 40 and the
    // last box starts at 40 + 36 = 76. Signed arithmetic keeps a row that runs past the left edge
    // from wrapping to a large number.
    const int32_t left = int32_t(model.pin_x) - boxes * 6;
    const int32_t top = int32_t(model.pin_y) - 6;
    for(uint8_t i = 0; i < boxes; i++) {
        const int32_t x = left + i * kBoxPitch;
        canvas_draw_frame(canvas, x, top, kBoxSize, kBoxSize);
        if(i < model.pin.length) {
            if(model.pin_hidden) {
                canvas_draw_icon(canvas, x + 3, top + 3, &I_PinStar_7x7);
            } else {
                canvas_draw_icon_ex(canvas, x + 3, top + 3, &I_PinArrowUp_7x7, arrow_rotation(model.pin.data[i]));
            }
        } else if(i == model.pin.length && !model.locked_input) {
            // Marks the box the next key will fill, 2 pixels below its frame: with top at 26, y is
            // 26 + 13 + 2 = 41. A full PIN has no such box, so the pointer disappears.
            canvas_draw_icon(canvas, x + 4, top + int32_t(kBoxSize) + 2, &I_PinPointer_5x3);
        }
    }
}

void desktop_view_pin_input_draw(Canvas* canvas, void* data) {
    const auto* model = static_cast<DesktopViewPinInputModel*>(data);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    draw_pin(canvas, *model);
    if(model->pin.length > 0 && !model->locked_input) {
        canvas_draw_icon(canvas, 4, 53, &I_PinBackArrow_10x8);
        canvas_draw_str(canvas, 16, 60, "= clear");
    }
    if(model->pin.length >= DESKTOP_PIN_CODE_MIN_LEN || model->locked_input) {
        elements_button_center(canvas, model->button_label.c_str());
    }
    if(!model->primary_str.text.empty()) {
        canvas_set_font(canvas, FontPrimary);
        draw_label(canvas, model->primary_str);
    }
    if(!model->secondary_str.text.empty()) {
        canvas_set_font(canvas, FontSecondary);
        draw_label(canvas, model->secondary_str);
    }
    if(!model->tertiary_str.text.empty() && model->pin.length == 0) {
        canvas_set_font(canvas, FontSecondary);
        canvas_draw_str_aligned(canvas, model->tertiary_str.x, model->tertiary_str.y, AlignCenter, AlignBottom,
            model->tertiary_str.text.c_str());
    }
}

void restart_timer(DesktopViewPinInput* pin_input) {
    zarn_check(zarn_timer_restart(pin_input->timer, zarn_ms_to_ticks(kNoInputTimeoutMs)) == ZarnStatusOk);
}

bool desktop_view_pin_input_input(InputEvent* event, void* context) {
    auto* pin_input = static_cast<DesktopViewPinInput*>(context);
    // Comes before the type test, so a press or release also counts as activity and gives a fresh
    // 15 s, not only the Short events handled below.
    restart_timer(pin_input);
    if(event->type != InputTypeShort) return true;

    // The decision is made inside the model scope; action and pin carry it out to the callbacks.
    enum class Action { None, Done, Back };
    Action action = Action::None;
    DesktopPinCode pin = {};
    {
        Model model(pin_input->view, true);
        switch(event->key) {
        case InputKeyUp:
        case InputKeyDown:
        case InputKeyRight:
        case InputKeyLeft:
            // Keys beyond the maximum are ignored, which keeps length within pin.data.
            if(!model->locked_input && model->pin.length < DESKTOP_PIN_CODE_MAX_LEN) {
                model->pin.data[model->pin.length++] = uint8_t(event->key);
            }
            break;
        case InputKeyOk:
            // Too short a PIN is ignored. locked_input is not tested here, so a PIN shown
            // read-only can still be confirmed.
            if(model->pin.length >= DESKTOP_PIN_CODE_MIN_LEN) {
                // The callback gets a pointer to this local copy, valid only during the call, so
                // an owner that needs the PIN later must copy it.
                pin = model->pin;
                action = Action::Done;
            }
            break;
        case InputKeyBack:
            if(model->locked_input) break;
            // Back works in two steps: with keys entered it empties the row, and only another Back
            // on the empty row asks the owner to leave.
            if(model->pin.length == 0) {
                action = Action::Back;
            } else {
                model->pin.length = 0;
            }
            break;
        default:
            break;
        }
    }
    // Callbacks run with the model given back: they may change the view.
    if(action == Action::Done && pin_input->done_callback) pin_input->done_callback(&pin, pin_input->context);
    if(action == Action::Back && pin_input->back_callback) pin_input->back_callback(pin_input->context);
    return true;
}

void desktop_view_pin_input_timer_callback(void* context) {
    auto* pin_input = static_cast<DesktopViewPinInput*>(context);
    // The timer is one-shot and is not armed again here, so a timeout is reported once until a key
    // event or a new entry restarts it.
    if(pin_input->timeout_callback) pin_input->timeout_callback(pin_input->context);
}

void desktop_view_pin_input_enter(void* context) {
    restart_timer(static_cast<DesktopViewPinInput*>(context));
}

void desktop_view_pin_input_exit(void* context) {
    auto* pin_input = static_cast<DesktopViewPinInput*>(context);
    // Without this stop the timeout could still be reported after the view has been left.
    zarn_check(zarn_timer_stop(pin_input->timer) == ZarnStatusOk);
}

} // namespace

DesktopViewPinInput* desktop_view_pin_input_alloc(void) {
    auto* pin_input = new DesktopViewPinInput{};
    pin_input->view = view_alloc();
    // Drawing, input and the setters all work on this model, so it is created before the view is
    // handed out.
    module_model_create<DesktopViewPinInputModel>(pin_input->view);
    pin_input->timer = zarn_timer_alloc(desktop_view_pin_input_timer_callback, ZarnTimerTypeOnce, pin_input);
    view_set_context(pin_input->view, pin_input);
    view_set_draw_callback(pin_input->view, desktop_view_pin_input_draw);
    view_set_input_callback(pin_input->view, desktop_view_pin_input_input);
    view_set_enter_callback(pin_input->view, desktop_view_pin_input_enter);
    view_set_exit_callback(pin_input->view, desktop_view_pin_input_exit);
    return pin_input;
}

void desktop_view_pin_input_free(DesktopViewPinInput* pin_input) {
    zarn_check(pin_input);
    // The timer goes first because its callback uses pin_input; the model is destroyed while its
    // view still exists, and the struct goes last.
    zarn_timer_free(pin_input->timer);
    module_model_destroy<DesktopViewPinInputModel>(pin_input->view);
    view_free(pin_input->view);
    delete pin_input;
}

View* desktop_view_pin_input_get_view(DesktopViewPinInput* pin_input) {
    return pin_input->view;
}

void desktop_view_pin_input_set_context(DesktopViewPinInput* pin_input, void* context) {
    // One context serves the back, timeout and done callbacks alike.
    pin_input->context = context;
}

void desktop_view_pin_input_set_back_callback(DesktopViewPinInput* pin_input, DesktopViewPinInputCallback callback) {
    pin_input->back_callback = callback;
}

void desktop_view_pin_input_set_timeout_callback(DesktopViewPinInput* pin_input, DesktopViewPinInputCallback callback) {
    pin_input->timeout_callback = callback;
}

void desktop_view_pin_input_set_done_callback(DesktopViewPinInput* pin_input, DesktopViewPinInputDoneCallback callback) {
    pin_input->done_callback = callback;
}

void desktop_view_pin_input_set_label_primary(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y, const char* label) {
    Model model(pin_input->view, true);
    set_label(model->primary_str, x, y, label);
}

void desktop_view_pin_input_set_label_secondary(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y, const char* label) {
    Model model(pin_input->view, true);
    set_label(model->secondary_str, x, y, label);
}

void desktop_view_pin_input_set_label_tertiary(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y, const char* label) {
    Model model(pin_input->view, true);
    set_label(model->tertiary_str, x, y, label);
}

void desktop_view_pin_input_set_label_button(DesktopViewPinInput* pin_input, const char* label) {
    Model model(pin_input->view, true);
    model->button_label = label ? label : "";
}

void desktop_view_pin_input_set_pin_position(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y) {
    Model model(pin_input->view, true);
    // Only the centre is stored; draw_pin works out the left edge on each draw, so the row stays
    // centred as boxes are added.
    model->pin_x = x;
    model->pin_y = y;
}

void desktop_view_pin_input_hide_pin(DesktopViewPinInput* pin_input, bool pin_hidden) {
    Model model(pin_input->view, true);
    model->pin_hidden = pin_hidden;
}

void desktop_view_pin_input_lock_input(DesktopViewPinInput* pin_input) {
    Model model(pin_input->view, true);
    // Stops the arrows and Back and removes the free boxes and the pointer, but keeps the PIN.
    model->locked_input = true;
}

void desktop_view_pin_input_unlock_input(DesktopViewPinInput* pin_input) {
    Model model(pin_input->view, true);
    model->locked_input = false;
}

void desktop_view_pin_input_set_pin(DesktopViewPinInput* pin_input, const DesktopPinCode* pin_code) {
    // Tested before the PIN reaches the model, because drawing uses length as its bound for
    // reading pin.data.
    zarn_check(pin_code && pin_code->length <= DESKTOP_PIN_CODE_MAX_LEN);
    Model model(pin_input->view, true);
    model->pin = *pin_code;
}

void desktop_view_pin_input_reset_pin(DesktopViewPinInput* pin_input) {
    Model model(pin_input->view, true);
    // Labels, position, hiding and the lock stay as they are. The row goes back to four empty
    // boxes, or to none while input is locked.
    model->pin.length = 0;
}
