// PIN entry: arrow keys fill boxes, Ok confirms, Back clears or leaves; 15 s without a key times out.
// Also shows a PIN read-only, where only the centre button works.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/desktop/helpers/pin_code.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DesktopViewPinInput DesktopViewPinInput;

typedef void (*DesktopViewPinInputCallback)(void* context);
typedef void (*DesktopViewPinInputDoneCallback)(const DesktopPinCode* pin_code, void* context);

DesktopViewPinInput* desktop_view_pin_input_alloc(void);
void desktop_view_pin_input_free(DesktopViewPinInput* pin_input);
View* desktop_view_pin_input_get_view(DesktopViewPinInput* pin_input);

void desktop_view_pin_input_set_context(DesktopViewPinInput* pin_input, void* context);
void desktop_view_pin_input_set_back_callback(DesktopViewPinInput* pin_input, DesktopViewPinInputCallback callback);
void desktop_view_pin_input_set_timeout_callback(DesktopViewPinInput* pin_input, DesktopViewPinInputCallback callback);
void desktop_view_pin_input_set_done_callback(DesktopViewPinInput* pin_input, DesktopViewPinInputDoneCallback callback);

// Labels are copied; NULL clears one.
// A label's x: centred on the screen in the label's font (y stays its baseline).
#define DESKTOP_VIEW_PIN_INPUT_CENTERED 255

void desktop_view_pin_input_set_label_primary(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y, const char* label);
void desktop_view_pin_input_set_label_secondary(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y, const char* label);
// Drawn centred and bottom-aligned, only while no key has been entered.
void desktop_view_pin_input_set_label_tertiary(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y, const char* label);
void desktop_view_pin_input_set_label_button(DesktopViewPinInput* pin_input, const char* label);
// Centre of the boxes (default 64, 32).
void desktop_view_pin_input_set_pin_position(DesktopViewPinInput* pin_input, uint8_t x, uint8_t y);
void desktop_view_pin_input_hide_pin(DesktopViewPinInput* pin_input, bool pin_hidden);
void desktop_view_pin_input_lock_input(DesktopViewPinInput* pin_input);
void desktop_view_pin_input_unlock_input(DesktopViewPinInput* pin_input);
void desktop_view_pin_input_set_pin(DesktopViewPinInput* pin_input, const DesktopPinCode* pin_code);
void desktop_view_pin_input_reset_pin(DesktopViewPinInput* pin_input);

#ifdef __cplusplus
}
#endif
