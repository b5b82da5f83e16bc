// View stack: drawn bottom to top, keys offered top down until one view consumes them, enter and
// exit passed on, sub-view updates forwarded to the stack's container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/view_stack.h"
#include "gui_test_env.h"
#include "views_test_env.h"

namespace {

// What the views of one stack did, in order.
std::vector<std::string> stack_log;

// Context of one logging view. The view keeps a pointer to it, so a Layer has to live as long as
// its view is in use.
struct Layer {
    const char* name;
    InputKey consumes;
};

// A view that logs its draws, offers, enters and exits, and consumes one key.
View* logging_view(Layer* layer) {
    View* view = view_alloc();
    view_set_context(view, layer);
    // The draw callback gets the model and not the context, so the model holds a pointer to the
    // layer.
    view_allocate_model(view, ViewModelTypeLocking, sizeof(Layer*));
    *static_cast<Layer**>(view_get_model(view)) = layer;
    view_commit_model(view, false);
    view_set_draw_callback(view, [](Canvas*, void* model) {
        stack_log.push_back(std::string("draw ") + (*static_cast<Layer**>(model))->name);
    });
    view_set_input_callback(view, [](InputEvent* event, void* context) {
        Layer* layer = static_cast<Layer*>(context);
        stack_log.push_back(std::string("offer ") + layer->name);
        // The key alone decides, whatever the event type. A false result makes the stack offer the
        // key to the next view below.
        return event->key == layer->consumes;
    });
    view_set_enter_callback(view, [](void* context) {
        stack_log.push_back(std::string("enter ") + static_cast<Layer*>(context)->name);
    });
    view_set_exit_callback(view, [](void* context) {
        stack_log.push_back(std::string("exit ") + static_cast<Layer*>(context)->name);
    });
    return view;
}

// Hands over the log and leaves it empty, so each expectation sees only what happened since the
// last call.
std::vector<std::string> take_log() {
    std::vector<std::string> log;
    log.swap(stack_log);
    return log;
}

// The offers end with the view that consumed the key, or list the whole stack when none did.
struct OfferCase {
    InputKey key;
    bool consumed;
    std::vector<std::string> offers;
};

TEST(ViewStack, TopDrawnLastAndOfferedKeysFirst) {
    with_gui([](Gui*) {
        // Added in this order, the menu is at the bottom and the popup on top.
        Layer layers[] = {{"menu", InputKeyDown}, {"hint", InputKeyUp}, {"popup", InputKeyOk}};
        ViewStack* stack = view_stack_alloc();
        View* stack_view = view_stack_get_view(stack);
        std::vector<View*> views;
        for(Layer& layer : layers) {
            views.push_back(logging_view(&layer));
            view_stack_add_view(stack, views.back());
        }
        EXPECT_EQ(take_log(), (std::vector<std::string>{"enter menu", "enter hint", "enter popup"}));

        // Draws and inputs are called directly on this thread, so the log can be read at once. A
        // null canvas will do because the layers do not draw on it.
        view_draw(stack_view, nullptr);
        EXPECT_EQ(take_log(), (std::vector<std::string>{"draw menu", "draw hint", "draw popup"}));

        // For Up, the popup wants only OK and passes, the hint consumes it and the menu is not
        // asked. Left passes through three views and comes back unconsumed.
        const OfferCase cases[] = {
            {InputKeyOk, true, {"offer popup"}},
            {InputKeyUp, true, {"offer popup", "offer hint"}},
            {InputKeyDown, true, {"offer popup", "offer hint", "offer menu"}},
            {InputKeyLeft, false, {"offer popup", "offer hint", "offer menu"}},
        };
        for(const OfferCase& c : cases) {
            SCOPED_TRACE(input_get_key_name(c.key));
            InputEvent event{};
            event.key = c.key;
            event.type = InputTypeShort;
            EXPECT_EQ(view_input(stack_view, &event), c.consumed);
            EXPECT_EQ(take_log(), c.offers);
        }

        // Both calls go from bottom to top; exit does not run in reverse.
        view_exit(stack_view);
        view_enter(stack_view);
        EXPECT_EQ(take_log(), (std::vector<std::string>{"exit menu", "exit hint", "exit popup", "enter menu",
                                  "enter hint", "enter popup"}));

        // A freed slot is the lowest free one: the next view goes there, under the popup.
        view_stack_remove_view(stack, views[1]);
        Layer toast{"toast", InputKeyRight};
        View* toast_view = logging_view(&toast);
        view_stack_add_view(stack, toast_view);
        view_draw(stack_view, nullptr);
        // Removing and adding call exit and enter at once, so those two entries precede the draws.
        // The toast took the hint's middle slot, which is why it is drawn before the popup and not
        // last.
        EXPECT_EQ(take_log(), (std::vector<std::string>{"exit hint", "enter toast", "draw menu", "draw toast", "draw popup"}));

        // The stack does not own its views: it is freed first, then the test frees each view,
        // including the hint removed earlier.
        view_stack_free(stack);
        for(View* view : views) view_free(view);
        view_free(toast_view);
    });
}

TEST(ViewStack, SubViewUpdatesReachTheStacksContainer) {
    with_gui([](Gui*) {
        ViewStack* stack = view_stack_alloc();
        View* stack_view = view_stack_get_view(stack);
        static std::vector<View*> updated;
        // Stands in for the container. It records which view was reported, since the container
        // should hear of the stack's view and not of the view inside it.
        view_set_update_callback(stack_view, [](View* view, void*) { updated.push_back(view); });
        Layer layer{"popup", InputKeyOk};
        View* view = logging_view(&layer);
        view_stack_add_view(stack, view);
        // Drops updates caused by adding the view, leaving only those of the commit below.
        updated.clear();

        view_get_model(view);
        view_commit_model(view, true);
        EXPECT_EQ(updated, std::vector<View*>{stack_view});

        view_stack_remove_view(stack, view);
        updated.clear();
        view_get_model(view);
        view_commit_model(view, true);
        EXPECT_TRUE(updated.empty()) << "a removed view no longer updates the stack";

        view_stack_free(stack);
        view_free(view);
        // Empties the shared log so that this test's enter and exit entries do not show up in the
        // next one.
        take_log();
    });
}

TEST(ViewStackDeath, AFourthViewOrRemovingAStrangerIsFatal) {
    const std::pair<const char*, std::function<void(Gui*)>> cases[] = {
        {"fourth view",
            [](Gui*) {
                ViewStack* stack = view_stack_alloc();
                // The adds for i = 0 to 2 fill the stack; the one for i = 3 has to die.
                for(int i = 0; i < 4; i++) view_stack_add_view(stack, view_alloc());
            }},
        {"not in the stack", [](Gui*) { view_stack_remove_view(view_stack_alloc(), view_alloc()); }},
    };
    for(const auto& [name, misuse] : cases) {
        SCOPED_TRACE(name);
        // The misuse runs in a child process, GUI included, so nothing it allocates needs freeing
        // here.
        EXPECT_DEATH(with_gui(misuse), "zarn_check failed");
    }
}

} // namespace
