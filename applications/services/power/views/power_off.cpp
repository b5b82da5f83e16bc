// The low-battery dialog: title, a sad battery, a speech bubble with the countdown and three keys.
#include "power_off.h"

#include <cinttypes>
#include <cstdio>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"

// The dialog is a view whose model holds the countdown and the user's answer. The power service
// resets the answer, shows the view, sets the seconds and polls the answer, while the draw and
// input callbacks work on the same model. The input callback only records a key; acting on it is
// left to the service. Every view_get_model is paired with a view_commit_model, whose flag says
// whether to redraw.
struct PowerOff {
    View* view;
};

namespace {

void power_off_draw_callback(Canvas* canvas, void* data) {
    const PowerOffModel* model = static_cast<PowerOffModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 64, 0, AlignCenter, AlignTop, "Battery low!");
    canvas_draw_icon(canvas, 2, 16, &I_BatteryLowSad_48x32);
    elements_bubble(canvas, 54, 17, 70, 30);

    canvas_set_font(canvas, FontSecondary);
    if(model->response == PowerOffResponseDefault) {
        // Large enough for the longest 32-bit number: ten digits make 30 characters plus the
        // terminator.
        char text[48];
        snprintf(text, sizeof(text), "Charge me!\nOff in %" PRIu32 "s!", model->time_left_sec);
        elements_multiline_text(canvas, 70, 29, text);
        elements_button_left(canvas, "Cancel");
        elements_button_center(canvas, "OK");
        elements_button_right(canvas, "Hide");
    } else {
        elements_multiline_text(canvas, 70, 29, "Charge me!\nDon't forget!");
        // Takes the place of the keys once an answer is recorded, because the service may not look
        // at it until its next tick, up to a second later.
        canvas_draw_str_aligned(canvas, 64, 64, AlignCenter, AlignBottom, "Hold a second...");
    }
}

PowerOffResponse response_for(const InputEvent* event) {
    // Press, release, long and repeat events give no answer, so one tap counts once.
    if(event->type != InputTypeShort) return PowerOffResponseDefault;
    switch(event->key) {
    case InputKeyLeft: return PowerOffResponseCancel;
    case InputKeyOk: return PowerOffResponseOk;
    case InputKeyRight: return PowerOffResponseHide;
    default: return PowerOffResponseDefault;
    }
}

// Every key is taken: nothing behind the dialog may act while the battery is about to go.
bool power_off_input_callback(InputEvent* event, void* context) {
    auto* power_off = static_cast<PowerOff*>(context);
    const PowerOffResponse response = response_for(event);
    auto* model = static_cast<PowerOffModel*>(view_get_model(power_off->view));
    // Only the first answer is stored: Left followed by OK remains Cancel.
    const bool answered = model->response == PowerOffResponseDefault && response != PowerOffResponseDefault;
    if(answered) model->response = response;
    // Committed even when nothing changed, to complete the access; a redraw is asked for only with
    // a new answer.
    view_commit_model(power_off->view, answered);
    return true;
}

} // namespace

PowerOff* power_off_alloc(void) {
    auto* power_off = new PowerOff{view_alloc()};
    // The locking model is needed because the service thread uses it alongside the view's
    // callbacks.
    view_allocate_model(power_off->view, ViewModelTypeLocking, sizeof(PowerOffModel));
    view_set_context(power_off->view, power_off);
    view_set_draw_callback(power_off->view, power_off_draw_callback);
    view_set_input_callback(power_off->view, power_off_input_callback);
    return power_off;
}

void power_off_free(PowerOff* power_off) {
    // Freed first, while the struct still holds the pointer to it.
    view_free(power_off->view);
    delete power_off;
}

View* power_off_get_view(PowerOff* power_off) {
    return power_off->view;
}

void power_off_set_time_left(PowerOff* power_off, uint32_t time_left_sec) {
    auto* model = static_cast<PowerOffModel*>(view_get_model(power_off->view));
    model->time_left_sec = time_left_sec;
    view_commit_model(power_off->view, true);
}

PowerOffResponse power_off_get_response(PowerOff* power_off) {
    auto* model = static_cast<PowerOffModel*>(view_get_model(power_off->view));
    const PowerOffResponse response = model->response;
    // Reading changes nothing, so no redraw is requested.
    view_commit_model(power_off->view, false);
    return response;
}

// Belongs before the view is shown again, as an answer otherwise persists and blocks new keys.
void power_off_reset_response(PowerOff* power_off) {
    auto* model = static_cast<PowerOffModel*>(view_get_model(power_off->view));
    model->response = PowerOffResponseDefault;
    view_commit_model(power_off->view, true);
}
