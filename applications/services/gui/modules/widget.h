// Widget: a free-form view composed of drawing elements (texts, buttons, icons and shapes).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

typedef enum {
    GuiButtonTypeLeft = 0,
    GuiButtonTypeCenter = 1,
    GuiButtonTypeRight = 2,
} GuiButtonType;

typedef void (*ButtonCallback)(GuiButtonType result, InputType type, void* context);

Widget* widget_alloc(void);
void widget_free(Widget* widget);
View* widget_get_view(Widget* widget);

// Frees every element.
void widget_reset(Widget* widget);

// Texts are copied by the elements.
void widget_add_string_element(
    Widget* widget, uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text);
void widget_add_string_multiline_element(
    Widget* widget, uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text);
void widget_add_text_box_element(Widget* widget, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
    Align horizontal, Align vertical, const char* text, bool strip_to_dots);
// Text split into lines of `width` - 4 pixels that Up and Down scroll, with a scroll bar at the right.
void widget_add_text_scroll_element(
    Widget* widget, uint8_t x, uint8_t y, uint8_t width, uint8_t height, const char* text);
// The button of its key: Left, OK or Right.
void widget_add_button_element(
    Widget* widget, GuiButtonType button_type, const char* text, ButtonCallback callback, void* context);
void widget_add_icon_element(Widget* widget, uint8_t x, uint8_t y, const Icon* icon);
void widget_add_rect_element(
    Widget* widget, uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t radius, bool fill);
void widget_add_circle_element(Widget* widget, uint8_t x, uint8_t y, uint8_t radius, bool fill);
void widget_add_line_element(Widget* widget, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);

#ifdef __cplusplus
}
#endif
