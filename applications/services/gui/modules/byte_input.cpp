// Byte input: the keypad rows, the byte row and the nibble-edit row, the eight-byte window that
// follows the selection, and their drawing.
#include "byte_input.h"

#include <algorithm>
#include <iterator>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "module_model.h"
#include "zarn/core/check.h"

// Edits a caller's byte buffer in place, by hex keypad or by stepping single nibbles. One selected
// row number drives the whole screen: 0 and 1 are the keypad, and moving up leads to the byte row
// and then to the nibble row, which shows index numbers instead of the keypad. Input changes the
// buffer and the selection within the model scope and notes the result in an Outcome; the
// callbacks run after the scope ends. Nothing can be edited until a buffer has been set.
struct ByteInput {
    View* view;
};

namespace {

struct ByteInputKey {
    uint8_t value;
    uint8_t x;
    uint8_t y;
};

// The two special keys share the value field with the digits, so their codes lie outside 0x0 to
// 0xF.
constexpr uint8_t ENTER_KEY = 0xFE;
constexpr uint8_t BACKSPACE_KEY = 0xFF;

constexpr ByteInputKey keyboard_keys_row_1[] = {
    {0x0, 0, 12}, {0x1, 11, 12}, {0x2, 22, 12}, {0x3, 33, 12}, {0x4, 44, 12}, {0x5, 55, 12}, {0x6, 66, 12},
    {0x7, 77, 12}, {BACKSPACE_KEY, 103, 4},
};
constexpr ByteInputKey keyboard_keys_row_2[] = {
    {0x8, 0, 26}, {0x9, 11, 26}, {0xA, 22, 26}, {0xB, 33, 26}, {0xC, 44, 26}, {0xD, 55, 26}, {0xE, 66, 26},
    {0xF, 77, 26}, {ENTER_KEY, 95, 17},
};
constexpr const ByteInputKey* keyboard_rows[] = {keyboard_keys_row_1, keyboard_keys_row_2};
constexpr uint8_t kRowSize = uint8_t(std::size(keyboard_keys_row_1));
// Up and Down change the row and keep the column, which is valid in both rows only if they are
// equally long.
static_assert(std::size(keyboard_keys_row_2) == kRowSize);

// The rows above the keypad.
constexpr int8_t kRowBytes = -1;
// Up lowers the row number by one, so these values have to continue downwards from keypad row 0.
constexpr int8_t kRowNibbles = -2;
constexpr uint8_t kVisibleBytes = 8;
constexpr uint32_t kIndexDigitsLimit = 100;

constexpr char kHexDigits[] = "0123456789ABCDEF";

struct ByteInputModel {
    const char* header = "";
    // The caller's buffer, neither copied nor freed here. It has to stay valid while the view can
    // draw or take input.
    uint8_t* bytes = nullptr;
    uint8_t bytes_count = 0;
    ByteInputCallback input_callback = nullptr;
    ByteChangedCallback changed_callback = nullptr;
    void* callback_context = nullptr;
    // Which half of the selected byte the next digit or step changes; used by the keypad and the
    // nibble row alike.
    bool selected_high_nibble = true;
    uint8_t selected_byte = 0;
    int8_t selected_row = 0;
    // Kept while the selection is above the keypad, so coming back down lands on the same key.
    uint8_t selected_column = 0;
    // Buffer index shown in the leftmost slot. It stays 0 for buffers of up to 8 bytes.
    uint8_t first_visible_byte = 0;
};

using Model = ModelScope<ByteInputModel>;

// Callbacks to make once the model is released.
struct Outcome {
    bool changed = false;
    bool save = false;
};

// Moves on by one byte and scrolls the window so that the byte after the selection stays in sight.
// With 12 bytes, going from 6 to 7 gives 7 - 0 > 6, so the window starts at 1 and the selection
// stays in slot 6. At window start 4 = 12 - 8 it stops, and the selection can reach slot 7.
void select_next_byte(ByteInputModel& model) {
    if(model.selected_byte + 1 >= model.bytes_count) return;
    model.selected_byte++;
    if(model.bytes_count > kVisibleBytes && model.selected_byte - model.first_visible_byte > 6 &&
        model.first_visible_byte < model.bytes_count - kVisibleBytes) {
        model.first_visible_byte++;
    }
}

void select_previous_byte(ByteInputModel& model) {
    if(model.selected_byte == 0) return;
    model.selected_byte--;
    // Keeps the preceding byte in sight: with the window at 3, moving from 4 to 3 shifts it to 2.
    // The selection is therefore in slot 0 only at the start of the buffer.
    if(model.selected_byte == model.first_visible_byte && model.first_visible_byte > 0) model.first_visible_byte--;
}

// Digits fill the high half first, then the low half, then move on: A and 5 turn 0x00 into 0xA0
// and then 0xA5. On the last byte there is no next one, so a further digit overwrites its high
// half again.
void set_nibble(ByteInputModel& model, uint8_t value) {
    uint8_t& byte = model.bytes[model.selected_byte];
    if(model.selected_high_nibble) {
        byte = uint8_t((byte & 0x0F) | (value << 4));
        model.selected_high_nibble = false;
    } else {
        byte = uint8_t((byte & 0xF0) | value);
        model.selected_high_nibble = true;
        select_next_byte(model);
    }
}

// Each half wraps on its own with no carry into the other: stepping the high half of 0xF3 up gives
// 0x103, masked to 0x00, so the byte is 0x03. Stepping the low half of 0x30 down gives 0x3F.
void step_nibble(ByteInputModel& model, int step) {
    uint8_t& byte = model.bytes[model.selected_byte];
    if(model.selected_high_nibble) {
        byte = uint8_t((byte & 0x0F) | ((byte + step * 0x10) & 0xF0));
    } else {
        byte = uint8_t((byte & 0xF0) | ((byte + step) & 0x0F));
    }
}

// Clears both halves whichever is selected. On the first byte the selection stays, so repeated
// calls are harmless to the index.
void clear_and_back(ByteInputModel& model) {
    model.bytes[model.selected_byte] = 0;
    model.selected_high_nibble = true;
    select_previous_byte(model);
}

Outcome press_ok(ByteInputModel& model) {
    Outcome outcome;
    // From the byte row OK only returns to the keypad, at the high half, just as Down does.
    if(model.selected_row == kRowBytes) {
        model.selected_row = 0;
        model.selected_high_nibble = true;
        return outcome;
    }
    if(model.selected_row == kRowNibbles) {
        outcome.save = true;
        return outcome;
    }
    // The lookup needs a row of 0 or 1; the two negative rows have been handled above.
    const uint8_t value = keyboard_rows[model.selected_row][model.selected_column].value;
    if(value == ENTER_KEY) {
        outcome.save = true;
    } else if(value == BACKSPACE_KEY) {
        clear_and_back(model);
        outcome.changed = true;
    } else {
        set_nibble(model, value);
        outcome.changed = true;
    }
    return outcome;
}

// Applies an arrow key according to the selected row. It reports a change only for nibble steps,
// since other moves leave the bytes as they are.
Outcome move(ByteInputModel& model, InputKey key) {
    Outcome outcome;
    const bool keypad = model.selected_row >= 0;
    switch(key) {
    case InputKeyUp:
        if(model.selected_row == kRowNibbles) {
            step_nibble(model, 1);
            outcome.changed = true;
        } else {
            // Goes from 1 through 0 and -1 to -2. The nibble row is handled above, so the number
            // never falls below it.
            model.selected_row--;
        }
        break;
    case InputKeyDown:
        // In the nibble row Down edits instead of moving; a short Back is what leaves that row.
        if(model.selected_row == kRowNibbles) {
            step_nibble(model, -1);
            outcome.changed = true;
        } else if(model.selected_row == kRowBytes) {
            model.selected_row = 0;
            model.selected_high_nibble = true;
        } else if(model.selected_row == 0) {
            model.selected_row = 1;
        }
        break;
    case InputKeyRight:
        if(keypad) {
            model.selected_column = model.selected_column + 1 < kRowSize ? model.selected_column + 1 : 0;
        } else if(model.selected_row == kRowBytes) {
            select_next_byte(model);
        } else if(model.selected_high_nibble) {
            model.selected_high_nibble = false;
        } else if(model.selected_byte + 1 < model.bytes_count) {
            model.selected_high_nibble = true;
            select_next_byte(model);
        }
        break;
    case InputKeyLeft:
        if(keypad) {
            model.selected_column = model.selected_column > 0 ? model.selected_column - 1 : kRowSize - 1;
        } else if(model.selected_row == kRowBytes) {
            select_previous_byte(model);
        } else if(!model.selected_high_nibble) {
            model.selected_high_nibble = true;
        } else if(model.selected_byte > 0) {
            // The low half of the previous byte is the one directly to the left. At the first high
            // half nothing moves.
            model.selected_high_nibble = false;
            select_previous_byte(model);
        }
        break;
    default:
        break;
    }
    return outcome;
}

void draw_hex_glyph(Canvas* canvas, int32_t x, int32_t y, uint8_t nibble) {
    canvas_draw_glyph(canvas, x, y, uint16_t(kHexDigits[nibble & 0x0F]));
}

void draw_bytes(Canvas* canvas, const ByteInputModel& model) {
    const bool byte_row = model.selected_row == kRowBytes;
    // In the byte row the digits sit one pixel further left, inside a selection box two pixels
    // narrower than the frame used otherwise.
    const int32_t shift = byte_row ? -1 : 0;
    if(byte_row) {
        canvas_set_color(canvas, ColorBlack);
        canvas_draw_box(canvas, 0, 12, 127, 19);
        canvas_set_color(canvas, ColorWhite);
        elements_slightly_rounded_frame(canvas, 6, 14, 115, 15);
        canvas_draw_icon(canvas, 2, 19, &I_ButtonLeftSmall_3x5);
        canvas_draw_icon(canvas, 122, 19, &I_ButtonRightSmall_3x5);
    } else {
        elements_slightly_rounded_frame(canvas, 6, 14, 116, 15);
        canvas_draw_icon(canvas, 2, 19, &I_ButtonLeftSmall_3x5);
        canvas_draw_icon(canvas, 123, 19, &I_ButtonRightSmall_3x5);
    }
    canvas_set_font(canvas, FontKeyboard);
    // At most 8 slots, and fewer for a short buffer, so the loop never reads past the buffer's
    // end.
    const uint8_t shown = uint8_t(std::min<int>(kVisibleBytes, model.bytes_count - model.first_visible_byte));
    const bool more_after = model.bytes_count - model.first_visible_byte > kVisibleBytes;
    for(uint8_t slot = 0; slot < shown; slot++) {
        const uint8_t index = uint8_t(model.first_visible_byte + slot);
        const uint8_t byte = model.bytes[index];
        const int32_t x = 14 * slot;
        const bool selected = index == model.selected_byte;
        // Where bytes are hidden before or after the window, the outer half of the edge slot shows
        // a marker instead of its digit. The selected byte is exempt, so its value can be read in
        // full.
        const bool placeholder_high = slot == 0 && model.first_visible_byte > 0 && !selected;
        const bool placeholder_low = slot == kVisibleBytes - 1 && more_after && !selected;
        if(selected) {
            if(byte_row) {
                canvas_draw_box(canvas, x + 8, 16, 13, 11);
                canvas_set_color(canvas, ColorBlack);
            } else {
                canvas_draw_frame(canvas, x + 8, 16, 15, 11);
            }
        }
        // The byte row marks the whole byte; in the other rows the half to be edited is shown
        // inverted.
        const bool invert_high = selected && !byte_row && model.selected_high_nibble;
        const bool invert_low = selected && !byte_row && !model.selected_high_nibble;
        for(int half = 0; half < 2; half++) {
            const bool high = half == 0;
            const int32_t glyph_x = x + (high ? 10 : 16) + shift;
            if(high ? placeholder_high : placeholder_low) {
                canvas_draw_icon(canvas, high ? 10 + shift : glyph_x, 18, &I_More_data_placeholder_5x7);
                continue;
            }
            if(high ? invert_high : invert_low) {
                canvas_draw_box(canvas, glyph_x - 1, 17, 7, 9);
                // The box was filled in the current colour, so the digit needs the opposite one;
                // the second inversion puts the colour back.
                canvas_invert_color(canvas);
            }
            draw_hex_glyph(canvas, glyph_x, 25, high ? byte >> 4 : byte);
            if(high ? invert_high : invert_low) canvas_invert_color(canvas);
        }
        if(selected && model.selected_row == kRowNibbles) {
            canvas_draw_icon(canvas, x + 14, 11, &I_arrow_nano_up);
            canvas_draw_icon(canvas, x + 14, 30, &I_arrow_nano_down);
        }
        // Undoes the colour change made for a selected byte before the next slot is drawn.
        canvas_set_color(canvas, byte_row ? ColorWhite : ColorBlack);
    }
    canvas_set_color(canvas, ColorBlack);
}

void draw_indexes(Canvas* canvas, const ByteInputModel& model) {
    // Two digits per slot suffice up to 99. For buffers longer than 8 bytes the sum is the window
    // start plus 9: a start of 91 gives 100 and shows 92 to 99, while 92 gives 101 and switches to
    // the single number below.
    if(model.first_visible_byte + std::min<uint32_t>(model.bytes_count, 9) <= kIndexDigitsLimit) {
        canvas_draw_icon(canvas, 1, 33, &I_Hashmark_7x7);
        canvas_set_font(canvas, FontKeyboard);
        const uint8_t shown = uint8_t(std::min<int>(kVisibleBytes, model.bytes_count - model.first_visible_byte));
        for(uint8_t slot = 0; slot < shown; slot++) {
            const uint32_t number = uint32_t(model.first_visible_byte) + slot + 1;
            const int32_t x = 14 * slot;
            canvas_draw_glyph(canvas, x + 10, 40, uint16_t('0' + number / 10 % 10));
            canvas_draw_glyph(canvas, x + 16, 40, uint16_t('0' + number % 10));
        }
        return;
    }
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str(canvas, 8, 40, "Selected index");
    canvas_set_font(canvas, FontPrimary);
    // Room for three digits and the terminator: bytes_count is at most 255, so the one-based
    // number is too.
    char number[4];
    snprintf(number, sizeof(number), "%u", unsigned(model.selected_byte) + 1);
    canvas_draw_str(canvas, 83, 40, number);
}

void draw_keyboard(Canvas* canvas, const ByteInputModel& model) {
    canvas_set_font(canvas, FontKeyboard);
    for(int8_t row = 0; row < 2; row++) {
        for(uint8_t column = 0; column < kRowSize; column++) {
            const ByteInputKey& key = keyboard_rows[row][column];
            const bool selected = row == model.selected_row && column == model.selected_column;
            const int32_t x = key.x;
            const int32_t y = key.y;
            if(key.value == ENTER_KEY) {
                canvas_draw_icon(canvas, x + 7, y + 31, selected ? &I_KeySaveSelected_24x11 : &I_KeySave_24x11);
            } else if(key.value == BACKSPACE_KEY) {
                canvas_draw_icon(
                    canvas, x + 7, y + 31, selected ? &I_KeyBackspaceSelected_16x9 : &I_KeyBackspace_16x9);
            } else {
                if(selected) {
                    canvas_draw_box(canvas, x + 4, y + 21, 11, 13);
                    canvas_set_color(canvas, ColorWhite);
                }
                draw_hex_glyph(canvas, x + 7, y + 31, key.value);
                canvas_set_color(canvas, ColorBlack);
            }
            // While the byte row is active, the remembered column is outlined in the top row to
            // show where Down or OK will land.
            if(model.selected_row == kRowBytes && row == 0 && column == model.selected_column) {
                canvas_draw_frame(canvas, x + 4, y + 21, 11, 13);
            }
        }
    }
}

void byte_input_draw_callback(Canvas* canvas, void* data) {
    ByteInputModel* model = static_cast<ByteInputModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    if(model->selected_row == kRowBytes) {
        canvas_draw_icon(canvas, 3, 4, &I_SmallArrowUp_3x5);
        canvas_draw_str(canvas, 10, 9, "Move up for alternate input");
    } else if(model->selected_row == kRowNibbles) {
        canvas_draw_icon(canvas, 3, 1, &I_Pin_back_arrow_10x8);
        canvas_draw_str_aligned(canvas, 16, 9, AlignLeft, AlignBottom, "back to keyboard");
        elements_button_center(canvas, "Save");
    } else {
        canvas_draw_str(canvas, 2, 9, model->header);
    }
    // Without a buffer only the text above is drawn, as the drawing below reads the bytes.
    if(!model->bytes) return;
    draw_bytes(canvas, *model);
    if(model->selected_row == kRowNibbles) {
        draw_indexes(canvas, *model);
    } else {
        draw_keyboard(canvas, *model);
    }
}

bool byte_input_input_callback(InputEvent* event, void* context) {
    ByteInput* byte_input = static_cast<ByteInput*>(context);
    Outcome outcome;
    bool consumed = false;
    ByteChangedCallback changed_callback;
    ByteInputCallback input_callback;
    void* callback_context;
    {
        Model model(byte_input->view, true);
        // Every edit below writes through this pointer, so without a buffer all events go
        // unconsumed.
        if(!model->bytes) return false;
        if(event->key == InputKeyBack) {
            // A short Back is used only to step from the nibble row to the byte row; in other rows
            // it stays unconsumed.
            if(event->type == InputTypeShort && model->selected_row == kRowNibbles) {
                model->selected_row = kRowBytes;
                // Holding Back erases backwards, one byte for the long press and one for each
                // repeat, in any row.
                consumed = true;
            } else if(event->type == InputTypeLong || event->type == InputTypeRepeat) {
                clear_and_back(*model);
                outcome.changed = true;
                consumed = true;
            }
        } else if(event->type == InputTypeShort || event->type == InputTypeRepeat) {
            outcome = event->key == InputKeyOk ? press_ok(*model) : move(*model, event->key);
            consumed = true;
        }
        // Copied while the model is held, so the calls below need no access to it and may use this
        // module's functions.
        changed_callback = model->changed_callback;
        input_callback = model->input_callback;
        callback_context = model->callback_context;
    }
    // Tells of an edit even if the value came out the same, such as typing 0 over 0.
    if(outcome.changed && changed_callback) changed_callback(callback_context);
    if(outcome.save && input_callback) input_callback(callback_context);
    return consumed;
}

} // namespace

