// Home screen keys: the menu, the lock menu, the archive, favourites and the power-off hold.
#pragma once

#include <stdbool.h>

#include "applications/services/desktop/desktop_events.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DesktopMainView DesktopMainView;

DesktopMainView* desktop_main_alloc(void);
void desktop_main_free(DesktopMainView* main_view);
View* desktop_main_get_view(DesktopMainView* main_view);
void desktop_main_set_callback(DesktopMainView* main_view, DesktopViewCallback callback, void* context);
void desktop_main_set_dummy_mode_state(DesktopMainView* main_view, bool dummy_mode);

#ifdef __cplusplus
}
#endif
