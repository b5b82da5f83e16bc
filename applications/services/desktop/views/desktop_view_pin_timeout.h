// Countdown after too many wrong PINs: every key is swallowed until it reaches 0.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gives C and C++ callers an opaque countdown view: allocate it, set the callback, then call
// start, which sets the timer going at once.
typedef struct DesktopViewPinTimeout DesktopViewPinTimeout;

typedef void (*DesktopViewPinTimeoutDoneCallback)(void* context);

DesktopViewPinTimeout* desktop_view_pin_timeout_alloc(void);
void desktop_view_pin_timeout_free(DesktopViewPinTimeout* pin_timeout);
View* desktop_view_pin_timeout_get_view(DesktopViewPinTimeout* pin_timeout);
// With 0 seconds the callback still waits for the first tick, about a second later.
void desktop_view_pin_timeout_start(DesktopViewPinTimeout* pin_timeout, uint32_t seconds);
void desktop_view_pin_timeout_set_callback(
    DesktopViewPinTimeout* pin_timeout, DesktopViewPinTimeoutDoneCallback callback, void* context);

#ifdef __cplusplus
}
#endif
