// Views: callbacks, the model with its optional lock, and the calls a container makes.
#include "view_i.h"

#include "applications/services/gui/icon_animation.h"
#include "zarn/core/check.h"

namespace {

// Forwards a new animation frame as a redraw request, the way view_commit_model does with update
// set, but without touching the model or its lock. The callback is looked up on each frame, so it
// follows the view from one container to another and does nothing while there is none.
void view_icon_animation_callback(IconAnimation* icon_animation, void* context) {
    View* view = static_cast<View*>(context);
    if(view->update_callback) view->update_callback(view, view->update_callback_context);
}

} // namespace

View* view_alloc(void) {
    View* view = new View{};
    view->orientation = ViewOrientationHorizontal;
    return view;
}

void view_free(View* view) {
    zarn_check(view);
    // Must precede the delete, since the model pointer and its type live in the view. It also
    // copes with a view that never had a model.
    view_free_model(view);
    delete view;
}

void view_set_draw_callback(View* view, ViewDrawCallback callback) {
    zarn_check(view);
    view->draw_callback = callback;
}

void view_set_input_callback(View* view, ViewInputCallback callback) {
    zarn_check(view);
    view->input_callback = callback;
}

void view_set_custom_callback(View* view, ViewCustomCallback callback) {
    zarn_check(view);
    view->custom_callback = callback;
}

void view_set_previous_callback(View* view, ViewNavigationCallback callback) {
    zarn_check(view);
    view->previous_callback = callback;
}

void view_set_enter_callback(View* view, ViewCallback callback) {
    zarn_check(view);
    view->enter_callback = callback;
}

void view_set_exit_callback(View* view, ViewCallback callback) {
    zarn_check(view);
    view->exit_callback = callback;
}

void view_set_update_callback(View* view, ViewUpdateCallback callback) {
    zarn_check(view);
    view->update_callback = callback;
}

void view_set_update_callback_context(View* view, void* context) {
    zarn_check(view);
    view->update_callback_context = context;
}

void view_set_context(View* view, void* context) {
    zarn_check(view);
    view->context = context;
}

// Only stores the value. The dispatcher reads it when it makes the view current, so a change on a
// view already shown waits for the next switch.
void view_set_orientation(View* view, ViewOrientation orientation) {
    zarn_check(view);
    view->orientation = orientation;
}

// The model is raw zeroed bytes: no constructor runs here and no destructor in view_free_model. A
// model type that owns resources needs its own setup and cleanup by the caller.
void view_allocate_model(View* view, ViewModelType type, size_t size) {
    zarn_check(view);
    zarn_check(size > 0);
    zarn_check(view->model_type == ViewModelTypeNone);
    zarn_check(view->model == nullptr);
    view->model_type = type;
    if(type == ViewModelTypeLockFree) {
        view->model = new uint8_t[size]();
    } else if(type == ViewModelTypeLocking) {
        ViewModelLocking* model = new ViewModelLocking{};
        // Recursive, so a thread that already holds the model can call view_get_model again, as
        // long as each get is matched by a commit.
        model->mutex = zarn_mutex_alloc(ZarnMutexTypeRecursive);
        model->data = new uint8_t[size]();
        view->model = model;
    } else {
        zarn_crash("Unknown model type");
    }
}

void view_free_model(View* view) {
    zarn_check(view);
    if(view->model_type == ViewModelTypeLockFree) {
        // The cast restores the type used in new[], which delete[] requires.
        delete[] static_cast<uint8_t*>(view->model);
    } else if(view->model_type == ViewModelTypeLocking) {
        ViewModelLocking* model = static_cast<ViewModelLocking*>(view->model);
        zarn_mutex_free(model->mutex);
        delete[] static_cast<uint8_t*>(model->data);
        delete model;
    }
    // Back to the empty state, so a second call does nothing and view_allocate_model is allowed
    // again.
    view->model = nullptr;
    view->model_type = ViewModelTypeNone;
}

void* view_get_model(View* view) {
    zarn_check(view);
    if(view->model_type == ViewModelTypeLocking) {
        ViewModelLocking* model = static_cast<ViewModelLocking*>(view->model);
        // Waits without limit. A get without its commit leaves the mutex held, and the next draw
        // on another thread blocks here.
        zarn_check(zarn_mutex_acquire(model->mutex, ZarnWaitForever) == ZarnStatusOk);
        return model->data;
    }
    return view->model;
}

void view_commit_model(View* view, bool update) {
    zarn_check(view);
    if(view->model_type == ViewModelTypeLocking) {
        ViewModelLocking* model = static_cast<ViewModelLocking*>(view->model);
        zarn_check(zarn_mutex_release(model->mutex) == ZarnStatusOk);
    }
    // Runs after the release, so this call's hold on the model is gone before the container is
    // asked for a redraw. Without a lock, or without a model, this request is all the function
    // does.
    if(update && view->update_callback) view->update_callback(view, view->update_callback_context);
}

void view_tie_icon_animation(View* view, IconAnimation* icon_animation) {
    zarn_check(view);
    zarn_check(icon_animation);
    icon_animation_set_update_callback(icon_animation, view_icon_animation_callback, view);
}

void view_draw(View* view, Canvas* canvas) {
    zarn_check(view);
    // Returns before the model is locked, so a view without a draw callback never waits for its
    // writer.
    if(!view->draw_callback) return;
    void* data = view_get_model(view);
    view->draw_callback(canvas, data);
    // Unlocks without asking for an update; a request from here would make each draw cause the
    // next one.
    view_commit_model(view, false);
}

bool view_input(View* view, InputEvent* event) {
    zarn_check(view);
    // False means not consumed, so a view without an input callback lets the dispatcher treat Back
    // as navigation.
    return view->input_callback ? view->input_callback(event, view->context) : false;
}

bool view_custom(View* view, uint32_t event) {
    zarn_check(view);
    return view->custom_callback ? view->custom_callback(event, view->context) : false;
}

uint32_t view_previous(View* view) {
    zarn_check(view);
    return view->previous_callback ? view->previous_callback(view->context) : VIEW_ID_IGNORE;
}

void view_enter(View* view) {
    zarn_check(view);
    if(view->enter_callback) view->enter_callback(view->context);
}

void view_exit(View* view) {
    zarn_check(view);
    if(view->exit_callback) view->exit_callback(view->context);
}
