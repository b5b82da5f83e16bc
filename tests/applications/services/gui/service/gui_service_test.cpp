// GUI service frames: which layers are drawn where, the status bar slots, direct draw and the view
// port lock that must never hang the GUI thread.
#include <gtest/gtest.h>

#include <memory>

#include "applications/services/gui/view_port_i.h"
#include "gui_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/check.h"
#include "zarn/core/semaphore.h"

namespace {

// One arrangement of layers with the view ports expected in the frame and the one that should get
// the keys. The left outline is null where the full screen covers the status bar.
struct LayerCase {
    const char* name;
    bool window;
    bool fullscreen;
    bool fullscreen_enabled;
    bool lockdown;
    std::vector<std::string> drawn;
    const char* input_target;
    // Black runs of row 12 over columns 0-20: the left outline of the status bar.
    const char* left_outline;
};

TEST(GuiService, LayersDecideWhatIsDrawnAndWhoGetsKeys) {
    const std::string desktop = drawn_as("desktop", 128, 64);
    // The window layer leaves 13 rows to the status bar, so its height is 64 - 13 = 51.
    const std::string window = drawn_as("window", 128, 51);
    const std::string fullscreen = drawn_as("fullscreen", 128, 64);
    // Lockdown leaves the desktop as the only drawn view port and key target, whatever lies above
    // it. The status bar then has an outline over columns 1-12 on the left, although no view port
    // was added there.
    const LayerCase cases[] = {
        {"desktop only", false, false, false, false, {desktop}, "desktop", ""},
        {"window over desktop", true, false, false, false, {window}, "window", ""},
        {"fullscreen over all", true, true, true, false, {fullscreen}, "fullscreen", nullptr},
        {"disabled fullscreen", true, true, false, false, {window}, "window", ""},
        {"lockdown hides the window", true, false, false, true, {desktop}, "desktop", "1-12"},
        {"lockdown hides fullscreen", true, true, true, true, {desktop}, "desktop", "1-12"},
    };
    with_gui([&cases, &fullscreen](Gui* gui) {
        for(const LayerCase& c : cases) {
            SCOPED_TRACE(c.name);
            FrameLog log(gui);
            // The desktop covers the full 128 by 64 and shares the top rows with the status bar.
            // It is not filled, as a fill would cover the pixels checked for the bar.
            TestViewPort d("desktop", /*fill=*/false), w("window"), f("fullscreen");
            const std::string target_name = c.input_target;
            TestViewPort* target = target_name == "desktop" ? &d : target_name == "window" ? &w : &f;
            // The view port expected on screen is enabled last, so no earlier frame can pass for it.
            view_port_enabled_set(target->get(), false);
            if(c.fullscreen && !c.fullscreen_enabled) view_port_enabled_set(f.get(), false);
            d.add_to(gui, GuiLayerDesktop);
            if(c.window) w.add_to(gui, GuiLayerWindow);
            if(c.fullscreen) f.add_to(gui, GuiLayerFullscreen);
            // Set while the target is still disabled, so the first frame that shows the target
            // already has the lockdown state.
            gui_set_lockdown(gui, c.lockdown);
            view_port_enabled_set(target->get(), true);
            const std::optional<Frame> frame = log.wait_for_drawn(c.drawn);
            ASSERT_TRUE(frame);
            if(c.drawn.front() == fullscreen) {
                EXPECT_EQ(frame->runs(0), "0-127") << "no status bar over the full screen";
            } else {
                EXPECT_FALSE(frame->rows_blank(0, 12)) << "status bar";
                // The null outline of the full screen case is not compared, because that case
                // takes the other branch.
                EXPECT_EQ(frame->runs(12, 0, 20), c.left_outline);
            }
            if(c.drawn.front() == drawn_as("window", 128, 51)) {
                // The window occupies rows 13 to 63, that is 13 + 51 - 1. Checking its first and
                // last row proves both its position and its height.
                EXPECT_EQ(frame->runs(13), "0-127");
                EXPECT_EQ(frame->runs(63), "0-127");
            }

            gui_test_click(InputKeyOk);
            for(InputType type : {InputTypePress, InputTypeRelease}) {
                const std::optional<InputEvent> event = target->next_input();
                ASSERT_TRUE(event);
                EXPECT_EQ(event->type, type);
            }
            // The target has given up its two events by now. Anything left in one of the queues
            // would be a duplicate or a key that reached a hidden view port.
            EXPECT_TRUE(d.no_input_pending() && w.no_input_pending() && f.no_input_pending());
            // The GUI is shared by all the cases, so lockdown must be off before the next one
            // starts.
            gui_set_lockdown(gui, false);
        }
    });
}

TEST(GuiService, NothingEnabledShowsOnlyTheStatusBarAndDropsKeys) {
    with_gui([](Gui* gui) {
        FrameLog log(gui);
        LogCapture capture;
        TestViewPort d("desktop");
        view_port_enabled_set(d.get(), false);
        d.add_to(gui, GuiLayerDesktop);
        // An empty list stands for a frame in which no view port was drawn, while the GUI still
        // paints its own status bar.
        const std::optional<Frame> frame = log.wait_for_drawn({});
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->rows_blank(0, 12));
        EXPECT_TRUE(frame->rows_blank(13, 63));

        gui_test_click(InputKeyOk);
        // No view port receives anything to wait for, so the test waits for the log. Release is
        // the last event of the click: once it is reported as discarded, the empty queue below is
        // meaningful.
        EXPECT_TRUE(capture.wait_for("ViewPort changed while key press (nil) -> (nil). Discarding key: OK, type: Release"));
        EXPECT_TRUE(d.no_input_pending());
    });
}

