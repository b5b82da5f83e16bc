// Dialog: header, text and icon with up to three soft-key buttons reported through one callback.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DialogEx DialogEx;

typedef enum {
    DialogExResultLeft = 0,
    DialogExResultCenter = 1,
    DialogExResultRight = 2,
    DialogExPressLeft = 3,
    DialogExPressCenter = 4,
    DialogExPressRight = 5,
    DialogExReleaseLeft = 6,
    DialogExReleaseCenter = 7,
    DialogExReleaseRight = 8,
} DialogExResult;

typedef void (*DialogExResultCallback)(DialogExResult result, void* context);

DialogEx* dialog_ex_alloc(void);
void dialog_ex_free(DialogEx* dialog_ex);
View* dialog_ex_get_view(DialogEx* dialog_ex);

void dialog_ex_set_result_callback(DialogEx* dialog_ex, DialogExResultCallback callback);
void dialog_ex_set_context(DialogEx* dialog_ex, void* context);

// Texts are copied; NULL is an empty text, which is not drawn.
void dialog_ex_set_header(DialogEx* dialog_ex, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical);
void dialog_ex_set_text(DialogEx* dialog_ex, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical);

// NULL removes the icon.
void dialog_ex_set_icon(DialogEx* dialog_ex, uint8_t x, uint8_t y, const Icon* icon);

// NULL or an empty text removes the button.
void dialog_ex_set_left_button_text(DialogEx* dialog_ex, const char* text);
void dialog_ex_set_center_button_text(DialogEx* dialog_ex, const char* text);
void dialog_ex_set_right_button_text(DialogEx* dialog_ex, const char* text);

// Empty texts at (0, 0) left/bottom, no icon, no buttons.
void dialog_ex_reset(DialogEx* dialog_ex);

// Also report Press and Release of the button keys.
void dialog_ex_enable_extended_events(DialogEx* dialog_ex);
void dialog_ex_disable_extended_events(DialogEx* dialog_ex);

#ifdef __cplusplus
}
#endif
