// Lock menu: lock now, mute or unmute (stealth mode), dummy or default mode.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/desktop/desktop_events.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interface of the lock menu view, with its rows numbered from top to bottom. The owner registers
// a callback for the chosen action and passes in the current modes, which decide the wording of
// two rows.
typedef enum {
    DesktopLockMenuIndexLock = 0,
    DesktopLockMenuIndexStealth = 1,
    DesktopLockMenuIndexDummy = 2,
    // Sizes the row tables and serves as the modulus when the selection wraps, so it must equal
    // the number of rows.
    DesktopLockMenuIndexTotalCount = 3,
} DesktopLockMenuIndex;

typedef struct DesktopLockMenuView DesktopLockMenuView;

DesktopLockMenuView* desktop_lock_menu_alloc(void);
void desktop_lock_menu_free(DesktopLockMenuView* lock_menu);
View* desktop_lock_menu_get_view(DesktopLockMenuView* lock_menu);
void desktop_lock_menu_set_callback(DesktopLockMenuView* lock_menu, DesktopViewCallback callback, void* context);
void desktop_lock_menu_set_dummy_mode_state(DesktopLockMenuView* lock_menu, bool dummy_mode);
void desktop_lock_menu_set_stealth_mode_state(DesktopLockMenuView* lock_menu, bool stealth_mode);
void desktop_lock_menu_set_idx(DesktopLockMenuView* lock_menu, uint8_t idx);

#ifdef __cplusplus
}
#endif