// View ports for both ends of the status bar, and one stretch of a pixel row to compare. A width
// of 0 gives the default of 8 pixels, and an empty drawn list means that the names are not
// checked.
struct SlotCase {
    const char* name;
    std::vector<uint8_t> right_widths;
    std::vector<uint8_t> left_widths;
    // Index of a right-side view port that stays disabled, or -1.
    int disabled_right;
    std::vector<std::string> drawn;
    int row;
    int from;
    int to;
    const char* runs;
};

TEST(GuiService, StatusBarPacksSlotsFromBothEdges) {
    // A slot takes its width plus 2 pixels. Four default slots on the right need 4 * 10 = 40, so
    // the bar begins at 125 - 40 = 85. A single slot of 20 begins at 125 - 22 = 103. On the left,
    // a slot of 5 covers 2-6 and the next starts at 2 + 5 + 2 = 9.
    const SlotCase cases[] = {
        {"four default right slots", {0, 0, 0, 0}, {}, -1, {"r0@8x8", "r1@8x8", "r2@8x8", "r3@8x8"}, 5, 85, 127,
            "85,87-94,97-104,107-114,117-124,126-127"},
        {"right outline from 125 - 40", {0, 0, 0, 0}, {}, -1, {}, 12, 0, 127, "86-126"},
        {"right shadow", {0, 0, 0, 0}, {}, -1, {}, 11, 0, 127, "85-127"},
        {"disabled slot skipped", {0, 20}, {}, 0, {"r1@20x8"}, 5, 103, 127, "103,105-124,126-127"},
        {"left slots from x = 2", {}, {5, 0}, -1, {"l0@5x8", "l1@8x8"}, 5, 0, 19, "0,2-6,9-16,18-19"},
        {"left outline", {}, {5, 0}, -1, {}, 12, 0, 127, "1-18"},
    };
    with_gui([&cases](Gui* gui) {
        for(const SlotCase& c : cases) {
            SCOPED_TRACE(c.name);
            FrameLog log(gui);
            std::vector<std::unique_ptr<TestViewPort>> view_ports;
            // Width and enabled state are set before the view port joins the GUI, so no frame can
            // show it with other values. The pointers keep each object at its address while the
            // vector grows.
            const auto add = [&](const std::string& name, uint8_t width, GuiLayer layer, bool enabled) {
                view_ports.push_back(std::make_unique<TestViewPort>(name));
                view_port_set_width(view_ports.back()->get(), width);
                view_port_enabled_set(view_ports.back()->get(), enabled);
                view_ports.back()->add_to(gui, layer);
            };
            for(size_t i = 0; i < c.right_widths.size(); i++) {
                // With disabled_right at -1 no index matches and all the right slots are enabled.
                add("r" + std::to_string(i), c.right_widths[i], GuiLayerStatusBarRight, int(i) != c.disabled_right);
            }
            for(size_t i = 0; i < c.left_widths.size(); i++) {
                add("l" + std::to_string(i), c.left_widths[i], GuiLayerStatusBarLeft, true);
            }
            // Frames made while the slots are still being added contain fewer view ports. Waiting
            // for the full count, less the disabled one, picks a frame with the finished layout.
            const size_t slots = c.right_widths.size() + c.left_widths.size() - (c.disabled_right >= 0 ? 1 : 0);
            const std::optional<Frame> frame =
                log.wait_for([slots](const Frame& f) { return f.drawn.size() == slots; });
            ASSERT_TRUE(frame);
            if(!c.drawn.empty()) {
                EXPECT_EQ(frame->drawn, c.drawn);
            }
            EXPECT_EQ(frame->runs(c.row, c.from, c.to), c.runs);
        }
    });
}

