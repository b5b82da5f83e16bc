// View holder on the GUI service: keys on the GUI thread, Back only on a Short press nobody
// consumed, and a view change that waits for the keys to come up.
#include <gtest/gtest.h>

#include "applications/services/gui/view_holder.h"
#include "gui_test_env.h"
#include "tests/support/fw_test.h"
#include "views_test_env.h"

namespace {

// Tests run inside with_holder, which wires one view and one holder to a HolderApp on its stack,
// attaches them to the GUI and runs the body. Key events go from the test through the GUI to
// holder_input, and an unconsumed short Back goes on to the holder's back callback. The callbacks
// run on the GUI thread while the test reads their results, hence the atomic counters and the
// signal. The body has to leave no key held, because the teardown changes the view once more.
struct HolderApp {
    ViewHolder* holder;
    View* view;
    bool consume_back = false;
    std::atomic<int> backs{0};
    std::atomic<int> presses{0};
    std::atomic<int> exits{0};
    DrawProbe probe;
    Signal pressed;
};

// Draw callbacks receive only the model, so holder_draw reaches the app through this pointer, set
// before the view can be drawn.
HolderApp* holder_app;

void holder_draw(Canvas* canvas, void* model) {
    holder_app->probe.check();
}

bool holder_input(InputEvent* event, void* context) {
    HolderApp* app = static_cast<HolderApp*>(context);
    if(event->type == InputTypePress) {
        app->presses++;
        // Lets a test wait until the press has really reached the view.
        app->pressed.raise();
    }
    return event->key == InputKeyBack && app->consume_back;
}

// A holder in the full-screen layer showing a view with a Locking model.
void with_holder(const std::function<void(Gui*, HolderApp&)>& body) {
    with_gui([&body](Gui* gui) {
        HolderApp app{};
        holder_app = &app;
        app.holder = view_holder_alloc();
        app.view = view_alloc();
        // The probe's check demands a Locking model; its content does not matter here.
        view_allocate_model(app.view, ViewModelTypeLocking, sizeof(int));
        view_set_context(app.view, &app);
        view_set_draw_callback(app.view, holder_draw);
        view_set_input_callback(app.view, holder_input);
        view_set_exit_callback(app.view, [](void* context) { static_cast<HolderApp*>(context)->exits++; });
        // The probe must be filled before the view is attached, since a draw with a null gui or
        // view fails its check.
        app.probe.gui = gui;
        app.probe.view = app.view;
        view_holder_set_back_callback(app.holder, [](void* context) { static_cast<HolderApp*>(context)->backs++; }, &app);
        view_holder_attach_to_gui(app.holder, gui);
        view_holder_set_view(app.holder, app.view);
        body(gui, app);
        // Takes the view out of the holder before either is freed.
        view_holder_set_view(app.holder, nullptr);
        view_holder_free(app.holder);
        view_free(app.view);
    });
}

struct BackCase {
    InputType type;
    bool consumed;
    int backs;
};

TEST(ViewHolder, BackCallbackOnlyForAnUnconsumedShortBack) {
    const BackCase cases[] = {
        {InputTypeShort, false, 1},
        {InputTypeLong, false, 0},
        {InputTypeShort, true, 0},
    };
    for(const BackCase& c : cases) {
        SCOPED_TRACE(testing::Message() << input_get_type_name(c.type) << (c.consumed ? " consumed" : ""));
        with_holder([&c](Gui* gui, HolderApp& app) {
            app.consume_back = c.consumed;
            gui_test_publish(InputKeyBack, InputTypePress);
            gui_test_publish(InputKeyBack, c.type);
            gui_test_publish(InputKeyBack, InputTypeRelease);
            // The events are handled on another thread, so the counters are read only after this
            // barrier.
            gui_test_input_barrier();
            EXPECT_EQ(app.presses, 1);
            EXPECT_EQ(app.backs, c.backs);
        });
    }
}

TEST(ViewHolder, DrawnOnTheGuiThreadUnderTheModelLock) {
    with_holder([](Gui* gui, HolderApp& app) {
        FrameLog log(gui);
        for(int i = 0; i < 3; i++) {
            int* model = static_cast<int*>(view_get_model(app.view));
            *model = i;
            view_commit_model(app.view, true);
            ASSERT_TRUE(log.next());
        }
        // Without at least one counted draw, the zero below would prove nothing.
        EXPECT_GT(app.probe.sound, 0);
        EXPECT_EQ(app.probe.unsound, 0);
    });
}

TEST(ViewHolder, ChangingTheViewWaitsUntilEveryKeyIsReleased) {
    with_holder([](Gui* gui, HolderApp& app) {
        gui_test_publish(InputKeyOk, InputTypePress);
        // The holder has to know of the held key before the change starts, or it would have
        // nothing to wait for.
        ASSERT_TRUE(app.pressed.wait());
        Signal changed;
        // The change blocks, so it runs on its own thread and leaves this one free to release OK.
        Driver driver([&app, &changed] {
            view_holder_set_view(app.holder, nullptr);
            changed.raise();
        });
        // Only once the driver is blocked does the poll below show waiting rather than a late
        // start.
        ASSERT_TRUE(fw_test_wait_blocked(driver.id()));
        EXPECT_FALSE(changed.poll()) << "left the view while OK was held";
        EXPECT_EQ(app.exits, 0);
        gui_test_publish(InputKeyOk, InputTypeRelease);
        EXPECT_TRUE(changed.wait());
        EXPECT_EQ(app.exits, 1);
    });
}

TEST(ViewHolderDeath, ChangingTheViewFromTheGuiThreadWithAKeyHeldIsFatal) {
    const auto misuse = [](Gui* gui, HolderApp& app) {
        view_set_input_callback(app.view, [](InputEvent* event, void* context) {
            // Input runs on the GUI thread, which alone could report the release being waited for.
            if(event->type == InputTypePress) view_holder_set_view(static_cast<HolderApp*>(context)->holder, nullptr);
            return true;
        });
        gui_test_publish(InputKeyOk, InputTypePress);
        // The replaced callback does not raise this signal; the wait just keeps the body alive
        // while the GUI thread hits the check.
        app.pressed.wait();
    };
    EXPECT_DEATH(with_holder(misuse), "zarn_check failed");
}

} // namespace
