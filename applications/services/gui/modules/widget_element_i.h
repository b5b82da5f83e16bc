// Widget element interface: each element draws itself, may take input and frees its own model.
#pragma once

#include "applications/services/gui/modules/widget.h"
#include "zarn/core/mutex.h"

typedef struct WidgetElement WidgetElement;

struct WidgetElement {
    void (*draw)(Canvas* canvas, WidgetElement* element);
    // True when the element consumed the event.
    bool (*input)(InputEvent* event, WidgetElement* element);
    void (*free)(WidgetElement* element);
    void* model;
    // Only for elements whose state changes after creation; else null.
    ZarnMutex* model_mutex;
    Widget* parent;
};

// Appends an element; the widget owns it from then on.
void widget_add_element(Widget* widget, WidgetElement* element);

WidgetElement* widget_element_string_create(
    uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text);
WidgetElement* widget_element_string_multiline_create(
    uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text);
WidgetElement* widget_element_text_box_create(uint8_t x, uint8_t y, uint8_t width, uint8_t height, Align horizontal,
    Align vertical, const char* text, bool strip_to_dots);
WidgetElement* widget_element_text_scroll_create(uint8_t x, uint8_t y, uint8_t width, uint8_t height, const char* text);
WidgetElement* widget_element_button_create(
    GuiButtonType button_type, const char* text, ButtonCallback callback, void* context);
WidgetElement* widget_element_icon_create(uint8_t x, uint8_t y, const Icon* icon);
WidgetElement* widget_element_frame_create(
    uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t radius, bool fill);
WidgetElement* widget_element_circle_create(uint8_t x, uint8_t y, uint8_t radius, bool fill);
WidgetElement* widget_element_line_create(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