ByteInput* byte_input_alloc(void) {
    ByteInput* byte_input = new ByteInput{};
    byte_input->view = view_alloc();
    view_set_context(byte_input->view, byte_input);
    module_model_create<ByteInputModel>(byte_input->view);
    view_set_draw_callback(byte_input->view, byte_input_draw_callback);
    view_set_input_callback(byte_input->view, byte_input_input_callback);
    return byte_input;
}

void byte_input_free(ByteInput* byte_input) {
    zarn_check(byte_input);
    // Has to come before the view is freed, as the model is reached through it.
    module_model_destroy<ByteInputModel>(byte_input->view);
    view_free(byte_input->view);
    delete byte_input;
}

View* byte_input_get_view(ByteInput* byte_input) {
    zarn_check(byte_input);
    return byte_input->view;
}

void byte_input_set_result_callback(ByteInput* byte_input, ByteInputCallback input_callback,
    ByteChangedCallback changed_callback, void* callback_context, uint8_t* bytes, uint8_t bytes_count) {
    zarn_check(byte_input);
    zarn_check(bytes);
    // With at least one byte, the initial selection of byte 0 is valid, which the editing code
    // relies on.
    zarn_check(bytes_count > 0);
    Model model(byte_input->view, true);
    // Assigning a fresh model resets the selection, row and window for the new buffer; the header
    // is carried over, so it can be set before or after this call.
    const char* header = model->header;
    *model = ByteInputModel();
    model->header = header;
    model->input_callback = input_callback;
    model->changed_callback = changed_callback;
    model->callback_context = callback_context;
    model->bytes = bytes;
    model->bytes_count = bytes_count;
}

void byte_input_set_header_text(ByteInput* byte_input, const char* text) {
    zarn_check(byte_input);
    Model model(byte_input->view, true);
    // Replacing null keeps the header pointer non-null for the draw callback, which passes it on
    // unchecked. The text is not copied.
    model->header = text ? text : "";
}
