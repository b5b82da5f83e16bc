// Text box: a framed, read-only text that scrolls line by line, faster while a key is held.
#pragma once

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TextBox TextBox;

typedef enum {
    // FontSecondary.
    TextBoxFontText = 0,
    // FontKeyboard, monospaced for hex dumps.
    TextBoxFontHex = 1,
} TextBoxFont;

typedef enum {
    // Opens at the first line.
    TextBoxFocusStart = 0,
    // Opens where the last line is at the bottom.
    TextBoxFocusEnd = 1,
} TextBoxFocus;

TextBox* text_box_alloc(void);
void text_box_free(TextBox* text_box);
View* text_box_get_view(TextBox* text_box);

// `text` is not copied and must outlive its use; it is laid out again on the next draw.
void text_box_set_text(TextBox* text_box, const char* text);
void text_box_set_font(TextBox* text_box, TextBoxFont font);
void text_box_set_focus(TextBox* text_box, TextBoxFocus focus);

// No text, text font, focus at the start.
void text_box_reset(TextBox* text_box);

#ifdef __cplusplus
}
#endif
