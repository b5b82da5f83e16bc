// Text input: a header, the text being edited and an on-screen keyboard of letters, digits, "_",
// backspace and enter, with an optional validator whose refusal shows a message.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "applications/services/gui/view.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TextInput TextInput;

// Enter was chosen with at least the minimum length and the validator's consent.
typedef void (*TextInputCallback)(void* context);
// True to accept `text`; to refuse, false and a message in `error`.
typedef bool (*TextInputValidatorCallback)(const char* text, ZarnString* error, void* context);

TextInput* text_input_alloc(void);
void text_input_free(TextInput* text_input);
View* text_input_get_view(TextInput* text_input);

// Empty header, no buffer, minimum length 1, first key selected, no validator.
void text_input_reset(TextInput* text_input);

// Edits `text_buffer` (`text_buffer_size` bytes with the terminator) in place. With
// `clear_default_text`, the buffer's text is a default that the first key replaces. A text already
// there puts the selection on the enter key.
void text_input_set_result_callback(TextInput* text_input, TextInputCallback callback, void* callback_context,
    char* text_buffer, size_t text_buffer_size, bool clear_default_text);
void text_input_set_minimum_length(TextInput* text_input, size_t minimum_length);
void text_input_set_validator(TextInput* text_input, TextInputValidatorCallback callback, void* callback_context);
TextInputValidatorCallback text_input_get_validator_callback(TextInput* text_input);
void* text_input_get_validator_callback_context(TextInput* text_input);
// Not copied.
void text_input_set_header_text(TextInput* text_input, const char* text);

#ifdef __cplusplus
}
#endif
