// Views: a draw callback, an input callback and a model, shown by a container (dispatcher, holder
// or stack) that decides when the view is visible and where its keys go.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"
#include "applications/services/input/input.h"

#ifdef __cplusplus
extern "C" {
#endif

// Switching to it hides the dispatcher's view port and stops the dispatcher.
#define VIEW_ID_NONE 0xFFFFFFFF
// No navigation: what a view without a previous callback answers.
#define VIEW_ID_IGNORE 0xFFFFFFFE

typedef enum {
    ViewOrientationHorizontal = 0,
    ViewOrientationHorizontalFlip = 1,
    ViewOrientationVertical = 2,
    ViewOrientationVerticalFlip = 3,
} ViewOrientation;

typedef enum {
    ViewModelTypeNone = 0,
    // Plain memory: the writer and the GUI thread must not race.
    ViewModelTypeLockFree = 1,
    // Each access takes the model's own recursive lock; the draw callback runs with it held.
    ViewModelTypeLocking = 2,
} ViewModelType;

typedef struct View View;

typedef void (*ViewDrawCallback)(Canvas* canvas, void* model);
typedef bool (*ViewInputCallback)(InputEvent* event, void* context);
typedef bool (*ViewCustomCallback)(uint32_t event, void* context);
typedef uint32_t (*ViewNavigationCallback)(void* context);
typedef void (*ViewCallback)(void* context);
typedef void (*ViewUpdateCallback)(View* view, void* context);

// Zeroed, horizontal, no model.
View* view_alloc(void);
// Frees the model too.
void view_free(View* view);

void view_set_draw_callback(View* view, ViewDrawCallback callback);
void view_set_input_callback(View* view, ViewInputCallback callback);
void view_set_custom_callback(View* view, ViewCustomCallback callback);
void view_set_previous_callback(View* view, ViewNavigationCallback callback);
void view_set_enter_callback(View* view, ViewCallback callback);
void view_set_exit_callback(View* view, ViewCallback callback);
// Installed by the container that shows the view.
void view_set_update_callback(View* view, ViewUpdateCallback callback);
void view_set_update_callback_context(View* view, void* context);
// Passed to the input, custom, previous, enter and exit callbacks.
void view_set_context(View* view, void* context);
void view_set_orientation(View* view, ViewOrientation orientation);

// `size` zeroed bytes of model; the view must have none yet.
void view_allocate_model(View* view, ViewModelType type, size_t size);
void view_free_model(View* view);

// The model data; a Locking model stays locked until view_commit_model.
void* view_get_model(View* view);
// Unlocks the model; with `update`, asks the container for a redraw.
void view_commit_model(View* view, bool update);

// Every new frame of the animation asks the view's container for a redraw.
void view_tie_icon_animation(View* view, IconAnimation* icon_animation);

#ifdef __cplusplus
}
#endif
