// Byte input: a row of bytes edited in hexadecimal, nibble by nibble, from an on-screen keypad or
// by stepping nibbles up and down.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ByteInput ByteInput;

// Save was chosen.
typedef void (*ByteInputCallback)(void* context);
// A byte changed.
typedef void (*ByteChangedCallback)(void* context);

ByteInput* byte_input_alloc(void);
void byte_input_free(ByteInput* byte_input);
View* byte_input_get_view(ByteInput* byte_input);

// Edits `bytes` (`bytes_count` of them) in place, starting on the first byte and the keypad.
void byte_input_set_result_callback(ByteInput* byte_input, ByteInputCallback input_callback,
    ByteChangedCallback changed_callback, void* callback_context, uint8_t* bytes, uint8_t bytes_count);
// Not copied.
void byte_input_set_header_text(ByteInput* byte_input, const char* text);

#ifdef __cplusplus
}
#endif
