// Text input: keyboard layout and drawing, cursor moves, typing with its capitalisation rules, and
// the validator message that a timer hides again.
#include "text_input.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Edits a caller's character buffer in place through an on-screen keyboard. Key events move a row
// and column selection, and OK applies the selected key to the buffer, or on the enter key runs
// the validator and then the result callback. Work that must wait until the model is released,
// namely starting the timer and calling the result callback, is carried out of the scope in an
// OkOutcome. A failed validation raises a message that covers the keyboard until a key press or
// the timer clears its flag. The timer callback uses the view's model, so the timer must be freed
// before them.
struct TextInput {
    View* view;
    ZarnTimer* timer;
};

namespace {

// Key position relative to the keyboard's origin; drawing adds the vertical offset. `text` is the
// character typed, or one of the two control codes below, which select an icon and an action
// instead.
struct TextInputKey {
    char text;
    uint8_t x;
    uint8_t y;
};

constexpr char ENTER_KEY = '\r';
constexpr char BACKSPACE_KEY = '\b';

// The order within a row is the order Left and Right follow, and move_selection's column shifts
// depend on the row lengths of 14, 13 and 12. Adding or removing a key means checking those shifts
// too.
constexpr TextInputKey keyboard_keys_row_1[] = {
    {'q', 1, 8}, {'w', 10, 8}, {'e', 19, 8}, {'r', 28, 8}, {'t', 37, 8}, {'y', 46, 8}, {'u', 55, 8},
    {'i', 64, 8}, {'o', 73, 8}, {'p', 82, 8}, {'0', 91, 8}, {'1', 100, 8}, {'2', 110, 8}, {'3', 120, 8},
};
constexpr TextInputKey keyboard_keys_row_2[] = {
    {'a', 1, 20}, {'s', 10, 20}, {'d', 19, 20}, {'f', 28, 20}, {'g', 37, 20}, {'h', 46, 20}, {'j', 55, 20},
    {'k', 64, 20}, {'l', 73, 20}, {BACKSPACE_KEY, 82, 12}, {'4', 100, 20}, {'5', 110, 20}, {'6', 120, 20},
};
constexpr TextInputKey keyboard_keys_row_3[] = {
    {'z', 1, 32}, {'x', 10, 32}, {'c', 19, 32}, {'v', 28, 32}, {'b', 37, 32}, {'n', 46, 32}, {'m', 55, 32},
    {'_', 64, 32}, {ENTER_KEY, 74, 23}, {'7', 100, 32}, {'8', 110, 32}, {'9', 120, 32},
};

struct KeyboardRow {
    const TextInputKey* keys;
    uint8_t size;
};

constexpr KeyboardRow keyboard_rows[] = {
    {keyboard_keys_row_1, uint8_t(std::size(keyboard_keys_row_1))},
    {keyboard_keys_row_2, uint8_t(std::size(keyboard_keys_row_2))},
    {keyboard_keys_row_3, uint8_t(std::size(keyboard_keys_row_3))},
};
constexpr uint8_t kRowCount = uint8_t(std::size(keyboard_rows));

// The key under the selection when the buffer already holds a text.
constexpr uint8_t kEnterRow = 2;
// Index of ENTER_KEY in the third row, after z, x, c, v, b, n, m and _ at 0 to 7; it must follow
// any change to that row.
constexpr uint8_t kEnterColumn = 8;
constexpr uint32_t kValidatorMessageSeconds = 4;

struct TextInputModel {
    const char* header = "";
    // Owned by the caller and modified in place. While it is null, text keys and enter do nothing.
    char* text_buffer = nullptr;
    size_t text_buffer_size = 0;
    size_t minimum_length = 1;
    // The present text is a suggestion: it is drawn highlighted, and the first typed character
    // replaces it whole. The first OK or deletion ends this state.
    bool clear_default_text = false;
    TextInputCallback callback = nullptr;
    void* callback_context = nullptr;
    uint8_t selected_row = 0;
    uint8_t selected_column = 0;
    TextInputValidatorCallback validator_callback = nullptr;
    void* validator_callback_context = nullptr;
    // Allocated and freed by text_input_alloc and text_input_free, as this struct has no
    // destructor. Assigning a fresh model over it would lose the string.
    ZarnString* validator_text = nullptr;
    bool validator_message_visible = false;
};

using Model = ModelScope<TextInputModel>;

// Stops on a selection outside the table instead of reading past it.
const TextInputKey& selected_key(const TextInputModel& model) {
    zarn_check(model.selected_row < kRowCount);
    const KeyboardRow& row = keyboard_rows[model.selected_row];
    zarn_check(model.selected_column < row.size);
    return row.keys[model.selected_column];
}

size_t text_length(const TextInputModel& model) {
    return model.text_buffer ? strlen(model.text_buffer) : 0;
}

void draw_text(Canvas* canvas, const TextInputModel& model) {
    const char* text = model.text_buffer ? model.text_buffer : "";
    const int32_t width = int32_t(canvas_width(canvas));
    int32_t x = 4;
    // On a canvas 128 pixels wide, text above 120 pixels gets leading dots and loses characters
    // from the front until 112 remain, so the end, where typing happens, stays in view.
    if(canvas_string_width(canvas, text) > width - 8) {
        canvas_draw_str(canvas, 4, 22, "...");
        x = 10;
        while(*text && canvas_string_width(canvas, text) > width - 16) text++;
    }
    const int32_t text_width = canvas_string_width(canvas, text);
    // Suggested text is white on a black box and has no cursor, showing that typing will replace
    // it.
    if(model.clear_default_text) {
        elements_slightly_rounded_box(canvas, x - 1, 14, size_t(text_width + 2), 10);
        canvas_set_color(canvas, ColorWhite);
    } else {
        // Two bars one pixel apart make a thicker cursor.
        canvas_draw_str(canvas, x + text_width + 1, 22, "|");
        canvas_draw_str(canvas, x + text_width + 2, 22, "|");
    }
    canvas_draw_str(canvas, x, 22, text);
    canvas_set_color(canvas, ColorBlack);
}

void draw_keyboard(Canvas* canvas, const TextInputModel& model) {
    // Mirrors what a short press of a letter types: capitals at the start of the text, lower case
    // after that.
    const bool capitals = text_length(model) == 0 || model.clear_default_text;
    canvas_set_font(canvas, FontKeyboard);
    for(uint8_t row = 0; row < kRowCount; row++) {
        for(uint8_t column = 0; column < keyboard_rows[row].size; column++) {
            const TextInputKey& key = keyboard_rows[row].keys[column];
            const bool selected = row == model.selected_row && column == model.selected_column;
            if(key.text == ENTER_KEY) {
                canvas_draw_icon(canvas, key.x + 1, key.y + 29, selected ? &I_KeySaveSelected_24x11 : &I_KeySave_24x11);
                continue;
            }
            if(key.text == BACKSPACE_KEY) {
                canvas_draw_icon(canvas, key.x + 1, key.y + 29,
                    selected ? &I_KeyBackspaceSelected_16x9 : &I_KeyBackspace_16x9);
                continue;
            }
            if(selected) {
                // For 'q' at (1, 8) the box covers rows 29 to 38 and the glyph's baseline is 37.
                canvas_draw_box(canvas, key.x, key.y + 21, 7, 10);
                canvas_set_color(canvas, ColorWhite);
            }
            char glyph = key.text;
            if(capitals && std::islower(static_cast<unsigned char>(glyph))) glyph = char(std::toupper(glyph));
            if(model.clear_default_text && glyph == '_') glyph = ' ';
            canvas_draw_glyph(canvas, key.x + 1, key.y + 29, uint16_t(glyph));
            // Undoes the white of a selected key before the next one is drawn.
            canvas_set_color(canvas, ColorBlack);
        }
    }
}

void draw_validator_message(Canvas* canvas, const TextInputModel& model) {
    canvas_set_font(canvas, FontSecondary);
    // A white box first wipes the keyboard beneath, then the icon, frames and text go on top in
    // black.
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 8, 10, 110, 48);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_icon(canvas, 10, 14, &I_WarningTamby_45x42);
    canvas_draw_rframe(canvas, 8, 8, 112, 50, 3);
    canvas_draw_rframe(canvas, 9, 9, 110, 48, 2);
    elements_multiline_text(canvas, 62, 20, zarn_string_get_cstr(model.validator_text));
}

