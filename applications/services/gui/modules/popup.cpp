// Popup: drawing, the short-press callback and the one-shot time-out that runs while it is shown.
#include "popup.h"

#include <algorithm>

#include "applications/services/gui/elements.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Shows an icon with two texts and calls one callback, either on a short key press or when a
// one-shot timer runs out. What is drawn lives in the view's model, while the callback, its
// context and the time-out settings live in the popup itself. The enter callback reads those
// settings and starts the timer, and the exit callback stops it, so a time-out changed while the
// popup is shown applies from the next time it is entered.
struct Popup {
    View* view;
    void* context;
    PopupCallback callback;
    ZarnTimer* timer;
    uint32_t timer_period_in_ms;
    bool timer_enabled;
};

namespace {

struct TextElement {
    // Only the pointer is stored, so the string has to stay valid for as long as the popup may
    // draw it. Null leaves the element out.
    const char* text;
    uint8_t x;
    uint8_t y;
    Align horizontal;
    Align vertical;

    void draw(Canvas* canvas, Font font) const {
        if(!text) return;
        canvas_set_font(canvas, font);
        elements_multiline_text_aligned(canvas, x, y, horizontal, vertical, text);
    }
};

struct IconElement {
    uint8_t x;
    uint8_t y;
    const Icon* icon;
};

// The default state draws nothing but a cleared canvas; popup_reset goes back to it by assigning a
// new model.
struct PopupModel {
    TextElement header = {nullptr, 0, 0, AlignLeft, AlignBottom};
    TextElement text = {nullptr, 0, 0, AlignLeft, AlignBottom};
    IconElement icon = {};
};

using Model = ModelScope<PopupModel>;

constexpr uint32_t kDefaultTimeoutMs = 1000;

void popup_draw_callback(Canvas* canvas, void* data) {
    PopupModel* model = static_cast<PopupModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    // Drawn before the texts, so they end up on top where they overlap the icon.
    if(model->icon.icon) canvas_draw_icon(canvas, model->icon.x, model->icon.y, model->icon.icon);
    model->header.draw(canvas, FontPrimary);
    model->text.draw(canvas, FontSecondary);
}

bool popup_input_callback(InputEvent* event, void* context) {
    Popup* popup = static_cast<Popup*>(context);
    // A short press of any key counts, Back included. With no callback set, the event is left
    // unconsumed.
    if(event->type != InputTypeShort || !popup->callback) return false;
    popup->callback(popup->context);
    return true;
}

// Makes the same call as a key press, so the callback cannot tell from its argument which of the
// two happened.
void popup_timer_callback(void* context) {
    Popup* popup = static_cast<Popup*>(context);
    if(popup->callback) popup->callback(popup->context);
}

void popup_enter_callback(void* context) {
    Popup* popup = static_cast<Popup*>(context);
    if(!popup->timer_enabled) return;
    // Raised to at least one tick, so a time-out of 0 ms does not start the timer with zero ticks.
    const uint32_t ticks = std::max<uint32_t>(zarn_ms_to_ticks(popup->timer_period_in_ms), 1);
    zarn_check(zarn_timer_start(popup->timer, ticks) == ZarnStatusOk);
}

void popup_exit_callback(void* context) {
    Popup* popup = static_cast<Popup*>(context);
    // Does not look at timer_enabled, which may have been cleared after the timer was started.
    zarn_timer_stop(popup->timer);
}

// The pointer to member selects the header or the text, so both setters share the check, the model
// scope and the redraw.
void set_text(Popup* popup, TextElement PopupModel::*element, const TextElement& value) {
    zarn_check(popup);
    Model model(popup->view, true);
    (*model).*element = value;
}

} // namespace

Popup* popup_alloc(void) {
    Popup* popup = new Popup{};
    popup->timer = zarn_timer_alloc(popup_timer_callback, ZarnTimerTypeOnce, popup);
    // The new popup has timer_enabled false, so this period matters only after
    // popup_enable_timeout.
    popup->timer_period_in_ms = kDefaultTimeoutMs;
    popup->view = view_alloc();
    view_set_context(popup->view, popup);
    module_model_create<PopupModel>(popup->view);
    view_set_draw_callback(popup->view, popup_draw_callback);
    view_set_input_callback(popup->view, popup_input_callback);
    view_set_enter_callback(popup->view, popup_enter_callback);
    view_set_exit_callback(popup->view, popup_exit_callback);
    return popup;
}

void popup_free(Popup* popup) {
    zarn_check(popup);
    // Freed first, because its callback is given the popup and reads it.
    zarn_timer_free(popup->timer);
    module_model_destroy<PopupModel>(popup->view);
    view_free(popup->view);
    delete popup;
}

View* popup_get_view(Popup* popup) {
    zarn_check(popup);
    return popup->view;
}

void popup_set_callback(Popup* popup, PopupCallback callback) {
    zarn_check(popup);
    popup->callback = callback;
}

void popup_set_context(Popup* popup, void* context) {
    zarn_check(popup);
    popup->context = context;
}

void popup_set_header(Popup* popup, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical) {
    set_text(popup, &PopupModel::header, {text, x, y, horizontal, vertical});
}

void popup_set_text(Popup* popup, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical) {
    set_text(popup, &PopupModel::text, {text, x, y, horizontal, vertical});
}

void popup_set_icon(Popup* popup, uint8_t x, uint8_t y, const Icon* icon) {
    zarn_check(popup);
    Model model(popup->view, true);
    model->icon = {x, y, icon};
}

void popup_set_timeout(Popup* popup, uint32_t timeout_in_ms) {
    zarn_check(popup);
    popup->timer_period_in_ms = timeout_in_ms;
}

void popup_enable_timeout(Popup* popup) {
    zarn_check(popup);
    popup->timer_enabled = true;
}

void popup_disable_timeout(Popup* popup) {
    zarn_check(popup);
    popup->timer_enabled = false;
}

// Clears only what is drawn; the callback, its context and the time-out settings stay as they
// were.
void popup_reset(Popup* popup) {
    zarn_check(popup);
    Model model(popup->view, true);
    *model = PopupModel();
}
