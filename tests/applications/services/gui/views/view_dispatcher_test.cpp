// View dispatcher on the GUI service: a scene application navigated by keys and custom events,
// Back leaving it, custom events, the tick, and key pairing across a change of orientation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "gui_test_env.h"
#include "tests/support/fw_test.h"
#include "views_test_env.h"
#include "zarn/core/kernel.h"

namespace {

// Runs view dispatchers on the test's firmware thread while a Driver publishes keys or sends
// custom events alongside. The two sides keep in step through Signals: callbacks raise them on
// reaching a state, and the driver waits for them before its next input. If a wait fails, the
// driver stops the dispatcher, so the test fails on its expectations instead of hanging in run.
// Callbacks write what they saw into an app struct on the test's stack, which is checked after run
// returns.
enum { SceneA, SceneB, SceneCount };
enum { ViewA, ViewB };
// Sent by input_a and matched by event_a; it has no meaning beyond this pair.
constexpr uint32_t kEventGoToB = 7;

// State shared by the scene handlers, the view callbacks and the driver; `views` is indexed by
// ViewA and ViewB.
struct SceneApp {
    ViewDispatcher* dispatcher;
    SceneManager* scenes;
    View* views[2];
    // Written on the application thread only.
    std::vector<std::string> log;
    Signal entered;
    Signal stopped;
    DrawProbe probe;
};

// Draw callbacks receive the model and not the context, so draw_a reaches the app through this
// pointer. It must be set before view A can be drawn.
SceneApp* scene_app;

void enter_a(void* context) {
    SceneApp* app = static_cast<SceneApp*>(context);
    app->log.push_back("enter A");
    view_dispatcher_switch_to_view(app->dispatcher, ViewA);
    // Raised after the switch, so a key the driver publishes next comes when the view is already
    // in place. It is raised each time the scene is entered, also on the way back from B.
    app->entered.raise();
}

void enter_b(void* context) {
    SceneApp* app = static_cast<SceneApp*>(context);
    app->log.push_back("enter B");
    view_dispatcher_switch_to_view(app->dispatcher, ViewB);
    app->entered.raise();
}

// Back is left unhandled here, which makes the scene manager pop the scene.
bool event_a(void* context, SceneManagerEvent event) {
    SceneApp* app = static_cast<SceneApp*>(context);
    if(event.type == SceneManagerEventTypeCustom && event.event == kEventGoToB) {
        scene_manager_next_scene(app->scenes, SceneB);
        return true;
    }
    return false;
}

// Handles nothing, so Back in scene B returns to A.
bool event_b(void* context, SceneManagerEvent event) {
    return false;
}

void exit_a(void* context) {
    static_cast<SceneApp*>(context)->log.push_back("exit A");
}

void exit_b(void* context) {
    static_cast<SceneApp*>(context)->log.push_back("exit B");
}

const AppSceneOnEnterCallback kOnEnter[] = {enter_a, enter_b};
const AppSceneOnEventCallback kOnEvent[] = {event_a, event_b};
const AppSceneOnExitCallback kOnExit[] = {exit_a, exit_b};
const SceneManagerHandlers kHandlers = {kOnEnter, kOnEvent, kOnExit, SceneCount};

bool forward_custom(void* context, uint32_t event) {
    return scene_manager_handle_custom_event(static_cast<SceneApp*>(context)->scenes, event);
}

// The result of the scene manager decides whether the dispatcher goes on: true while a scene is
// left or has kept Back, false once the last one was popped. `stopped` is raised at that point,
// while the driver still holds the key down.
bool forward_back(void* context) {
    SceneApp* app = static_cast<SceneApp*>(context);
    const bool stay = scene_manager_handle_back_event(app->scenes);
    if(!stay) app->stopped.raise();
    return stay;
}

void draw_a(Canvas* canvas, void* model) {
    scene_app->probe.check();
}

// Consumes only the Short of OK. Back is declined, so it goes on to the navigation callback and
// from there to the scenes.
bool input_a(InputEvent* event, void* context) {
    SceneApp* app = static_cast<SceneApp*>(context);
    if(event->key == InputKeyOk && event->type == InputTypeShort) {
        view_dispatcher_send_custom_event(app->dispatcher, kEventGoToB);
        return true;
    }
    return false;
}

// OK in A sends the custom event that leads to B, Back returns to A, and a second Back pops A and
// ends the run. That last Back is published in two halves, with the Release held back, to show
// that run waits for it.
TEST(ViewDispatcher, SceneAppMovesOnCustomEventsAndLeavesWithBackAfterTheRelease) {
    with_gui([](Gui* gui) {
        SceneApp app{};
        scene_app = &app;
        app.dispatcher = view_dispatcher_alloc();
        app.scenes = scene_manager_alloc(&kHandlers, &app);
        // The loop variable is a reference to the pointer, so the array itself gets filled.
        for(View*& view : app.views) {
            view = view_alloc();
            view_set_context(view, &app);
        }
        // A locking model gives the probe a lock to check while the view is drawn.
        view_allocate_model(app.views[ViewA], ViewModelTypeLocking, sizeof(int));
        view_set_draw_callback(app.views[ViewA], draw_a);
        view_set_input_callback(app.views[ViewA], input_a);
        app.probe.gui = gui;
        app.probe.view = app.views[ViewA];
        view_dispatcher_add_view(app.dispatcher, ViewA, app.views[ViewA]);
        view_dispatcher_add_view(app.dispatcher, ViewB, app.views[ViewB]);
        view_dispatcher_set_event_callback_context(app.dispatcher, &app);
        view_dispatcher_set_custom_event_callback(app.dispatcher, forward_custom);
        view_dispatcher_set_navigation_event_callback(app.dispatcher, forward_back);
        view_dispatcher_attach_to_gui(app.dispatcher, gui, ViewDispatcherTypeFullscreen);
        // Enters A before the loop runs, so `entered` is already raised when the driver first
        // waits for it.
        scene_manager_next_scene(app.scenes, SceneA);

        // Written by this thread after run and read by the driver, hence atomic.
        std::atomic<bool> returned{false};
        bool waited_for_release = false;
        const ZarnThreadId app_thread = zarn_thread_get_current_id();
        Driver driver([&] {
            // Once one wait has failed, `ok` skips the later ones, so their timeouts don't add up.
            // The keys are published all the same, which leaves none of them held down for the
            // next test.
            bool ok = app.entered.wait();
            gui_test_click(InputKeyOk, /*with_short=*/true);
            ok = ok && app.entered.wait();
            gui_test_click(InputKeyBack, /*with_short=*/true);
            ok = ok && app.entered.wait();
            gui_test_publish(InputKeyBack, InputTypePress);
            gui_test_publish(InputKeyBack, InputTypeShort);
            ok = ok && app.stopped.wait();
            if(!ok) view_dispatcher_stop(app.dispatcher);
            // True when the application thread sits blocked while run has not returned, which
            // means it is waiting for the Release published on the next line.
            waited_for_release = ok && fw_test_wait_blocked(app_thread) && !returned;
            gui_test_publish(InputKeyBack, InputTypeRelease);
        });
        view_dispatcher_run(app.dispatcher);
        returned = true;

        EXPECT_EQ(app.log, (std::vector<std::string>{"enter A", "exit A", "enter B", "exit B", "enter A", "exit A"}));
        EXPECT_TRUE(waited_for_release) << "run returns only once Back is released";
        // Without at least one checked draw, the zero below would prove nothing.
        EXPECT_GT(app.probe.sound, 0);
        EXPECT_EQ(app.probe.unsound, 0) << "drawn off the GUI thread or without the model lock";

        scene_manager_free(app.scenes);
        // Views are taken out before the dispatcher is freed, as freeing it with views left is
        // fatal, and they are freed last.
        view_dispatcher_remove_view(app.dispatcher, ViewA);
        view_dispatcher_remove_view(app.dispatcher, ViewB);
        view_dispatcher_free(app.dispatcher);
        for(View* view : app.views) view_free(view);
        EXPECT_EQ(gui_active_view_port_count(gui, GuiLayerFullscreen), 0u);
    });
}

// Counts how Back was dealt with: `exits` by the view being left, `navigations` by the
// dispatcher's own callback being asked.
struct BackApp {
    ViewDispatcher* dispatcher;
    Signal entered;
    int navigations = 0;
    int exits = 0;
};

uint32_t previous_none(void* context) {
    return VIEW_ID_NONE;
}

// Runs once with a Short and once with a Long Back, as both have to leave the view.
TEST(ViewDispatcher, PreviousViewNoneHidesTheViewPortAndEndsRun) {
    for(InputType back : {InputTypeShort, InputTypeLong}) {
        SCOPED_TRACE(input_get_type_name(back));
        with_gui([back](Gui* gui) {
            BackApp app{};
            app.dispatcher = view_dispatcher_alloc();
            View* view = view_alloc();
            view_set_context(view, &app);
            view_set_previous_callback(view, previous_none);
            view_set_enter_callback(view, [](void* context) { static_cast<BackApp*>(context)->entered.raise(); });
            view_set_exit_callback(view, [](void* context) { static_cast<BackApp*>(context)->exits++; });
            view_dispatcher_set_event_callback_context(app.dispatcher, &app);
            // Should not be called: the view's previous callback has already settled where Back
            // leads, so the count is expected to stay 0.
            view_dispatcher_set_navigation_event_callback(app.dispatcher, [](void* context) {
                static_cast<BackApp*>(context)->navigations++;
                return true;
            });
            view_dispatcher_add_view(app.dispatcher, 1, view);
            view_dispatcher_attach_to_gui(app.dispatcher, gui, ViewDispatcherTypeWindow);
            view_dispatcher_switch_to_view(app.dispatcher, 1);
            // Makes the later count of 0 meaningful, since it shows that the view port was active
            // before Back.
            EXPECT_EQ(gui_active_view_port_count(gui, GuiLayerWindow), 1u);

            Driver driver([&app, back] {
                if(!app.entered.wait()) view_dispatcher_stop(app.dispatcher);
                gui_test_publish(InputKeyBack, InputTypePress);
                gui_test_publish(InputKeyBack, back);
                gui_test_publish(InputKeyBack, InputTypeRelease);
            });
            view_dispatcher_run(app.dispatcher);

            EXPECT_EQ(gui_active_view_port_count(gui, GuiLayerWindow), 0u) << "hidden";
            // Checked before the view is removed, so the exit counted here comes from Back and not
            // from the clean-up.
            EXPECT_EQ(app.exits, 1);
            EXPECT_EQ(app.navigations, 0);
            view_dispatcher_remove_view(app.dispatcher, 1);
            view_dispatcher_free(app.dispatcher);
            view_free(view);
        });
    }
}

// Shared by the two tests below: the custom event test fills the vectors, the tick test uses the
// counter and the signal.
struct EventApp {
    ViewDispatcher* dispatcher;
    std::vector<uint32_t> seen_by_view;
    std::vector<uint32_t> seen_by_dispatcher;
    int ticks = 0;
    Signal ticked;
};

// Even, so the view lets it through to the dispatcher callback, which stops the loop on it.
constexpr uint32_t kEventLast = 100;

TEST(ViewDispatcher, CustomEventsGoToTheViewFirstThenToTheDispatcher) {
    with_gui([](Gui* gui) {
        EventApp app{};
        app.dispatcher = view_dispatcher_alloc();
        View* view = view_alloc();
        view_set_context(view, &app);
        view_set_custom_callback(view, [](uint32_t event, void* context) {
            static_cast<EventApp*>(context)->seen_by_view.push_back(event);
            // Odd events are consumed by the view, even ones are passed on to the dispatcher.
            return event % 2 == 1;
        });
        view_dispatcher_set_event_callback_context(app.dispatcher, &app);
        view_dispatcher_set_custom_event_callback(app.dispatcher, [](void* context, uint32_t event) {
            EventApp* a = static_cast<EventApp*>(context);
            a->seen_by_dispatcher.push_back(event);
            if(event == kEventLast) view_dispatcher_stop(a->dispatcher);
            return true;
        });
        view_dispatcher_add_view(app.dispatcher, 1, view);
        // The dispatcher isn't attached to the GUI here; custom events don't need it.
        view_dispatcher_switch_to_view(app.dispatcher, 1);

        Driver driver([&app] {
            // 99 is odd and ends at the view; 100 is even, reaches the dispatcher and ends the
            // run. The stopping event comes last, so the earlier ones have been handled by then.
            for(uint32_t event : {1u, 2u, 3u, 4u, kEventLast - 1, kEventLast}) {
                view_dispatcher_send_custom_event(app.dispatcher, event);
            }
        });
        view_dispatcher_run(app.dispatcher);

        EXPECT_EQ(app.seen_by_view, (std::vector<uint32_t>{1, 2, 3, 4, kEventLast - 1, kEventLast}));
        EXPECT_EQ(app.seen_by_dispatcher, (std::vector<uint32_t>{2, 4, kEventLast}));
        view_dispatcher_remove_view(app.dispatcher, 1);
        view_dispatcher_free(app.dispatcher);
        view_free(view);
    });
}

// Needs neither a view nor the GUI, only the loop and its tick callback with a period of 100.
TEST(ViewDispatcher, TickComesEveryPeriodWhileIdle) {
    with_gui([](Gui* gui) {
        EventApp app{};
        app.dispatcher = view_dispatcher_alloc();
        view_dispatcher_set_event_callback_context(app.dispatcher, &app);
        view_dispatcher_set_tick_event_callback(app.dispatcher, [](void* context) {
            EventApp* a = static_cast<EventApp*>(context);
            // The third tick stops the loop before raising the signal, so the driver's last wait
            // still succeeds.
            if(++a->ticks == 3) view_dispatcher_stop(a->dispatcher);
            a->ticked.raise();
        }, 100);
        const uint32_t start = zarn_get_tick();
        Driver driver([&app] {
            for(int i = 0; i < 3; i++) {
                // Moves on by one period and then waits for its tick, so three periods can't run
                // together into fewer ticks.
                fw_test_warp(100);
                if(!app.ticked.wait()) view_dispatcher_stop(app.dispatcher);
            }
        });
        view_dispatcher_run(app.dispatcher);
        EXPECT_EQ(app.ticks, 3);
        // Three periods of 100 ticks must have passed since before the loop started.
        EXPECT_GE(zarn_get_tick() - start, 300u) << "ticks came early";
        view_dispatcher_free(app.dispatcher);
    });
}

// Two views that differ in orientation, with one common log, so that the order of events across
// both can be compared.
struct TurnApp {
    ViewDispatcher* dispatcher;
    View* horizontal;
    View* vertical;
    std::vector<std::string> log;
    Signal turned;
    Signal entered;
};

// Builds lines such as "H Press OK" from the view's letter, the event type and the key name.
std::string described(const char* view, const InputEvent* event) {
    return std::string(view) + " " + input_get_type_name(event->type) + " " + input_get_key_name(event->key);
}

// The Press of OK reaches the horizontal view, which switches to the vertical one. The Short that
// follows is delivered to neither view, while the Release goes back to the horizontal view, so the
// view that saw the Press also sees its end. The click on Up that comes next belongs wholly to the
// vertical view.
TEST(ViewDispatcher, TurningTheViewDropsTheHeldKeyButItsReleaseReturnsToTheFirstView) {
    with_gui([](Gui* gui) {
        TurnApp app{};
        app.dispatcher = view_dispatcher_alloc();
        app.horizontal = view_alloc();
        app.vertical = view_alloc();
        view_set_orientation(app.vertical, ViewOrientationVertical);
        for(View* view : {app.horizontal, app.vertical}) view_set_context(view, &app);
        // Each view raises its own signal on entry, so the driver can tell the first view being
        // shown from the turn.
        view_set_enter_callback(app.horizontal, [](void* context) { static_cast<TurnApp*>(context)->entered.raise(); });
        view_set_enter_callback(app.vertical, [](void* context) { static_cast<TurnApp*>(context)->turned.raise(); });
        view_set_input_callback(app.horizontal, [](InputEvent* event, void* context) {
            TurnApp* a = static_cast<TurnApp*>(context);
            a->log.push_back(described("H", event));
            // Switches from inside the input callback, while the key is still held.
            if(event->type == InputTypePress) view_dispatcher_switch_to_view(a->dispatcher, 2);
            return true;
        });
        view_set_input_callback(app.vertical, [](InputEvent* event, void* context) {
            TurnApp* a = static_cast<TurnApp*>(context);
            a->log.push_back(described("V", event));
            // The first Release to arrive here ends the run. If OK's Release came to this view,
            // the loop would stop early and the log would differ.
            if(event->type == InputTypeRelease) view_dispatcher_stop(a->dispatcher);
            return true;
        });
        view_dispatcher_add_view(app.dispatcher, 1, app.horizontal);
        view_dispatcher_add_view(app.dispatcher, 2, app.vertical);
        view_dispatcher_attach_to_gui(app.dispatcher, gui, ViewDispatcherTypeFullscreen);
        view_dispatcher_switch_to_view(app.dispatcher, 1);

        Driver driver([&app] {
            bool ok = app.entered.wait();
            gui_test_publish(InputKeyOk, InputTypePress);
            // Waits until the vertical view is entered, so that the Short and the Release are
            // published after the turn and not before it.
            ok = ok && app.turned.wait();
            gui_test_publish(InputKeyOk, InputTypeShort);
            gui_test_publish(InputKeyOk, InputTypeRelease);
            // The hardware Up reaches the vertical view as Right.
            gui_test_click(InputKeyUp);
            if(!ok) view_dispatcher_stop(app.dispatcher);
        });
        view_dispatcher_run(app.dispatcher);

        EXPECT_EQ(app.log, (std::vector<std::string>{"H Press OK", "H Release OK", "V Press Right", "V Release Right"}));
        view_dispatcher_remove_view(app.dispatcher, 1);
        view_dispatcher_remove_view(app.dispatcher, 2);
        view_dispatcher_free(app.dispatcher);
        view_free(app.horizontal);
        view_free(app.vertical);
    });
}

TEST(ViewDispatcherDeath, MisuseIsFatal) {
    // Each entry is one misuse that must fail a check; the objects are not freed, since the
    // process is meant to end there.
    const std::pair<const char*, std::function<void(Gui*)>> cases[] = {
        {"tick on a borrowed loop",
            [](Gui*) {
                // The loop comes from the caller here and not from the dispatcher, and on such a
                // loop setting a tick callback is refused.
                ViewDispatcher* dispatcher = view_dispatcher_alloc_ex(zarn_event_loop_alloc());
                view_dispatcher_set_tick_event_callback(dispatcher, [](void*) {}, 100);
            }},
        {"unknown view id", [](Gui*) { view_dispatcher_switch_to_view(view_dispatcher_alloc(), 5); }},
        {"id used twice",
            [](Gui*) {
                ViewDispatcher* dispatcher = view_dispatcher_alloc();
                view_dispatcher_add_view(dispatcher, 1, view_alloc());
                view_dispatcher_add_view(dispatcher, 1, view_alloc());
            }},
        {"freed with views left",
            [](Gui*) {
                ViewDispatcher* dispatcher = view_dispatcher_alloc();
                view_dispatcher_add_view(dispatcher, 1, view_alloc());
                view_dispatcher_free(dispatcher);
            }},
    };
    for(const auto& [name, misuse] : cases) {
        SCOPED_TRACE(name);
        // Runs in the death test's child process, so the failed check doesn't take the other tests
        // down; the message must come from zarn_check, so a crash of another kind doesn't pass.
        EXPECT_DEATH(with_gui(misuse), "zarn_check failed");
    }
}

} // namespace
