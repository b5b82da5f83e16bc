// Number input: a signed whole number typed on a keypad of digits, sign, backspace and enter,
// accepted only within a range.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NumberInput NumberInput;

// Enter with a number within the range.
typedef void (*NumberInputCallback)(void* context, int32_t number);

NumberInput* number_input_alloc(void);
void number_input_free(NumberInput* number_input);
View* number_input_get_view(NumberInput* number_input);

// Starts the entry at `current_number`; the sign key is offered only when the range holds negative
// and non-negative numbers.
void number_input_set_result_callback(NumberInput* number_input, NumberInputCallback callback, void* callback_context,
    int32_t current_number, int32_t min_value, int32_t max_value);
// Copied.
void number_input_set_header_text(NumberInput* number_input, const char* text);

#ifdef __cplusplus
}
#endif
