// A canvas of one's own: for the GUI service, and for the boot screens that draw before the service
// runs or instead of it.
#pragma once

#include "canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the display and shows a blank frame.
Canvas* canvas_init(void);

void canvas_free(Canvas* canvas);

// Clear buffer, colour black, FontSecondary, text left to right.
void canvas_reset(Canvas* canvas);

// Sends the buffer to the display, then calls every commit callback in registration order.
void canvas_commit(Canvas* canvas);

#ifdef __cplusplus
}
#endif
