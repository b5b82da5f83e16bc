// View internals for the containers: the object, the locked model block and the calls into the view.
#pragma once

#include "applications/services/gui/view.h"
#include "zarn/core/mutex.h"

struct View {
    ViewDrawCallback draw_callback;
    ViewInputCallback input_callback;
    ViewCustomCallback custom_callback;
    ViewModelType model_type;
    ViewNavigationCallback previous_callback;
    ViewCallback enter_callback;
    ViewCallback exit_callback;
    ViewOrientation orientation;
    ViewUpdateCallback update_callback;
    void* update_callback_context;
    // A Locking model points at its ViewModelLocking block.
    void* model;
    void* context;
};

// A Locking model: the lock, then the data the callers see.
struct ViewModelLocking {
    ZarnMutex* mutex;
    void* data;
};

// Draws with the model held.
void view_draw(View* view, Canvas* canvas);
bool view_input(View* view, InputEvent* event);
bool view_custom(View* view, uint32_t event);
// VIEW_ID_IGNORE when the view has no previous callback.
uint32_t view_previous(View* view);
void view_enter(View* view);
void view_exit(View* view);