void text_input_draw_callback(Canvas* canvas, void* data) {
    TextInputModel* model = static_cast<TextInputModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str(canvas, 2, 8, model->header);
    elements_slightly_rounded_frame(canvas, 1, 12, 126, 15);
    // Measures with the secondary font set above, so it has to run before draw_keyboard switches
    // the canvas to the keyboard font.
    draw_text(canvas, *model);
    draw_keyboard(canvas, *model);
    // Last, so that the message lies over everything else.
    if(model->validator_message_visible) draw_validator_message(canvas, *model);
}

// Left and Right wrap within the row; Up and Down stop at the edges. Rows differ in length and in
// the width of their special keys, so the right-hand columns shift by one to stay beneath each
// other. The column stays valid for the new row, as selected_key requires.
void move_selection(TextInputModel& model, InputKey key) {
    const uint8_t row_size = keyboard_rows[model.selected_row].size;
    switch(key) {
    case InputKeyRight:
        model.selected_column = model.selected_column + 1 < row_size ? model.selected_column + 1 : 0;
        break;
    case InputKeyLeft:
        model.selected_column = model.selected_column > 0 ? model.selected_column - 1 : row_size - 1;
        break;
    case InputKeyDown:
        if(model.selected_row + 1 < kRowCount) {
            model.selected_row++;
            // Into the second row, columns from 10 shift left: '1' at 11 lands on '4' at 10, and
            // '3' at 13 on '6' at 12. Into the third, columns from 9 shift: backspace at 9 lands
            // on enter at 8.
            if(model.selected_column >= keyboard_rows[model.selected_row].size - 3) model.selected_column--;
        }
        break;
    case InputKeyUp:
        if(model.selected_row > 0) {
            model.selected_row--;
            // The reverse shift: from the third row, columns from 8 move right, so enter at 8
            // reaches backspace at 9 and '7' at 9 reaches '4' at 10. From the second, columns from
            // 9 move, so '6' at 12 reaches '3' at 13.
            if(model.selected_column >= keyboard_rows[model.selected_row].size - 5) model.selected_column++;
        }
        break;
    default:
        break;
    }
}

