// One-shot view: plays an icon once with keys blocked, then alternates its last two frames.
#pragma once

#include "applications/services/gui/icon.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OneShotView OneShotView;

typedef void (*OneShotInteractCallback)(void* context);

OneShotView* one_shot_view_alloc(void);
void one_shot_view_free(OneShotView* view);

// A short Right press after the icon has played once calls `callback`.
void one_shot_view_set_interact_callback(OneShotView* view, OneShotInteractCallback callback, void* context);

// `icon` must have at least two frames.
void one_shot_view_start_animation(OneShotView* view, const Icon* icon);

View* one_shot_view_get_view(OneShotView* view);

#ifdef __cplusplus
}
#endif
