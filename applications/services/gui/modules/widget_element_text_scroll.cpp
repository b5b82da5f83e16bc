// Widget text scroll element: the text split into lines of the element's width on first draw, each
// line with its own font and alignment, scrolled a line at a time by Up and Down.
#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/elements_i.h"
#include "widget_element_common_i.h"
#include "zarn/core/check.h"
#include "zarn/core/mutex.h"

namespace {

// Breaks a text into styled lines and shows the part that starts at the scroll position. Creation
// just stores the text, because measuring glyphs needs a canvas; the first draw lays it out and
// counts the scroll positions. Input then moves the position and later draws start from that line.
// Drawing and input both take the model's mutex, since they share the lines and the position.
constexpr char kEscape = 0x1B;

struct TextScrollLine {
    std::string text;
    Font font;
    Align horizontal;
};

struct TextScrollModel {
    int32_t x;
    int32_t y;
    // The element's width less the room of the scroll bar.
    size_t text_width;
    size_t height;
    std::string text;
    std::vector<TextScrollLine> lines;
    // Number of scroll positions; the first line alone is position 0.
    size_t scroll_num = 1;
    size_t scroll_pos = 0;
    bool laid_out = false;
    ZarnMutex* mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);

    TextScrollModel(int32_t x_, int32_t y_, size_t text_width_, size_t height_, const char* text_)
        : x(x_)
        , y(y_)
        , text_width(text_width_)
        , height(height_)
        , text(text_) {
    }
    // A copy would share the mutex handle and free it twice.
    TextScrollModel(const TextScrollModel&) = delete;
    TextScrollModel& operator=(const TextScrollModel&) = delete;
    ~TextScrollModel() {
        zarn_mutex_free(mutex);
    }
};

// A line-start code: centre, right, bold or monospace.
bool apply_line_code(char code, TextScrollLine& line) {
    switch(code) {
    case 'c':
        line.horizontal = AlignCenter;
        return true;
    case 'r':
        line.horizontal = AlignRight;
        return true;
    case '#':
        line.font = FontPrimary;
        return true;
    case '*':
        line.font = FontKeyboard;
        return true;
    default:
        return false;
    }
}

void layout(Canvas* canvas, TextScrollModel& model) {
    size_t text_height = 0;
    const char* cursor = model.text.c_str();
    while(*cursor != '\0') {
        // Style starts afresh for each line, including the rest of a wrapped one. Codes can be
        // combined: escape-c followed by escape-# gives a centred bold line.
        TextScrollLine line = {"", FontSecondary, AlignLeft};
        while(cursor[0] == kEscape && cursor[1] != '\0' && apply_line_code(cursor[1], line)) cursor += 2;
        canvas_set_font(canvas, line.font);
        size_t line_width = 0;
        while(*cursor != '\0' && *cursor != '\n') {
            const size_t advance = canvas_glyph_width(canvas, elements_utf8_code_point(cursor));
            // A line takes at least one character, however narrow the element.
            if(line_width + advance > model.text_width && !line.text.empty()) break;
            // Takes all the bytes of a character together, so a wrap never splits a UTF-8
            // sequence.
            const size_t bytes = elements_utf8_length(cursor);
            line.text.append(cursor, bytes);
            line_width += advance;
            cursor += bytes;
        }
        // The newline is swallowed with the line it ends. Two in a row therefore give an empty
        // line, while one at the very end of the text adds none.
        if(*cursor == '\n') cursor++;
        // Each line that does not fit whole adds one scroll position. With height 40, font height
        // 8 and leading 11, the fourth line ends at 33 + 8 = 41, so scroll_num becomes 2.
        if(text_height + canvas_current_font_height(canvas) > model.height) model.scroll_num++;
        text_height += canvas_get_font_params(canvas, line.font)->leading_default;
        model.lines.push_back(std::move(line));
    }
    model.laid_out = true;
}

void text_scroll_draw(Canvas* canvas, WidgetElement* element) {
    TextScrollModel* model = widget_element_model<TextScrollModel>(element);
    ZarnMutexGuard lock(model->mutex);
    if(!model->laid_out) layout(canvas, *model);
    canvas_set_color(canvas, ColorBlack);
    const int32_t bottom = model->y + int32_t(model->height);
    const int32_t text_width = int32_t(model->text_width);
    int32_t y = model->y;
    for(size_t i = model->scroll_pos; i < model->lines.size(); i++) {
        const TextScrollLine& line = model->lines[i];
        const CanvasFontParameters* font = canvas_get_font_params(canvas, line.font);
        if(y + font->descender > bottom) break;
        int32_t x = model->x;
        if(line.horizontal == AlignCenter) x = (model->x + text_width) / 2;
        if(line.horizontal == AlignRight) x = model->x + text_width;
        canvas_set_font(canvas, line.font);
        canvas_draw_str_aligned(canvas, x, y, line.horizontal, AlignTop, line.text.c_str());
        y += font->leading_default;
    }
    if(model->scroll_num > 1) {
        elements_scrollbar_pos(
            canvas, model->x + text_width + 4, model->y, model->height, model->scroll_pos, model->scroll_num);
    }
}

bool text_scroll_input(InputEvent* event, WidgetElement* element) {
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    TextScrollModel* model = widget_element_model<TextScrollModel>(element);
    ZarnMutexGuard lock(model->mutex);
    if(event->key == InputKeyUp && model->scroll_pos > 0) model->scroll_pos--;
    if(event->key == InputKeyDown && model->scroll_pos + 1 < model->scroll_num) model->scroll_pos++;
    return true;
}

} // namespace

WidgetElement* widget_element_text_scroll_create(uint8_t x, uint8_t y, uint8_t width, uint8_t height, const char* text) {
    zarn_check(text);
    // The test keeps narrow widths from wrapping around in the subtraction. Width 4 gives 0, and
    // layout then puts one character on each line.
    const size_t text_width = width > 4 ? size_t(width) - 4 : 0;
    TextScrollModel* model = new TextScrollModel(x, y, text_width, height, text);
    WidgetElement* element = widget_element_make(model, text_scroll_draw, text_scroll_input);
    // A second reference to the mutex, which still belongs to the model and is freed by its
    // destructor.
    element->model_mutex = model->mutex;
    return element;
}
