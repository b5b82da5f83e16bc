// Text box: lines cut at 120 pixels or at newlines, the visible lines rebuilt when the scroll
// position moves, and the step that grows while Up or Down is held.
#include "text_box.h"

#include <algorithm>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/elements_i.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/zarn_string.h"

// Shows a borrowed string through a window of wrapped lines. Wrapping needs glyph widths, which
// only a Canvas can give, so the setters merely store values and clear `formatted`, and the next
// draw does the layout. Keys change nothing but the scroll position; the draw callback notices
// that it differs from the line last built and collects the visible lines again. The hold counter
// sits outside the model because only the input callback uses it.
struct TextBox {
    View* view;
    uint16_t button_held_for_ticks;
};

namespace {

constexpr size_t kLineWidth = 120;
constexpr size_t kTextHeight = 56;

// `text` belongs to the caller, while text_on_screen is owned here and holds just the visible
// lines.
struct TextBoxModel {
    TextBoxFont font = TextBoxFontText;
    TextBoxFocus focus = TextBoxFocusStart;
    const char* text = "";
    int32_t scroll_pos = 0;
    // Number of valid scroll positions, not of lines: scroll_pos runs from 0 to scroll_num - 1,
    // and 0 means that the text does not fill the screen.
    int32_t scroll_num = 0;
    int32_t lines_on_screen = 0;
    // The line at which text_offset points, or -1 before the visible text is built.
    int32_t line_offset = -1;
    // Byte offset into `text` of the line numbered line_offset. The pair must change together, as
    // it is the starting point for the next forward walk.
    int32_t text_offset = 0;
    ZarnString* text_on_screen = zarn_string_alloc();
    // The text is laid out for the current font and focus.
    bool formatted = false;

    TextBoxModel() = default;
    // Two copies would free the same text_on_screen.
    TextBoxModel(const TextBoxModel&) = delete;
    TextBoxModel& operator=(const TextBoxModel&) = delete;
    ~TextBoxModel() {
        zarn_string_free(text_on_screen);
    }
};

using Model = ModelScope<TextBoxModel>;

Font model_font(const TextBoxModel& model) {
    return model.font == TextBoxFontHex ? FontKeyboard : FontSecondary;
}

// Offset of the line after the one starting at `offset`, and the line's length without its newline.
size_t next_line(Canvas* canvas, const char* text, size_t offset, size_t* length) {
    size_t width = 0;
    size_t end = offset;
    while(text[end] != '\0' && text[end] != '\n') {
        const size_t advance = canvas_glyph_width(canvas, elements_utf8_code_point(text + end));
        // The first glyph is accepted however wide it is; otherwise the offset would stand still
        // and the callers' loops would not end.
        if(width + advance > kLineWidth && end > offset) break;
        width += advance;
        end += elements_utf8_length(text + end);
    }
    *length = end - offset;
    // A newline right after a full line is swallowed with it, so it adds no blank line.
    return text[end] == '\n' ? end + 1 : end;
}

// Counts the lines and resets the scroll position, so a new text, font or focus loses the old one.
// The canvas must already have the model's font.
void layout(Canvas* canvas, TextBoxModel& model) {
    model.lines_on_screen = int32_t(kTextHeight / canvas_current_font_height(canvas));
    int32_t lines = 0;
    // The loop stops at the terminator, so a newline at the very end does not count as one more
    // empty line.
    for(size_t offset = 0, length = 0; model.text[offset] != '\0'; lines++) {
        offset = next_line(canvas, model.text, offset, &length);
    }
    if(lines >= model.lines_on_screen) {
        model.scroll_num = lines - model.lines_on_screen + 1;
        model.scroll_pos = model.focus == TextBoxFocusStart ? 0 : model.scroll_num - 1;
    } else {
        model.scroll_num = 0;
        model.scroll_pos = 0;
    }
    // The old offset was found with other text or widths; -1 matches no scroll position and forces
    // a rebuild.
    model.line_offset = -1;
    model.formatted = true;
}

// Moves the text offset to the first visible line and collects the lines on screen.
void update_text_on_screen(Canvas* canvas, TextBoxModel& model) {
    if(model.line_offset < 0 || model.line_offset > model.scroll_pos) {
        model.line_offset = 0;
        model.text_offset = 0;
    }
    size_t length = 0;
    while(model.line_offset < model.scroll_pos) {
        model.text_offset = int32_t(next_line(canvas, model.text, size_t(model.text_offset), &length));
        model.line_offset++;
    }
    zarn_string_reset(model.text_on_screen);
    size_t offset = size_t(model.text_offset);
    for(int32_t line = 0; line < model.lines_on_screen && model.text[offset] != '\0'; line++) {
        const size_t start = offset;
        offset = next_line(canvas, model.text, offset, &length);
        // The length limits the copy, since a line inside `text` has no terminator of its own. The
        // added newline turns a wrap by width into a real break for the multiline drawing.
        zarn_string_cat_printf(model.text_on_screen, "%.*s\n", int(length), model.text + start);
    }
}

void text_box_draw_callback(Canvas* canvas, void* data) {
    TextBoxModel* model = static_cast<TextBoxModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    // Must precede the layout, which measures with the canvas's current font.
    canvas_set_font(canvas, model_font(*model));
    if(!model->formatted) layout(canvas, *model);
    elements_slightly_rounded_frame(canvas, 0, 0, 124, 64);
    elements_scrollbar(canvas, size_t(model->scroll_pos), size_t(model->scroll_num));
    // Comes after layout, which sets lines_on_screen and may have moved scroll_pos.
    if(model->line_offset != model->scroll_pos) update_text_on_screen(canvas, *model);
    elements_multiline_text(canvas, 3, 11, zarn_string_get_cstr(model->text_on_screen));
}

// Lines to scroll for a Short or Repeat after `held` earlier ones: single lines at first, then
// three lines on every other repeat, then five.
int32_t scroll_step(uint16_t held) {
    if(held < 6) return 1;
    if(held % 2 == 1) return 0;
    return held < 10 ? 3 : 5;
}

bool text_box_input_callback(InputEvent* event, void* context) {
    TextBox* text_box = static_cast<TextBox*>(context);
    if(event->type == InputTypeRelease) {
        text_box->button_held_for_ticks = 0;
        return false;
    }
    const bool scroll_key = event->key == InputKeyUp || event->key == InputKeyDown;
    if(!scroll_key) {
        text_box->button_held_for_ticks++;
        return false;
    }
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    const int32_t step = scroll_step(text_box->button_held_for_ticks);
    {
        Model model(text_box->view, true);
        if(event->key == InputKeyDown) {
            model->scroll_pos = std::max<int32_t>(std::min<int32_t>(model->scroll_pos + step, model->scroll_num - 1), 0);
        } else {
            model->scroll_pos = std::max<int32_t>(model->scroll_pos - step, 0);
        }
    }
    text_box->button_held_for_ticks++;
    return true;
}

} // namespace

