// View stack: sub-views in three slots of a locked model, drawn bottom to top, keys offered top down.
#include "view_stack.h"

#include <array>

#include "applications/services/gui/view_i.h"
#include "zarn/core/check.h"

// Combines several views into one by forwarding what the stack's own view receives to the
// sub-views in its model. Frames, enter and exit go to each filled slot from the bottom up, while
// a key stops at the first sub-view that consumes it. Redraw requests travel the other way, from a
// sub-view through sub_view_update_callback to the container of the stack's view. The stack does
// not own the sub-views, and adding or removing one enters or exits it at once.
struct ViewStack {
    View* view;
};

namespace {

constexpr size_t kSlots = 3;

// Slot 0 is the bottom, slot 2 the top.
struct ViewStackModel {
    std::array<View*, kSlots> views;
};

// Holds the stack's model for a scope. The destructor commits it on every way out, including the
// early return in input_callback, and without request_update no redraw is asked for.
class ModelAccess {
public:
    explicit ModelAccess(ViewStack* view_stack) : view_(view_stack->view) {
        model_ = static_cast<ViewStackModel*>(view_get_model(view_));
    }
    ~ModelAccess() {
        view_commit_model(view_, update_);
    }
    ModelAccess(const ModelAccess&) = delete;
    ModelAccess& operator=(const ModelAccess&) = delete;

    ViewStackModel* operator->() {
        return model_;
    }
    // The stack's container redraws once the model is given back.
    void request_update() {
        update_ = true;
    }

private:
    View* view_;
    ViewStackModel* model_;
    bool update_ = false;
};

// Gets the model as an argument because view_draw already holds it. Slot 0 is drawn first, so
// higher slots paint over it.
void draw_callback(Canvas* canvas, void* model) {
    for(View* view : static_cast<ViewStackModel*>(model)->views) {
        if(view) view_draw(view, canvas);
    }
}

bool input_callback(InputEvent* event, void* context) {
    ModelAccess model(static_cast<ViewStack*>(context));
    for(auto it = model->views.rbegin(); it != model->views.rend(); ++it) {
        if(*it && view_input(*it, event)) return true;
    }
    return false;
}

// A sub-view was already entered when it was added, so its enter callback has to bear being run
// again here.
void enter_callback(void* context) {
    ModelAccess model(static_cast<ViewStack*>(context));
    for(View* view : model->views) {
        if(view) view_enter(view);
    }
}

void exit_callback(void* context) {
    ModelAccess model(static_cast<ViewStack*>(context));
    for(View* view : model->views) {
        if(view) view_exit(view);
    }
}

void sub_view_update_callback(View* sub_view, void* context) {
    // Reports the stack's own view, not the sub-view, because that is the one the container knows;
    // ViewHolder, for example, ignores a request from a view it does not hold.
    View* view = static_cast<ViewStack*>(context)->view;
    if(view->update_callback) view->update_callback(view, view->update_callback_context);
}

} // namespace

ViewStack* view_stack_alloc(void) {
    ViewStack* view_stack = new ViewStack{};
    view_stack->view = view_alloc();
    view_allocate_model(view_stack->view, ViewModelTypeLocking, sizeof(ViewStackModel));
    view_set_draw_callback(view_stack->view, draw_callback);
    view_set_input_callback(view_stack->view, input_callback);
    view_set_enter_callback(view_stack->view, enter_callback);
    view_set_exit_callback(view_stack->view, exit_callback);
    view_set_context(view_stack->view, view_stack);
    return view_stack;
}

void view_stack_free(ViewStack* view_stack) {
    zarn_check(view_stack);
    {
        // The sub-views outlive the stack, so their callbacks into it are cut before it is
        // deleted. The scope gives the model back before view_free.
        ModelAccess model(view_stack);
        for(View* view : model->views) {
            if(view) view_set_update_callback(view, nullptr);
        }
    }
    view_free(view_stack->view);
    delete view_stack;
}

View* view_stack_get_view(ViewStack* view_stack) {
    zarn_check(view_stack);
    return view_stack->view;
}

void view_stack_add_view(ViewStack* view_stack, View* view) {
    zarn_check(view_stack);
    zarn_check(view);
    ModelAccess model(view_stack);
    // Takes the lowest empty slot: with slots 0 and 1 filled the view lands in slot 2, and with
    // all three filled the search ends at 3 and fails the check.
    size_t slot = 0;
    while(slot < kSlots && model->views[slot]) slot++;
    zarn_check(slot < kSlots);
    model->views[slot] = view;
    view_set_update_callback(view, sub_view_update_callback);
    view_set_update_callback_context(view, view_stack);
    view_enter(view);
    model.request_update();
}

void view_stack_remove_view(ViewStack* view_stack, View* view) {
    zarn_check(view_stack);
    // Null would match an empty slot in the search below.
    zarn_check(view);
    ModelAccess model(view_stack);
    size_t slot = 0;
    while(slot < kSlots && model->views[slot] != view) slot++;
    zarn_check(slot < kSlots);
    view_exit(view);
    view_set_update_callback(view, nullptr);
    view_set_update_callback_context(view, nullptr);
    model->views[slot] = nullptr;
    model.request_update();
}
