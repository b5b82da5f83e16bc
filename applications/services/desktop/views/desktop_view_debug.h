// Debug screen: uptime, hardware identity, firmware build and radio stack, redrawn every second.
#pragma once

#include "applications/services/desktop/desktop_events.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DesktopDebugView DesktopDebugView;

DesktopDebugView* desktop_debug_alloc(void);
void desktop_debug_free(DesktopDebugView* debug_view);
View* desktop_debug_get_view(DesktopDebugView* debug_view);
void desktop_debug_set_callback(DesktopDebugView* debug_view, DesktopViewCallback callback, void* context);

#ifdef __cplusplus
}
#endif