TextBox* text_box_alloc(void) {
    TextBox* text_box = new TextBox{};
    text_box->view = view_alloc();
    view_set_context(text_box->view, text_box);
    module_model_create<TextBoxModel>(text_box->view);
    view_set_draw_callback(text_box->view, text_box_draw_callback);
    view_set_input_callback(text_box->view, text_box_input_callback);
    return text_box;
}

void text_box_free(TextBox* text_box) {
    zarn_check(text_box);
    module_model_destroy<TextBoxModel>(text_box->view);
    view_free(text_box->view);
    delete text_box;
}

View* text_box_get_view(TextBox* text_box) {
    zarn_check(text_box);
    return text_box->view;
}

void text_box_set_text(TextBox* text_box, const char* text) {
    zarn_check(text_box);
    // NULL is refused because layout reads the text without a check; an empty string is how to
    // show nothing.
    zarn_check(text);
    Model model(text_box->view, true);
    model->text = text;
    model->formatted = false;
}

void text_box_set_font(TextBox* text_box, TextBoxFont font) {
    zarn_check(text_box);
    Model model(text_box->view, true);
    model->font = font;
    model->formatted = false;
}

void text_box_set_focus(TextBox* text_box, TextBoxFocus focus) {
    zarn_check(text_box);
    Model model(text_box->view, true);
    model->focus = focus;
    model->formatted = false;
}

void text_box_reset(TextBox* text_box) {
    zarn_check(text_box);
    Model model(text_box->view, true);
    model->font = TextBoxFontText;
    model->focus = TextBoxFocusStart;
    // Drops the caller's pointer, so the buffer is no longer read after a reset.
    model->text = "";
    model->scroll_pos = 0;
    model->scroll_num = 0;
    model->line_offset = -1;
    model->text_offset = 0;
    zarn_string_reset(model->text_on_screen);
    model->formatted = false;
}
