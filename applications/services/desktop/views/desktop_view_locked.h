// Lock screen overlay: the closing doors, the "Locked"/"Unlocked" notes, the unlock hint and the
// three Back presses that open a lock without a PIN.
#pragma once

#include <stdbool.h>

#include "applications/services/desktop/desktop_events.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DesktopViewLocked DesktopViewLocked;

DesktopViewLocked* desktop_view_locked_alloc(void);
void desktop_view_locked_free(DesktopViewLocked* locked_view);
View* desktop_view_locked_get_view(DesktopViewLocked* locked_view);
void desktop_view_locked_set_callback(DesktopViewLocked* locked_view, DesktopViewCallback callback, void* context);
// Requires the unlocked state.
void desktop_view_locked_lock(DesktopViewLocked* locked_view, bool pin_locked);
// Requires the locked state; the doors close over about 0.7 s.
void desktop_view_locked_close_doors(DesktopViewLocked* locked_view);
// Shows "Unlocked" for 2 s.
void desktop_view_locked_unlock(DesktopViewLocked* locked_view);
void desktop_view_locked_update(DesktopViewLocked* locked_view);
bool desktop_view_locked_is_locked_hint_visible(DesktopViewLocked* locked_view);

#ifdef __cplusplus
}
#endif
