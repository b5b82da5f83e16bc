// Slideshow view: pages of "/int/.slideshow", stepped with Left/Right/Ok; holding Ok 5 s or an hour
// without a key on a multi-page show powers the device off.
#pragma once

#include "applications/services/desktop/desktop_events.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DesktopSlideshowView DesktopSlideshowView;

DesktopSlideshowView* desktop_view_slideshow_alloc(void);
void desktop_view_slideshow_free(DesktopSlideshowView* slideshow_view);
View* desktop_view_slideshow_get_view(DesktopSlideshowView* slideshow_view);
void desktop_view_slideshow_set_callback(
    DesktopSlideshowView* slideshow_view, DesktopViewCallback callback, void* context);

#ifdef __cplusplus
}
#endif