// Removes one character, or the whole text while it is still a suggestion; an empty text stays as
// it is. The callers clear clear_default_text afterwards.
void delete_last(TextInputModel& model) {
    if(!model.text_buffer) return;
    if(model.clear_default_text) {
        model.text_buffer[0] = '\0';
    } else if(const size_t length = strlen(model.text_buffer)) {
        model.text_buffer[length - 1] = '\0';
    }
}

// The callbacks to make once the model is released.
struct OkOutcome {
    TextInputCallback callback = nullptr;
    void* callback_context = nullptr;
    bool show_message = false;
};

// Applies the selected key to the buffer. Nothing is called back from here except the validator,
// which therefore runs while the model is still held.
OkOutcome text_input_handle_ok(TextInputModel& model, bool long_press) {
    OkOutcome outcome;
    if(!model.text_buffer) return outcome;
    const char key = selected_key(model).text;
    size_t length = strlen(model.text_buffer);
    const bool at_start = length == 0 || model.clear_default_text;
    // A long press reverses the case: at the start short gives 'A' and long 'a', later short gives
    // 'a' and long 'A'. Digits are the same either way, and '_' becomes a space where a letter
    // would be a capital.
    const bool capitalise = at_start ? !long_press : long_press;
    if(key == ENTER_KEY) {
        // The validator comes before the length test, so a text that is too short can still raise
        // its message. One that passes but is below minimum_length is ignored without a message.
        if(model.validator_callback &&
            !model.validator_callback(model.text_buffer, model.validator_text, model.validator_callback_context)) {
            model.validator_message_visible = true;
            outcome.show_message = true;
        } else if(model.callback && length >= model.minimum_length) {
            outcome.callback = model.callback;
            outcome.callback_context = model.callback_context;
        }
    } else if(key == BACKSPACE_KEY) {
        delete_last(model);
    } else {
        // Typing over a suggestion starts at index 0, and the terminator written below cuts off
        // the rest of it.
        if(model.clear_default_text) length = 0;
        char c = key;
        if(capitalise) {
            if(c == '_') {
                c = ' ';
            } else if(std::islower(static_cast<unsigned char>(c))) {
                c = char(std::toupper(c));
            }
        }
        // Leaves room for the terminator. With a buffer of 8, a seventh character is accepted at
        // length 6, but at length 7 the test 8 < 8 fails and the key press is dropped.
        if(length + 1 < model.text_buffer_size) {
            model.text_buffer[length] = c;
            model.text_buffer[length + 1] = '\0';
        }
    }
    // Also after enter, which keeps the suggested text but turns it into ordinary text.
    model.clear_default_text = false;
    return outcome;
}

bool text_input_input_callback(InputEvent* event, void* context) {
    TextInput* text_input = static_cast<TextInput*>(context);
    // Other event types are passed on, so a message is not dismissed by them either.
    if(event->type != InputTypeShort && event->type != InputTypeLong && event->type != InputTypeRepeat) {
        return false;
    }
    OkOutcome outcome;
    bool consumed = false;
    {
        Model model(text_input->view, true);
        // The key press that hides the message does nothing else, whichever key it is.
        if(model->validator_message_visible) {
            model->validator_message_visible = false;
            return true;
        }
        switch(event->key) {
        case InputKeyUp:
        case InputKeyDown:
        case InputKeyLeft:
        case InputKeyRight:
            move_selection(*model, event->key);
            consumed = true;
            break;
        case InputKeyOk:
            // Repeats are ignored, so holding OK does not type a row of characters.
            if(event->type != InputTypeRepeat) {
                outcome = text_input_handle_ok(*model, event->type == InputTypeLong);
                consumed = true;
            }
            break;
        case InputKeyBack:
            // A short Back is left unconsumed for whoever handles it outside. Holding it deletes
            // one character on the long press and one more on each repeat.
            if(event->type != InputTypeShort) {
                delete_last(*model);
                model->clear_default_text = false;
                consumed = true;
            }
            break;
        default:
            break;
        }
    }
    if(outcome.show_message) {
        // Done after the scope because the timer's callback opens the model as well. The duration
        // is in ticks: at 1000 ticks per second, 4 * 1000 = 4000.
        zarn_check(zarn_timer_start(text_input->timer, kValidatorMessageSeconds * zarn_kernel_get_tick_frequency()) ==
                   ZarnStatusOk);
    }
    // The model is released and the callback was copied, so it may reset or reconfigure this text
    // input.
    if(outcome.callback) outcome.callback(outcome.callback_context);
    return consumed;
}

