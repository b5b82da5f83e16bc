// Number input: the keypad, moves that skip a hidden sign key, digits kept only while the number
// stays in range, and enter refused (drawn blocked) outside it.
#include "number_input.h"

#include <cinttypes>
#include <iterator>
#include <string>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "lib/toolbox/cli/strint.h"
#include "module_model.h"
#include "zarn/core/check.h"

// Edits a 32-bit number as text on a keypad of two rows. The input callback either moves the
// selection or runs the selected key: digits, backspace and sign edit text_buffer and keep
// current_number beside it, while enter parses the text again and checks it against the range. The
// result callback is called only after the model is released, so it may use this module's
// functions. Drawing applies the same parsing and range test to choose the icon of the enter key.
struct NumberInput {
    View* view;
};

namespace {

// Positions are relative to the keypad: drawing adds 7 to x and 31 to y, so the key 5 at 0, 26 has
// its glyph placed at 7, 57.
struct NumberInputKey {
    char text;
    size_t x;
    size_t y;
};

// These characters mark the keys that are not digits; drawing and press_key switch on them and
// treat every other key as a digit to append.
constexpr char ENTER_KEY = '\r';
constexpr char BACKSPACE_KEY = '\b';
constexpr char SIGN_KEY = '-';

constexpr NumberInputKey number_input_keys_row_1[] = {
    {'0', 0, 12}, {'1', 11, 12}, {'2', 22, 12}, {'3', 33, 12}, {'4', 44, 12}, {BACKSPACE_KEY, 103, 4},
};
constexpr NumberInputKey number_input_keys_row_2[] = {
    {'5', 0, 26}, {'6', 11, 26}, {'7', 22, 26}, {'8', 33, 26}, {'9', 44, 26}, {SIGN_KEY, 55, 17}, {ENTER_KEY, 95, 17},
};

struct KeypadRow {
    const NumberInputKey* keys;
    size_t size;
};

constexpr KeypadRow keypad_rows[] = {
    {number_input_keys_row_1, std::size(number_input_keys_row_1)},
    {number_input_keys_row_2, std::size(number_input_keys_row_2)},
};
// Both are columns of the second row and must match its table: digits in 0 to 4, then sign, then
// enter.
constexpr size_t kSignColumn = 5;
constexpr size_t kEnterColumn = 6;

struct NumberInputModel {
    std::string header;
    // Can be empty or a lone "-" while no number has been typed yet.
    std::string text_buffer;
    // Follows the text as it is edited and is 0 while the text holds no number. It may lie below
    // min_value during typing, since a number such as 25 has to pass through 2.
    int32_t current_number = 0;
    int32_t max_value = 0;
    int32_t min_value = 0;
    NumberInputCallback callback = nullptr;
    void* callback_context = nullptr;
    size_t selected_row = 0;
    size_t selected_column = 0;
};

using Model = ModelScope<NumberInputModel>;

// Zero counts as non-negative here, so a range of -5 to 0 offers the key and a range of -5 to -1
// does not.
bool sign_available(const NumberInputModel& model) {
    return model.min_value < 0 && model.max_value >= 0;
}

// The row matters because the same column of the first row holds backspace, which is never hidden.
bool on_hidden_sign(const NumberInputModel& model) {
    return model.selected_row == 1 && model.selected_column == kSignColumn && !sign_available(model);
}

// The entry as a number; false when it is no number at all or lies outside the 32-bit range.
bool parse_entry(const std::string& text, int32_t* number) {
    if(text.empty()) return false;
    int64_t value = 0;
    char* end = nullptr;
    // The test of end refuses text in which anything is left over after the number.
    if(strint_to_int64(text.c_str(), &end, &value, 10) != StrintParseNoError || *end != '\0') return false;
    // Parsing in 64 bits lets values just past the limits be recognised: 2147483648 is refused
    // here instead of being changed by the cast below.
    if(value < INT32_MIN || value > INT32_MAX) return false;
    *number = int32_t(value);
    return true;
}

bool in_range(const NumberInputModel& model, int32_t number) {
    return number >= model.min_value && number <= model.max_value;
}

bool entry_acceptable(const NumberInputModel& model) {
    int32_t number;
    // The order matters: parse_entry sets number only when it succeeds, so the range test must not
    // run before it.
    return parse_entry(model.text_buffer, &number) && in_range(model, number);
}

std::string number_text(int32_t number) {
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char text[12];
    snprintf(text, sizeof(text), "%" PRId32, number);
    return text;
}

void number_input_draw_callback(Canvas* canvas, void* data) {
    NumberInputModel* model = static_cast<NumberInputModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str(canvas, 2, 9, model->header.c_str());
    elements_slightly_rounded_frame(canvas, 6, 14, 116, 15);
    canvas_draw_str(canvas, 8, 25, model->text_buffer.c_str());

    const bool acceptable = entry_acceptable(*model);
    canvas_set_font(canvas, FontKeyboard);
    for(size_t row = 0; row < std::size(keypad_rows); row++) {
        for(size_t column = 0; column < keypad_rows[row].size; column++) {
            const NumberInputKey& key = keypad_rows[row].keys[column];
            const bool selected = row == model->selected_row && column == model->selected_column;
            const int32_t x = int32_t(key.x);
            const int32_t y = int32_t(key.y);
            switch(key.text) {
            case ENTER_KEY:
                if(acceptable) {
                    canvas_draw_icon(canvas, x + 7, y + 31, selected ? &I_KeySaveSelected_24x11 : &I_KeySave_24x11);
                } else {
                    canvas_draw_icon(canvas, x + 7, y + 31,
                        selected ? &I_KeySaveBlockedSelected_24x11 : &I_KeySaveBlocked_24x11);
                }
                break;
            case BACKSPACE_KEY:
                canvas_draw_icon(
                    canvas, x + 7, y + 31, selected ? &I_KeyBackspaceSelected_16x9 : &I_KeyBackspace_16x9);
                break;
            case SIGN_KEY:
                if(sign_available(*model)) {
                    canvas_draw_icon(canvas, x + 7, y + 31, selected ? &I_KeySignSelected_21x11 : &I_KeySign_21x11);
                }
                break;
            default:
                if(selected) {
                    canvas_draw_box(canvas, x + 4, y + 21, 11, 13);
                    canvas_set_color(canvas, ColorWhite);
                }
                canvas_draw_glyph(canvas, x + 7, y + 31, uint16_t(key.text));
                // Undoes the white set for a selected digit; without it the keys drawn afterwards
                // would be white too.
                canvas_set_color(canvas, ColorBlack);
                break;
            }
        }
    }
}

void move(NumberInputModel& model, InputKey key) {
    const size_t row_size = keypad_rows[model.selected_row].size;
    switch(key) {
    case InputKeyUp:
        if(model.selected_row == 1) {
            model.selected_row = 0;
            // The first row is one key shorter, so going up from enter in column 6 lands on
            // backspace in column 5, while digits keep their column.
            model.selected_column = std::min(model.selected_column, keypad_rows[0].size - 1);
        }
        break;
    case InputKeyDown:
        if(model.selected_row == 0) {
            model.selected_row = 1;
            // Backspace in column 5 leads down to enter in column 6, so the sign key is reached
            // only by moving sideways.
            if(model.selected_column > 4) model.selected_column = kEnterColumn;
            if(on_hidden_sign(model)) model.selected_column--;
        }
        break;
    case InputKeyRight:
        // Sideways moves wrap at the ends of the row. A hidden sign key is stepped over in the
        // direction of travel: right from 9 in column 4 gives 5 and then 6.
        model.selected_column = model.selected_column + 1 < row_size ? model.selected_column + 1 : 0;
        if(on_hidden_sign(model)) model.selected_column++;
        break;
    case InputKeyLeft:
        // From enter in column 6 the step gives 5 and, with the sign key hidden, goes on to 4. The
        // second decrement happens only at column 5, so it cannot pass below 0.
        model.selected_column = model.selected_column > 0 ? model.selected_column - 1 : row_size - 1;
        if(on_hidden_sign(model)) model.selected_column--;
        break;
    default:
        break;
    }
}

void add_digit(NumberInputModel& model, char digit) {
    const std::string typed = model.text_buffer + digit;
    int32_t number;
    // More digits only take a number further from zero, so a digit is refused once it passes a
    // non-negative maximum or a negative minimum. A number still short of a positive minimum is
    // kept: for 10 to 50, 2 is accepted and can grow to 25, while 51 is refused.
    const bool kept = parse_entry(typed, &number) && !(model.max_value >= 0 && number > model.max_value) &&
                      !(model.min_value < 0 && number < model.min_value);
    if(!kept) {
        // A refused digit restores the text of the last number kept, which also drops a lone
        // minus: with a minimum of -5, typing 9 after "-" leaves the field empty.
        model.text_buffer = model.current_number == 0 ? "" : number_text(model.current_number);
        return;
    }
    model.current_number = number;
    // A typed zero is stored as empty text, so typing 0 and then 7 gives "7" and not "07".
    model.text_buffer = number == 0 ? "" : typed;
}

void remove_last(NumberInputModel& model) {
    if(model.text_buffer.empty()) return;
    if(model.text_buffer.size() == 1 && model.current_number < 1) return;
    model.text_buffer.pop_back();
    int32_t number;
    // 42 becomes 4, but taking the digit from -5 leaves just "-", which is no number, so the value
    // falls back to 0.
    model.current_number = parse_entry(model.text_buffer, &number) ? number : 0;
}

void change_sign(NumberInputModel& model) {
    // With no number to negate, the key toggles a lone minus, and the next digit continues from
    // it: "-" and then 3 give -3.
    if(model.text_buffer.empty() || model.current_number == 0) {
        model.text_buffer = model.text_buffer == "-" ? "" : "-";
        return;
    }
    // Widened before negating, because -2147483648 has no positive counterpart in 32 bits.
    const int64_t negated = -int64_t(model.current_number);
    // A change that would leave the range keeps the number as it is: for -10 to 50, 20 stays 20.
    if(negated < model.min_value || negated > model.max_value) {
        model.text_buffer = number_text(model.current_number);
        return;
    }
    model.current_number = int32_t(negated);
    model.text_buffer = number_text(model.current_number);
}

// Carries the callback and its arguments out of press_key to be called once the model is released;
// a null callback means there is nothing to report.
struct EnterOutcome {
    NumberInputCallback callback = nullptr;
    void* context = nullptr;
    int32_t number = 0;
};

EnterOutcome press_key(NumberInputModel& model) {
    EnterOutcome outcome;
    // Relies on move keeping the selected row and column inside the tables.
    const char key = keypad_rows[model.selected_row].keys[model.selected_column].text;
    switch(key) {
    case ENTER_KEY: {
        int32_t number;
        // A number outside the range leaves outcome empty, so enter does nothing; this is where
        // one below a positive minimum is stopped.
        if(parse_entry(model.text_buffer, &number) && in_range(model, number)) {
            model.current_number = number;
            outcome = {model.callback, model.callback_context, number};
        }
        break;
    }
    case BACKSPACE_KEY:
        remove_last(model);
        break;
    case SIGN_KEY:
        // The selection may still rest on the sign key after number_input_set_result_callback has
        // changed the range and hidden it; pressing it then has no effect.
        if(sign_available(model)) change_sign(model);
        break;
    default:
        add_digit(model, key);
        break;
    }
    return outcome;
}

bool number_input_input_callback(InputEvent* event, void* context) {
    NumberInput* number_input = static_cast<NumberInput*>(context);
    // Long and repeat events act like short ones, so a held key goes on moving or typing.
    if(event->type != InputTypeShort && event->type != InputTypeLong && event->type != InputTypeRepeat) {
        return false;
    }
    // Back stays with the owner: it is the only way out of an entry that cannot be accepted.
    if(event->key == InputKeyBack) return false;
    EnterOutcome outcome;
    {
        Model model(number_input->view, true);
        if(event->key == InputKeyOk) {
            outcome = press_key(*model);
        } else {
            move(*model, event->key);
        }
    }
    if(outcome.callback) outcome.callback(outcome.context, outcome.number);
    return true;
}

} // namespace

