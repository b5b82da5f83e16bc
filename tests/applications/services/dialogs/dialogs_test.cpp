// Dialogs service: a message box answered by its buttons or Back, two callers served in turn, the
// storage error message, and the file picker that returns a chosen file or nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/dialogs/dialogs.h"
#include "applications/services/gui/gui_i.h"
#include "storage_test_env.h"
#include "tests/applications/services/gui/views/views_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"

namespace {

// Upper limit for a wait, compared with a difference of ticks; a condition that never comes true
// fails the test instead of hanging it.
constexpr uint32_t kWaitMs = 5000;

struct Services {
    Gui* gui;
    DialogsApp* dialogs;
    Storage* storage;
};

// One instance for the whole test program, filled by start_services and read by each test through
// with_services.
Services& services() {
    static Services instance{};
    return instance;
}

// Storage and the input events record come first, then the GUI, then the dialogs service that
// shows its messages on it. Nothing here stops the threads again: they serve the later tests as
// well.
void start_services() {
    fw_test_run([] {
        services().storage = storage_test_open();
        zarn_record_create(RECORD_INPUT_EVENTS, zarn_pubsub_alloc());
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", 2048, gui_srv, nullptr));
        services().gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
        zarn_thread_start(zarn_thread_alloc_service("DialogsSrv", 1024, dialogs_srv, nullptr));
        services().dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));
    });
}

// The first caller starts the services in a run of its own, and the body follows in a second one.
// Later callers skip the start, since creating the records and threads again would give a second
// set of services.
void with_services(const std::function<void(const Services&)>& body) {
    static std::once_flag started;
    std::call_once(started, start_services);
    fw_test_run([&] { body(services()); });
}

// Publishes one full key stroke as press, short and release. The three events share one sequence
// number, and the next stroke gets a new one, so the events of a stroke can be told to belong
// together.
void key(InputKey key) {
    static uint32_t counter;
    ZarnPubSub* input_events = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    InputEvent event{};
    event.sequence_source = InputSequenceSourceHardware;
    event.sequence_counter = ++counter;
    event.key = key;
    for(InputType type : {InputTypePress, InputTypeShort, InputTypeRelease}) {
        event.type = type;
        zarn_pubsub_publish(input_events, &event);
    }
    zarn_record_close(RECORD_INPUT_EVENTS);
}

// Polls every 5 ms until exactly `count` fullscreen view ports are active: 1 means a dialog is up,
// 0 that it is gone. The unsigned difference stays right when the tick counter wraps: from
// 0xFFFFFFF0 to 0x10 it is 32.
bool wait_fullscreen(Gui* gui, size_t count) {
    const uint32_t start = zarn_get_tick();
    while(gui_active_view_port_count(gui, GuiLayerFullscreen) != count) {
        if(zarn_get_tick() - start > kWaitMs) return false;
        zarn_delay_ms(5);
    }
    return true;
}

// Frames the GUI sends to the display, for waiting until a picker has listed its folder.
class FrameWatch {
public:
    // The GUI keeps the address of this object as context, so the object has to stay in place
    // until the destructor takes the callback out with the same pair of values.
    explicit FrameWatch(Gui* gui) : gui_(gui) {
        gui_add_framebuffer_callback(gui_, on_frame, this);
    }
    ~FrameWatch() {
        gui_remove_framebuffer_callback(gui_, on_frame, this);
    }
    // Waits (bounded) until the first list row is drawn selected, which the picker does once its
    // folder is counted.
    bool wait_list_shown() {
        const uint32_t start = zarn_get_tick();
        while(!first_row_selected()) {
            if(zarn_get_tick() - start > kWaitMs) return false;
            zarn_delay_ms(5);
        }
        return true;
    }

    // Hands out a copy taken under the lock, because on_frame may replace the contents at any
    // moment.
    std::vector<uint8_t> frame() {
        std::lock_guard lock(mutex_);
        return frame_;
    }

