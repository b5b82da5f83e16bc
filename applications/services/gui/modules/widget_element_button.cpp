// Widget button element: a soft key at the bottom that takes every event of its key.
#include <string>

#include "applications/services/gui/elements.h"
#include "widget_element_common_i.h"
#include "zarn/core/check.h"

namespace {

// Draws a captioned button and answers the key that belongs to its position. The type picks both
// the drawing and the key; a matching event goes to the callback with its type and context. The
// model owns a copy of the text, but not the context.
struct ButtonModel {
    GuiButtonType button_type;
    std::string text;
    ButtonCallback callback;
    void* context;
};

void button_draw(Canvas* canvas, WidgetElement* element) {
    const ButtonModel* model = widget_element_model<ButtonModel>(element);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    switch(model->button_type) {
    case GuiButtonTypeLeft:
        elements_button_left(canvas, model->text.c_str());
        break;
    case GuiButtonTypeCenter:
        elements_button_center(canvas, model->text.c_str());
        break;
    case GuiButtonTypeRight:
        elements_button_right(canvas, model->text.c_str());
        break;
    }
}

InputKey button_key(GuiButtonType button_type) {
    switch(button_type) {
    case GuiButtonTypeLeft:
        return InputKeyLeft;
    case GuiButtonTypeCenter:
        return InputKeyOk;
    default:
        return InputKeyRight;
    }
}

bool button_input(InputEvent* event, WidgetElement* element) {
    const ButtonModel* model = widget_element_model<ButtonModel>(element);
    if(event->key != button_key(model->button_type)) return false;
    // Event types are not filtered, so the callback picks the ones it wants, such as a short
    // press. The key counts as consumed even without a callback.
    if(model->callback) model->callback(model->button_type, event->type, model->context);
    return true;
}

} // namespace

WidgetElement* widget_element_button_create(
    GuiButtonType button_type, const char* text, ButtonCallback callback, void* context) {
    zarn_check(text);
    // button_key maps whatever is neither left nor centre to Right, and button_draw has no case
    // for other values, so they are stopped here.
    zarn_check(button_type <= GuiButtonTypeRight);
    return widget_element_make(new ButtonModel{button_type, text, callback, context}, button_draw, button_input);
}