NumberInput* number_input_alloc(void) {
    NumberInput* number_input = new NumberInput{};
    number_input->view = view_alloc();
    view_set_context(number_input->view, number_input);
    module_model_create<NumberInputModel>(number_input->view);
    view_set_draw_callback(number_input->view, number_input_draw_callback);
    view_set_input_callback(number_input->view, number_input_input_callback);
    return number_input;
}

void number_input_free(NumberInput* number_input) {
    zarn_check(number_input);
    module_model_destroy<NumberInputModel>(number_input->view);
    view_free(number_input->view);
    delete number_input;
}

View* number_input_get_view(NumberInput* number_input) {
    zarn_check(number_input);
    return number_input->view;
}

void number_input_set_result_callback(NumberInput* number_input, NumberInputCallback callback, void* callback_context,
    int32_t current_number, int32_t min_value, int32_t max_value) {
    zarn_check(number_input);
    Model model(number_input->view, true);
    model->callback = callback;
    model->callback_context = callback_context;
    model->current_number = current_number;
    model->min_value = min_value;
    model->max_value = max_value;
    // The starting number is shown without a range check; if it lies outside, enter is drawn
    // blocked until the entry is edited. The selected key stays where it was.
    model->text_buffer = number_text(current_number);
}

void number_input_set_header_text(NumberInput* number_input, const char* text) {
    zarn_check(number_input);
    Model model(number_input->view, true);
    // A std::string cannot be assigned from a null pointer, so null is turned into an empty
    // header.
    model->header = text ? text : "";
}