    // Waits (bounded) until the display shows something other than `before`.
    bool wait_change(const std::vector<uint8_t>& before) {
        const uint32_t start = zarn_get_tick();
        // Compares whole pictures, so take `before` ahead of the key press; taken later, it could
        // already hold the change and the wait would run out.
        while(frame() == before) {
            if(zarn_get_tick() - start > kWaitMs) return false;
            zarn_delay_ms(5);
        }
        return true;
    }

private:
    bool first_row_selected() {
        // Takes the lock itself, so it must not be called with mutex_ held.
        std::lock_guard lock(mutex_);
        // Pixel (1, 5): inside the selection box of row 0, left of its icon.
        return frame_.size() == 1024 && (frame_[1] & (1 << 5));
    }
    // Static because the GUI takes a plain function and a context pointer. The data is copied, so
    // nothing here depends on the GUI's buffer after the call returns.
    static void on_frame(uint8_t* data, size_t size, CanvasOrientation orientation, void* context) {
        auto* self = static_cast<FrameWatch*>(context);
        std::lock_guard lock(self->mutex_);
        self->frame_.assign(data, data + size);
    }
    Gui* gui_;
    // Guards frame_, which the GUI's callback writes while the test reads it.
    std::mutex mutex_;
    std::vector<uint8_t> frame_;
};

// Presses `pressed` until the picker has answered: the folder may still be loading, and a key that
// comes while it loads is not taken.
bool press_until_answered(InputKey pressed, Signal& answered) {
    // At most 100 presses with ten polls of 5 ms after each, about 5 s in total. Polling between
    // presses keeps further keys from being sent once the answer is there.
    for(int attempt = 0; attempt < 100; attempt++) {
        key(pressed);
        for(int poll = 0; poll < 10; poll++) {
            if(answered.poll()) return true;
            zarn_delay_ms(5);
        }
    }
    return false;
}

// Ok chooses the selected row, so move the selection first.
bool pick(Signal& answered) {
    return press_until_answered(InputKeyOk, answered);
}

// The caller's side of one message, shown from a thread of its own.
struct ShownMessage {
    // -1 stands for no answer yet and differs from the button values the tests expect.
    std::atomic<int> result{-1};
    DialogMessage* message = dialog_message_alloc();
    Signal answered;

    // A null label leaves that button out; its key then does not answer the message.
    ShownMessage(const char* left, const char* center, const char* right) {
        dialog_message_set_header(message, "Header", 64, 0, AlignCenter, AlignTop);
        dialog_message_set_text(message, "Some text", 64, 32, AlignCenter, AlignCenter);
        dialog_message_set_buttons(message, left, center, right);
    }
    ~ShownMessage() {
        dialog_message_free(message);
    }
    // Blocks until the message is answered, so it runs in a Driver. The result is stored before
    // the signal is raised: whoever has waited for `answered` may read it.
    void show(DialogsApp* dialogs) {
        result = dialog_message_show(dialogs, message);
        answered.raise();
    }
};

TEST(Dialogs, MessageAnswersWithTheButtonPressedOrBack) {
    struct Case {
        const char* left;
        const char* center;
        const char* right;
        InputKey key;
        DialogMessageButton result;
    };
    const Case cases[] = {
        {"No", "Maybe", "Yes", InputKeyLeft, DialogMessageButtonLeft},
        {"No", "Maybe", "Yes", InputKeyOk, DialogMessageButtonCenter},
        {"No", "Maybe", "Yes", InputKeyRight, DialogMessageButtonRight},
        {"No", "Maybe", "Yes", InputKeyBack, DialogMessageButtonBack},
        {nullptr, nullptr, "Reboot", InputKeyBack, DialogMessageButtonBack},
    };
    with_services([&](const Services& s) {
        for(const Case& c : cases) {
            ShownMessage shown(c.left, c.center, c.right);
            // Declared after `shown` and so destroyed before it; the caller's thread uses the
            // message that `shown` frees.
            Driver caller([&] { shown.show(s.dialogs); });
            // The key is sent only once the message is on screen, as otherwise it could be
            // published before there is anything to take it.
            ASSERT_TRUE(wait_fullscreen(s.gui, 1));
            key(c.key);
            ASSERT_TRUE(shown.answered.wait());
            EXPECT_EQ(shown.result, c.result) << input_get_key_name(c.key);
            // Without this wait the next round could take the old message for its own and send its
            // key too early.
            ASSERT_TRUE(wait_fullscreen(s.gui, 0));
        }
    });
}