// Clearing the flag again after a key press has already hidden the message does no harm.
void validator_timer_callback(void* context) {
    TextInput* text_input = static_cast<TextInput*>(context);
    Model model(text_input->view, true);
    model->validator_message_visible = false;
}

} // namespace

TextInput* text_input_alloc(void) {
    TextInput* text_input = new TextInput{};
    text_input->view = view_alloc();
    view_set_context(text_input->view, text_input);
    module_model_create<TextInputModel>(text_input->view);
    {
        Model model(text_input->view, false);
        // Made once here and reused for every validation, so the validator has a string to write
        // its message to.
        model->validator_text = zarn_string_alloc();
    }
    view_set_draw_callback(text_input->view, text_input_draw_callback);
    view_set_input_callback(text_input->view, text_input_input_callback);
    text_input->timer = zarn_timer_alloc(validator_timer_callback, ZarnTimerTypeOnce, text_input);
    return text_input;
}

void text_input_free(TextInput* text_input) {
    zarn_check(text_input);
    // First, because the timer's callback reaches into the view and model released below.
    zarn_timer_free(text_input->timer);
    {
        Model model(text_input->view, false);
        zarn_string_free(model->validator_text);
    }
    module_model_destroy<TextInputModel>(text_input->view);
    view_free(text_input->view);
    delete text_input;
}

View* text_input_get_view(TextInput* text_input) {
    zarn_check(text_input);
    return text_input->view;
}

void text_input_reset(TextInput* text_input) {
    zarn_check(text_input);
    Model model(text_input->view, true);
    // Saved across the assignment, which would set the pointer to null and leak the string.
    // Everything else returns to its default: the buffer and both callbacks are forgotten and
    // minimum_length is 1 again.
    ZarnString* validator_text = model->validator_text;
    zarn_string_reset(validator_text);
    *model = TextInputModel();
    model->validator_text = validator_text;
}

// The buffer is not copied, must hold a terminated string and has to live as long as it is set
// here. The size includes the terminator, so a size of 1 leaves no room for typing.
void text_input_set_result_callback(TextInput* text_input, TextInputCallback callback, void* callback_context,
    char* text_buffer, size_t text_buffer_size, bool clear_default_text) {
    zarn_check(text_input);
    zarn_check(text_buffer);
    zarn_check(text_buffer_size > 0);
    Model model(text_input->view, true);
    model->callback = callback;
    model->callback_context = callback_context;
    model->text_buffer = text_buffer;
    model->text_buffer_size = text_buffer_size;
    model->clear_default_text = clear_default_text;
    // With a text already present the selection starts on enter, so a single OK can accept it;
    // otherwise it starts on 'q'.
    if(text_buffer[0] != '\0') {
        model->selected_row = kEnterRow;
        model->selected_column = kEnterColumn;
    } else {
        model->selected_row = 0;
        model->selected_column = 0;
    }
}

void text_input_set_minimum_length(TextInput* text_input, size_t minimum_length) {
    zarn_check(text_input);
    Model model(text_input->view, true);
    // Counted in bytes without the terminator. A value of 0 lets enter accept an empty text.
    model->minimum_length = minimum_length;
}

void text_input_set_validator(TextInput* text_input, TextInputValidatorCallback callback, void* callback_context) {
    zarn_check(text_input);
    Model model(text_input->view, true);
    // NULL turns validation off, and enter then depends only on the minimum length.
    model->validator_callback = callback;
    model->validator_callback_context = callback_context;
}

TextInputValidatorCallback text_input_get_validator_callback(TextInput* text_input) {
    zarn_check(text_input);
    Model model(text_input->view, false);
    return model->validator_callback;
}

void* text_input_get_validator_callback_context(TextInput* text_input) {
    zarn_check(text_input);
    Model model(text_input->view, false);
    return model->validator_callback_context;
}

void text_input_set_header_text(TextInput* text_input, const char* text) {
    zarn_check(text_input);
    Model model(text_input->view, true);
    // The pointer is kept, not the characters, so the string must outlive its use; NULL becomes an
    // empty literal, since drawing does not test for null.
    model->header = text ? text : "";
}
