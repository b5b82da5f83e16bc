// Widget elements that only draw: strings, wrapped strings, formatted text boxes, icons and shapes.
#include <string>

#include "applications/services/gui/elements.h"
#include "widget_element_common_i.h"
#include "zarn/core/check.h"

namespace {

// Both string elements use this model and differ only in the draw function stored beside it. The
// text is a std::string copy, so the caller may reuse or free its buffer after creation. The
// create functions fill the fields by position: swapping x with y, or the two Align members, would
// still compile and silently swap the values.
struct StringModel {
    uint8_t x;
    uint8_t y;
    Align horizontal;
    Align vertical;
    Font font;
    std::string text;
};

void string_draw(Canvas* canvas, WidgetElement* element) {
    const StringModel* model = widget_element_model<StringModel>(element);
    // The font goes onto the canvas first, because the draw call that follows has no font argument
    // and would use whatever an earlier element had set.
    canvas_set_font(canvas, model->font);
    canvas_draw_str_aligned(canvas, model->x, model->y, model->horizontal, model->vertical, model->text.c_str());
}

void string_multiline_draw(Canvas* canvas, WidgetElement* element) {
    const StringModel* model = widget_element_model<StringModel>(element);
    canvas_set_font(canvas, model->font);
    elements_multiline_text_aligned(
        canvas, model->x, model->y, model->horizontal, model->vertical, model->text.c_str());
}

// Has no font field, unlike StringModel, and its draw function sets no font on the canvas.
struct TextBoxModel {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
    Align horizontal;
    Align vertical;
    std::string text;
    bool strip_to_dots;
};

void text_box_draw(Canvas* canvas, WidgetElement* element) {
    const TextBoxModel* model = widget_element_model<TextBoxModel>(element);
    elements_text_box(canvas, model->x, model->y, model->width, model->height, model->horizontal, model->vertical,
        model->text.c_str(), model->strip_to_dots);
}

struct IconModel {
    uint8_t x;
    uint8_t y;
    // Borrowed, not copied: the icon must outlive the element, since it is read again on each
    // draw.
    const Icon* icon;
};

void icon_draw(Canvas* canvas, WidgetElement* element) {
    const IconModel* model = widget_element_model<IconModel>(element);
    canvas_draw_icon(canvas, model->x, model->y, model->icon);
}

struct FrameModel {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
    uint8_t radius;
    bool fill;
};

void frame_draw(Canvas* canvas, WidgetElement* element) {
    const FrameModel* model = widget_element_model<FrameModel>(element);
    // One model serves both shapes; the flag picks the filled box or the outline with the same
    // geometry.
    if(model->fill) {
        canvas_draw_rbox(canvas, model->x, model->y, model->width, model->height, model->radius);
    } else {
        canvas_draw_rframe(canvas, model->x, model->y, model->width, model->height, model->radius);
    }
}

struct CircleModel {
    uint8_t x;
    uint8_t y;
    uint8_t radius;
    bool fill;
};

void circle_draw(Canvas* canvas, WidgetElement* element) {
    const CircleModel* model = widget_element_model<CircleModel>(element);
    if(model->fill) {
        canvas_draw_disc(canvas, model->x, model->y, model->radius);
    } else {
        canvas_draw_circle(canvas, model->x, model->y, model->radius);
    }
}

// Coordinates are 8 bits wide, here and in the create parameters, so a larger argument wraps
// before it gets here: 300 arrives as 44.
struct LineModel {
    uint8_t x1;
    uint8_t y1;
    uint8_t x2;
    uint8_t y2;
};

void line_draw(Canvas* canvas, WidgetElement* element) {
    const LineModel* model = widget_element_model<LineModel>(element);
    canvas_draw_line(canvas, model->x1, model->y1, model->x2, model->y2);
}

} // namespace

WidgetElement* widget_element_string_create(
    uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text) {
    // Must come before the model is built, because constructing a std::string from a null pointer
    // is undefined behaviour.
    zarn_check(text);
    // The draw function casts the model back to the type named in its widget_element_model call,
    // so the model type and the function passed here must match.
    return widget_element_make(new StringModel{x, y, horizontal, vertical, font, text}, string_draw);
}

WidgetElement* widget_element_string_multiline_create(
    uint8_t x, uint8_t y, Align horizontal, Align vertical, Font font, const char* text) {
    zarn_check(text);
    return widget_element_make(new StringModel{x, y, horizontal, vertical, font, text}, string_multiline_draw);
}

WidgetElement* widget_element_text_box_create(uint8_t x, uint8_t y, uint8_t width, uint8_t height, Align horizontal,
    Align vertical, const char* text, bool strip_to_dots) {
    zarn_check(text);
    return widget_element_make(
        new TextBoxModel{x, y, width, height, horizontal, vertical, text, strip_to_dots}, text_box_draw);
}

WidgetElement* widget_element_icon_create(uint8_t x, uint8_t y, const Icon* icon) {
    // Checked once at creation, because icon_draw passes the pointer on without a test of its own.
    zarn_check(icon);
    return widget_element_make(new IconModel{x, y, icon}, icon_draw);
}

WidgetElement* widget_element_frame_create(
    uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t radius, bool fill) {
    // Only plain numbers are stored, so there is no pointer to check; sizes and radius reach the
    // canvas unchanged.
    return widget_element_make(new FrameModel{x, y, width, height, radius, fill}, frame_draw);
}

WidgetElement* widget_element_circle_create(uint8_t x, uint8_t y, uint8_t radius, bool fill) {
    return widget_element_make(new CircleModel{x, y, radius, fill}, circle_draw);
}

WidgetElement* widget_element_line_create(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    return widget_element_make(new LineModel{x1, y1, x2, y2}, line_draw);
}