TEST(Dialogs, MessageWithoutButtonsEndsOnlyWithBack) {
    with_services([](const Services& s) {
        ShownMessage shown(nullptr, nullptr, nullptr);
        Driver caller([&] { shown.show(s.dialogs); });
        ASSERT_TRUE(wait_fullscreen(s.gui, 1));
        // None of these keys has a button here. Had one of them ended the message, the result
        // would not be the one for Back.
        for(InputKey other : {InputKeyLeft, InputKeyOk, InputKeyRight, InputKeyUp, InputKeyDown}) key(other);
        // Back comes after the other keys on the same queue: the answer is the one Back gives.
        key(InputKeyBack);
        ASSERT_TRUE(shown.answered.wait());
        EXPECT_EQ(shown.result, DialogMessageButtonBack);
        ASSERT_TRUE(wait_fullscreen(s.gui, 0));
    });
}

TEST(Dialogs, CallersAreServedInTurn) {
    with_services([](const Services& s) {
        ShownMessage first("First", nullptr, nullptr);
        ShownMessage second(nullptr, nullptr, "Second");
        Driver first_caller([&] { first.show(s.dialogs); });
        ASSERT_TRUE(wait_fullscreen(s.gui, 1));
        Driver second_caller([&] { second.show(s.dialogs); });
        // The second caller must already be waiting in its call before the keys go out, so that
        // both requests are open at once.
        ASSERT_TRUE(fw_test_wait_blocked(second_caller.id()));
        // Right is the key of the second message. Sent while the first is on screen, it must
        // neither answer the first nor be kept for the second.
        key(InputKeyRight);
        key(InputKeyLeft);
        ASSERT_TRUE(first.answered.wait());
        EXPECT_EQ(first.result, DialogMessageButtonLeft) << "Right has no button in the first message";
        // The second message comes up without any further call, once the first has been answered.
        ASSERT_TRUE(wait_fullscreen(s.gui, 1));
        key(InputKeyRight);
        ASSERT_TRUE(second.answered.wait());
        EXPECT_EQ(second.result, DialogMessageButtonRight);
        ASSERT_TRUE(wait_fullscreen(s.gui, 0));
    });
}

TEST(Dialogs, StorageErrorWaitsForBack) {
    with_services([](const Services& s) {
        Signal done;
        Driver caller([&] {
            dialog_message_show_storage_error(s.dialogs, "Card\nnot ready");
            done.raise();
        });
        ASSERT_TRUE(wait_fullscreen(s.gui, 1));
        // The message carries its \"Back\" label on the left button, so the Left key ends it.
        key(InputKeyLeft);
        ASSERT_TRUE(done.wait()) << "its \"Back\" button";
        ASSERT_TRUE(wait_fullscreen(s.gui, 0));
    });
}

// Several tests call this on the same card, so a folder that already exists is fine and the files
// are written again. \"inner\" gets one \".txt\" and one \".dat\" file, which lets the tests tell
// a filtered list from a full one.
void make_files(Storage* storage) {
    for(const char* folder : {"/ext/dlg", "/ext/dlg/inner"}) {
        const FS_Error made = storage_common_mkdir(storage, folder);
        ASSERT_TRUE(made == FSE_OK || made == FSE_EXIST) << folder;
    }
    for(const char* file : {"/ext/dlg/inner/a.txt", "/ext/dlg/inner/b.dat", "/ext/dlg/top.txt"}) {
        ASSERT_TRUE(storage_test_write_file(storage, file, "x")) << file;
    }
}

