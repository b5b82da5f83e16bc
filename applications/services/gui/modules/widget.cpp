// Widget: its elements drawn in insertion order; every key event offered to all of them.
#include "widget.h"

#include <vector>

#include "module_model.h"
#include "widget_element_i.h"
#include "zarn/core/check.h"

// Keeps a list of drawing elements in a view's model and works them through their function
// pointers, without knowing their kinds. Each adding function creates an element and hands it to
// widget_add_element, which takes ownership; drawing and input then walk the list in the order of
// insertion. The elements are freed when the widget is reset or its model is destroyed.
struct Widget {
    View* view;
};

namespace {

struct WidgetModel {
    std::vector<WidgetElement*> element;

    WidgetModel() = default;
    // A copy would hold the same element pointers and free them a second time.
    WidgetModel(const WidgetModel&) = delete;
    WidgetModel& operator=(const WidgetModel&) = delete;
    ~WidgetModel() {
        clear();
    }
    void clear() {
        // Each element is released through its own function, as only that one knows the type
        // behind its model pointer.
        for(WidgetElement* item : element) item->free(item);
        element.clear();
    }
};

using Model = ModelScope<WidgetModel>;

void widget_draw_callback(Canvas* canvas, void* data) {
    WidgetModel* model = static_cast<WidgetModel*>(data);
    canvas_clear(canvas);
    for(WidgetElement* element : model->element) {
        // Later elements paint over earlier ones, so a background has to be added before what lies
        // on it.
        if(element->draw) element->draw(canvas, element);
    }
}

bool widget_input_callback(InputEvent* event, void* context) {
    Widget* widget = static_cast<Widget*>(context);
    bool consumed = false;
    Model model(widget->view, true);
    for(WidgetElement* element : model->element) {
        // The walk goes on after an element has consumed the event, so two elements that react to
        // the same key both get it. Elements without an input function are passed over.
        if(element->input && element->input(event, element)) consumed = true;
    }
    return consumed;
}

} // namespace

Widget* widget_alloc(void) {
    Widget* widget = new Widget{};
    widget->view = view_alloc();
    view_set_context(widget->view, widget);
    module_model_create<WidgetModel>(widget->view);
    view_set_draw_callback(widget->view, widget_draw_callback);
    view_set_input_callback(widget->view, widget_input_callback);
    return widget;
}

void widget_free(Widget* widget) {
    zarn_check(widget);
    // Destroying the model runs its destructor, which frees the elements; this needs the view, so
    // view_free comes after it.
    module_model_destroy<WidgetModel>(widget->view);
    view_free(widget->view);
    delete widget;
}

View* widget_get_view(Widget* widget) {
    zarn_check(widget);
    return widget->view;
}

void widget_reset(Widget* widget) {
    zarn_check(widget);
    Model model(widget->view, true);
    model->clear();
}

// The element must come from a create function and be added once, to one widget: a second entry
// would be freed twice. The caller must not free it afterwards.
void widget_add_element(Widget* widget, WidgetElement* element) {
    zarn_check(widget);
    zarn_check(element);
    Model model(widget->view, true);
    element->parent = widget;
    model->element.push_back(element);
}

void widget_add_string_element(
    Widget* widget, uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text) {
    widget_add_element(widget, widget_element_string_create(x, y, horizontal, vertical, font, text));
}

void widget_add_string_multiline_element(
    Widget* widget, uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text) {
    widget_add_element(widget, widget_element_string_multiline_create(x, y, horizontal, vertical, font, text));
}

void widget_add_text_box_element(Widget* widget, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
    Align horizontal, Align vertical, const char* text, bool strip_to_dots) {
    widget_add_element(
        widget, widget_element_text_box_create(x, y, width, height, horizontal, vertical, text, strip_to_dots));
}

void widget_add_text_scroll_element(
    Widget* widget, uint8_t x, uint8_t y, uint8_t width, uint8_t height, const char* text) {
    widget_add_element(widget, widget_element_text_scroll_create(x, y, width, height, text));
}

void widget_add_button_element(
    Widget* widget, GuiButtonType button_type, const char* text, ButtonCallback callback, void* context) {
    widget_add_element(widget, widget_element_button_create(button_type, text, callback, context));
}

void widget_add_icon_element(Widget* widget, uint8_t x, uint8_t y, const Icon* icon) {
    widget_add_element(widget, widget_element_icon_create(x, y, icon));
}

// Filled and outlined rectangles share the frame element, told apart by `fill`.
void widget_add_rect_element(
    Widget* widget, uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t radius, bool fill) {
    widget_add_element(widget, widget_element_frame_create(x, y, width, height, radius, fill));
}

void widget_add_circle_element(Widget* widget, uint8_t x, uint8_t y, uint8_t radius, bool fill) {
    widget_add_element(widget, widget_element_circle_create(x, y, radius, fill));
}

void widget_add_line_element(Widget* widget, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    widget_add_element(widget, widget_element_line_create(x1, y1, x2, y2));
}
