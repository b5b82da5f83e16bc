// Countdown view: "Wrong PIN!" and the seconds left, ticking once a second.
#include "desktop_view_pin_timeout.h"

#include <cinttypes>
#include <cstdio>

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/modules/module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Counts seconds down on screen and calls the owner when they have run out. Starting writes the
// seconds to the model and sets a one-second periodic timer going; each tick lowers the number,
// and the tick that finds it at 0 stops the timer and runs the callback. Drawing reads the same
// number from the model. Input consumes keys without acting on them, so they cannot shorten the
// wait.
struct DesktopViewPinTimeout {
    View* view;
    ZarnTimer* timer;
    DesktopViewPinTimeoutDoneCallback callback;
    void* context;
};

namespace {

struct DesktopViewPinTimeoutModel {
    uint32_t time_left = 0;
};

using Model = ModelScope<DesktopViewPinTimeoutModel>;

void desktop_view_pin_timeout_draw(Canvas* canvas, void* data) {
    const auto* model = static_cast<DesktopViewPinTimeoutModel*>(data);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str(canvas, 36, 31, "Wrong PIN!");
    canvas_set_font(canvas, FontSecondary);
    char text[32];
    // The buffer fits the largest value: "Timeout: 4294967295s" is 20 characters plus the
    // terminator.
    std::snprintf(text, sizeof(text), "Timeout: %" PRIu32 "s", model->time_left);
    canvas_draw_str_aligned(canvas, 64, 38, AlignCenter, AlignCenter, text);
}

bool desktop_view_pin_timeout_input(InputEvent* event, void* context) {
    return true;
}

void desktop_view_pin_timeout_timer_callback(void* context) {
    auto* pin_timeout = static_cast<DesktopViewPinTimeout*>(context);
    bool done = false;
    {
        Model model(pin_timeout->view, true);
        // Testing for 0 before the decrement keeps the unsigned number from wrapping and leaves 0
        // on screen for one tick: started with 3, the ticks show 2, 1 and 0, and the fourth one
        // finishes.
        if(model->time_left == 0) {
            done = true;
        } else {
            model->time_left--;
        }
    }
    if(!done) return;
    // The timer is periodic, so without this stop the next tick would report the end again.
    zarn_check(zarn_timer_stop(pin_timeout->timer) == ZarnStatusOk);
    if(pin_timeout->callback) pin_timeout->callback(pin_timeout->context);
}

} // namespace

DesktopViewPinTimeout* desktop_view_pin_timeout_alloc(void) {
    auto* pin_timeout = new DesktopViewPinTimeout{};
    pin_timeout->view = view_alloc();
    module_model_create<DesktopViewPinTimeoutModel>(pin_timeout->view);
    pin_timeout->timer = zarn_timer_alloc(desktop_view_pin_timeout_timer_callback, ZarnTimerTypePeriodic, pin_timeout);
    view_set_context(pin_timeout->view, pin_timeout);
    view_set_draw_callback(pin_timeout->view, desktop_view_pin_timeout_draw);
    view_set_input_callback(pin_timeout->view, desktop_view_pin_timeout_input);
    return pin_timeout;
}

void desktop_view_pin_timeout_free(DesktopViewPinTimeout* pin_timeout) {
    zarn_check(pin_timeout);
    zarn_timer_free(pin_timeout->timer);
    module_model_destroy<DesktopViewPinTimeoutModel>(pin_timeout->view);
    view_free(pin_timeout->view);
    delete pin_timeout;
}

View* desktop_view_pin_timeout_get_view(DesktopViewPinTimeout* pin_timeout) {
    return pin_timeout->view;
}

void desktop_view_pin_timeout_start(DesktopViewPinTimeout* pin_timeout, uint32_t seconds) {
    {
        // The number is set before the timer starts, so the first tick cannot count from an old
        // value.
        Model model(pin_timeout->view, true);
        model->time_left = seconds;
    }
    zarn_check(zarn_timer_start(pin_timeout->timer, zarn_ms_to_ticks(1000)) == ZarnStatusOk);
}

void desktop_view_pin_timeout_set_callback(
    DesktopViewPinTimeout* pin_timeout, DesktopViewPinTimeoutDoneCallback callback, void* context) {
    pin_timeout->callback = callback;
    pin_timeout->context = context;
}