// Shows the file picker from a thread of its own.
struct ShownPicker {
    // -1 until the picker returns, then 1 for a chosen file and 0 for none.
    std::atomic<int> chosen{-1};
    ZarnString* result = zarn_string_alloc_set_str("/ext/dlg/inner");
    // The folder the picker opens in; the chosen file comes back in `result`.
    ZarnString* path = zarn_string_alloc_set_str("/ext/dlg/inner");
    Signal answered;
    ~ShownPicker() {
        zarn_string_free(result);
        zarn_string_free(path);
    }
    // The options are passed on by pointer, so they have to live until the picker has answered.
    void show(DialogsApp* dialogs, const DialogsFileBrowserOptions* options) {
        chosen = dialog_file_browser_show(dialogs, result, path, options) ? 1 : 0;
        answered.raise();
    }
};

TEST(Dialogs, FilePickerReturnsTheChosenFile) {
    with_services([](const Services& s) {
        make_files(s.storage);
        DialogsFileBrowserOptions options;
        dialog_file_browser_set_basic_options(&options, ".txt", nullptr);
        EXPECT_EQ(options.base_path, nullptr);
        EXPECT_TRUE(options.skip_assets && options.hide_dot_files && options.hide_ext);
        EXPECT_EQ(options.item_loader_callback, nullptr);
        // Set after the basic options, because that call puts a null pointer here.
        options.base_path = "/ext/dlg/inner";

        ShownPicker picker;
        // In place before the picker starts and empty at first, so no frame from an earlier test
        // can pass for the list.
        FrameWatch frames(s.gui);
        Driver caller([&] { picker.show(s.dialogs, &options); });
        ASSERT_TRUE(frames.wait_list_shown());
        // ". .", then "a": the only ".txt" file.
        key(InputKeyDown);
        // One step down from row 0 has selected \"a\"; Ok is repeated in case the picker is not
        // ready for it yet.
        ASSERT_TRUE(pick(picker.answered));
        EXPECT_EQ(picker.chosen, 1);
        EXPECT_STREQ(zarn_string_get_cstr(picker.result), "/ext/dlg/inner/a.txt");
        ASSERT_TRUE(wait_fullscreen(s.gui, 0));
    });
}

TEST(Dialogs, FilePickerBackInTheBaseFolderChoosesNothing) {
    with_services([](const Services& s) {
        make_files(s.storage);
        DialogsFileBrowserOptions options;
        dialog_file_browser_set_basic_options(&options, "", nullptr);
        // The base is one level above the starting folder, so the first Back has somewhere to go.
        options.base_path = "/ext/dlg";

        ShownPicker picker;
        FrameWatch frames(s.gui);
        Driver caller([&] { picker.show(s.dialogs, &options); });
        ASSERT_TRUE(frames.wait_list_shown());
        // From "inner" Back goes up to the base folder; there Back leaves.
        const std::vector<uint8_t> inner = frames.frame();
        key(InputKeyBack);
        // Waits for the picture to change before pressing Back again, so the first Back is known
        // to have had its effect.
        ASSERT_TRUE(frames.wait_change(inner));
        ASSERT_TRUE(press_until_answered(InputKeyBack, picker.answered));
        EXPECT_EQ(picker.chosen, 0);
        ASSERT_TRUE(wait_fullscreen(s.gui, 0));
    });
}

TEST(Dialogs, FilePickerWithoutOptionsListsEveryFile) {
    with_services([](const Services& s) {
        make_files(s.storage);
        ShownPicker picker;
        FrameWatch frames(s.gui);
        // Without options there is neither a filter nor a base folder set by the caller.
        Driver caller([&] { picker.show(s.dialogs, nullptr); });
        ASSERT_TRUE(frames.wait_list_shown());
        // ". .", "a", "b": the ".dat" file is listed too.
        key(InputKeyDown);
        key(InputKeyDown);
        ASSERT_TRUE(pick(picker.answered));
        EXPECT_EQ(picker.chosen, 1);
        EXPECT_STREQ(zarn_string_get_cstr(picker.result), "/ext/dlg/inner/b.dat");
        ASSERT_TRUE(wait_fullscreen(s.gui, 0));
    });
}

} // namespace
