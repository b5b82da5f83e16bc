// Loading: the spinner animation runs between enter and exit; input never reaches the application.
#include "loading.h"

#include "assets/assets_icons.h"
#include "module_model.h"
#include "zarn/core/check.h"

// Shows a spinner by playing one icon animation that is kept in the view's model. Allocation
// creates the animation inside the model and ties it to the view; the enter and exit callbacks
// then start and stop it, and the draw callback paints it over a blanked canvas. Freeing releases
// the animation before the model that points to it.
struct Loading {
    View* view;
};

namespace {

struct LoadingModel {
    IconAnimation* icon;
};

using Model = ModelScope<LoadingModel>;

void loading_draw_callback(Canvas* canvas, void* data) {
    LoadingModel* model = static_cast<LoadingModel*>(data);
    const int32_t width = int32_t(canvas_width(canvas));
    const int32_t height = int32_t(canvas_height(canvas));
    // The whole canvas is filled with white first, so nothing drawn earlier shows around the
    // spinner.
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 0, 0, size_t(width), size_t(height));
    canvas_set_color(canvas, ColorBlack);
    // Subtracting 12, half the icon's size, centres it: a canvas of 128 by 64 puts its corner at
    // 52, 20.
    canvas_draw_icon_animation(canvas, width / 2 - 12, height / 2 - 12, model->icon);
}

bool loading_input_callback(InputEvent* event, void* context) {
    // Back is consumed as well, so the owner has to switch away from this view by itself.
    return true;
}

void loading_enter_callback(void* context) {
    Loading* loading = static_cast<Loading*>(context);
    Model model(loading->view, false);
    icon_animation_start(model->icon);
}

void loading_exit_callback(void* context) {
    Loading* loading = static_cast<Loading*>(context);
    Model model(loading->view, false);
    icon_animation_stop(model->icon);
}

} // namespace

Loading* loading_alloc(void) {
    Loading* loading = new Loading{};
    loading->view = view_alloc();
    view_set_context(loading->view, loading);
    module_model_create<LoadingModel>(loading->view);
    {
        Model model(loading->view, false);
        model->icon = icon_animation_alloc(&A_Loading_24);
        view_tie_icon_animation(loading->view, model->icon);
    }
    view_set_draw_callback(loading->view, loading_draw_callback);
    view_set_input_callback(loading->view, loading_input_callback);
    view_set_enter_callback(loading->view, loading_enter_callback);
    view_set_exit_callback(loading->view, loading_exit_callback);
    return loading;
}

void loading_free(Loading* loading) {
    zarn_check(loading);
    {
        Model model(loading->view, false);
        // The model holds a bare pointer and would not free the animation when destroyed, so this
        // has to happen while the pointer can still be read.
        icon_animation_free(model->icon);
    }
    module_model_destroy<LoadingModel>(loading->view);
    view_free(loading->view);
    delete loading;
}

View* loading_get_view(Loading* loading) {
    zarn_check(loading);
    return loading->view;
}