TEST(GuiService, DirectDrawOwnsTheScreenUntilReleased) {
    with_gui([](Gui* gui) {
        FrameLog log(gui);
        TestViewPort f("fullscreen");
        f.add_to(gui, GuiLayerFullscreen);
        ASSERT_TRUE(log.wait_for_drawn({drawn_as("fullscreen", 128, 64)}));

        // From here until the release the GUI may not draw. The update request and the click that
        // follow are made on purpose, to show that neither gets through.
        Canvas* canvas = gui_direct_draw_acquire(gui);
        view_port_update(f.get());
        gui_test_click(InputKeyOk);
        // The click has to be dealt with while the screen is still held. Without the barrier it
        // could be handled after the release and reach the view port.
        gui_test_input_barrier();
        // Five pixels wide from x = 10 on row 20, which is the run "10-14" expected below.
        canvas_draw_box(canvas, 10, 20, 5, 1);
        canvas_commit(canvas);
        gui_direct_draw_release(gui);

        // A pass that began before the acquire may still arrive first.
        std::optional<Frame> frame = log.wait_for([](const Frame& f) { return f.drawn.empty(); });
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->rows_blank(0, 63)) << "acquire blanks the screen";
        // From here the frames are taken one by one: the box, the blank screen of the release,
        // then the GUI's own pass. An extra pass in between would break this order.
        frame = log.next();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->drawn.empty()) << "no GUI pass while drawing directly";
        EXPECT_EQ(frame->runs(20), "10-14");
        frame = log.next();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->drawn.empty());
        EXPECT_TRUE(frame->rows_blank(0, 63)) << "release blanks the screen";
        // Nobody asks for an update after the release, so this frame has to come from the release
        // itself or from the request made during direct draw.
        frame = log.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->drawn, std::vector<std::string>{drawn_as("fullscreen", 128, 64)}) << "redrawn at once";

        // A different key than the one clicked during direct draw. If that OK had been kept, it
        // would be read first and the comparison would fail.
        gui_test_click(InputKeyUp);
        const std::optional<InputEvent> event = f.next_input();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->key, InputKeyUp) << "keys during direct draw are dropped";
    });
}

// Shared between the test and the thread that keeps the lock. One semaphore reports that the lock
// is held, the other tells the thread to let go.
struct Holder {
    ViewPort* view_port;
    ZarnSemaphore* holding;
    ZarnSemaphore* release;
};

// Runs on a thread of its own, because the mutex needs an owner other than the test's thread. It
// is also given back here, by the thread that took it.
int32_t hold_view_port_lock(void* context) {
    Holder* holder = static_cast<Holder*>(context);
    zarn_check(zarn_mutex_acquire(holder->view_port->mutex, ZarnWaitForever) == ZarnStatusOk);
    // Signalled only after the mutex has been taken, so the test cannot go on before the lock is
    // really held.
    zarn_semaphore_release(holder->holding);
    zarn_check(zarn_semaphore_acquire(holder->release, ZarnWaitForever) == ZarnStatusOk);
    zarn_check(zarn_mutex_release(holder->view_port->mutex) == ZarnStatusOk);
    return 0;
}

