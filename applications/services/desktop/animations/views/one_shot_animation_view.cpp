// One-shot view: plays an icon's frames once with keys blocked, then alternates its last two.
#include "one_shot_animation_view.h"

#include "applications/services/gui/icon.h"
#include "applications/services/gui/modules/module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/timer.h"

namespace {

// Shows an icon by means of a periodic timer that advances a frame index in the view's model,
// which the draw callback reads. Starting an animation stores the icon, resets the index and sets
// block_input; the timer clears that flag once the index has run past the last frame. While it is
// set, the input callback swallows the events it gets; afterwards a short Right press goes to the
// interact callback. Until the first start the icon is null, and drawing and ticking do nothing.
struct OneShotViewModel {
    const Icon* icon;
    uint32_t index;
    bool block_input;
};

using Model = OneShotViewModel;

void draw_callback(Canvas* canvas, void* model_data) {
    const Model* model = static_cast<const Model*>(model_data);
    if(!model->icon) return;
    const Icon* icon = model->icon;
    canvas_set_color(canvas, ColorBlack);
    canvas_set_bitmap_mode(canvas, true);
    canvas_draw_bitmap(canvas, 0, int32_t(canvas_height(canvas)) - icon_get_height(icon), icon_get_width(icon),
        icon_get_height(icon), icon_get_frame_data(icon, model->index));
}

} // namespace

struct OneShotView {
    View* view;
    ZarnTimer* timer;
    OneShotInteractCallback interact_callback;
    void* interact_context;
};

namespace {

void timer_callback(void* context) {
    OneShotView* view = static_cast<OneShotView*>(context);
    ModelScope<Model> model(view->view, true);
    if(!model->icon) return;
    model->index++;
    if(model->index >= icon_get_frame_count(model->icon)) {
        model->block_input = false;
        model->index = icon_get_frame_count(model->icon) - 2u;
    }
}

bool input_callback(InputEvent* event, void* context) {
    OneShotView* view = static_cast<OneShotView*>(context);
    bool blocked;
    {
        // The inner block closes the model scope before the interact callback runs, so that
        // callback may start another animation.
        ModelScope<Model> model(view->view, false);
        blocked = model->block_input;
    }
    if(blocked) return true;
    if(event->type == InputTypeShort && event->key == InputKeyRight) {
        if(view->interact_callback) view->interact_callback(view->interact_context);
        return true;
    }
    return false;
}

} // namespace

OneShotView* one_shot_view_alloc(void) {
    OneShotView* view = new OneShotView{};
    view->view = view_alloc();
    view->timer = zarn_timer_alloc(timer_callback, ZarnTimerTypePeriodic, view);
    module_model_create<Model>(view->view);
    view_set_context(view->view, view);
    view_set_draw_callback(view->view, draw_callback);
    view_set_input_callback(view->view, input_callback);
    return view;
}

void one_shot_view_free(OneShotView* view) {
    zarn_check(view);
    // The timer goes first because its callback uses both the view and the model.
    zarn_timer_free(view->timer);
    module_model_destroy<Model>(view->view);
    view_free(view->view);
    delete view;
}

void one_shot_view_set_interact_callback(OneShotView* view, OneShotInteractCallback callback, void* context) {
    zarn_check(view);
    view->interact_callback = callback;
    view->interact_context = context;
}

void one_shot_view_start_animation(OneShotView* view, const Icon* icon) {
    zarn_check(view && icon && icon_get_frame_count(icon) >= 2 && icon_get_frame_rate(icon) > 0);
    zarn_timer_stop(view->timer);
    {
        ModelScope<Model> model(view->view, true);
        model->icon = icon;
        model->index = 0;
        model->block_input = true;
    }
    zarn_check(zarn_timer_start(view->timer, 1000u / icon_get_frame_rate(icon)) == ZarnStatusOk);
}

View* one_shot_view_get_view(OneShotView* view) {
    zarn_check(view);
    return view->view;
}