TEST(GuiService, ViewPortCallsGiveUpOnALockHeldByItsOwner) {
    with_gui([](Gui* gui) {
        FrameLog log(gui);
        LogCapture capture;
        TestViewPort f("fullscreen");
        f.add_to(gui, GuiLayerFullscreen);
        ASSERT_TRUE(log.wait_for_drawn({drawn_as("fullscreen", 128, 64)}));

        // Both semaphores start at 0, so each acquire blocks until the other side has signalled.
        // The holder lives on the stack, which is fine because the thread is joined before the
        // scope ends.
        Holder holder{f.get(), zarn_semaphore_alloc(1, 0), zarn_semaphore_alloc(1, 0)};
        ZarnThread* thread = zarn_thread_alloc_ex("LockHolder", 2048, hold_view_port_lock, &holder);
        zarn_thread_start(thread);
        // A limited wait: if the thread does not get the lock, the test fails here instead of
        // hanging.
        ASSERT_EQ(zarn_semaphore_acquire(holder.holding, 2000), ZarnStatusOk);

        // Both return after their short wait, log where, and leave the owner's lock alone.
        view_port_update(f.get());
        // The call still returns an orientation without the lock, and for this view port that is
        // the horizontal one.
        EXPECT_EQ(view_port_get_orientation(f.get()), ViewPortOrientationHorizontal);
        EXPECT_TRUE(capture.contains("ViewPort lockup: see "));
        EXPECT_TRUE(capture.contains("view_port.cpp:"));
        EXPECT_EQ(zarn_mutex_get_owner(f.get()->mutex), zarn_thread_get_id(thread))
            << "a lock that was not taken is not given back";

        zarn_semaphore_release(holder.release);
        // The thread still uses the semaphores and the view port's mutex until it ends, so joining
        // comes before anything is freed.
        zarn_thread_join(thread);
        zarn_thread_free(thread);
        zarn_semaphore_free(holder.holding);
        zarn_semaphore_free(holder.release);
        EXPECT_TRUE(log.wait_for_drawn({drawn_as("fullscreen", 128, 64)})) << "the update was not lost";
    });
}

// Each misuse is run with a GUI of its own and must end in a failed check, not in an error value
// that a caller could overlook.
TEST(GuiServiceDeath, MisusedViewPortsAreFatal) {
    const std::pair<const char*, std::function<void(Gui*)>> cases[] = {
        {"vertical outside full screen",
            [](Gui* gui) {
                ViewPort* view_port = view_port_alloc();
                // Setting the orientation is allowed while the view port is in no layer. It is the
                // combination with the window layer that fails.
                view_port_set_orientation(view_port, ViewPortOrientationVertical);
                gui_add_view_port(gui, view_port, GuiLayerWindow);
            }},
        {"added twice",
            [](Gui* gui) {
                ViewPort* view_port = view_port_alloc();
                gui_add_view_port(gui, view_port, GuiLayerWindow);
                // The second layer differs from the first, so the check is about the view port
                // already having a GUI and not about a repeated layer.
                gui_add_view_port(gui, view_port, GuiLayerDesktop);
            }},
        {"freed while attached",
            [](Gui* gui) {
                ViewPort* view_port = view_port_alloc();
                gui_add_view_port(gui, view_port, GuiLayerWindow);
                view_port_free(view_port);
            }},
        {"moved while in no layer", [](Gui* gui) { gui_view_port_send_to_front(gui, view_port_alloc()); }},
    };
    for(const auto& [name, misuse] : cases) {
        SCOPED_TRACE(name);
        // EXPECT_DEATH runs the statement in a child process. The abort and the view ports left
        // behind do not touch the test process, and the text is matched against what the child
        // wrote to stderr.
        EXPECT_DEATH(with_gui(misuse), "zarn_check failed");
    }
}

} // namespace
