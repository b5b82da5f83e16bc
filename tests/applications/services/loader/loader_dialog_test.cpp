// Loader error dialogs: the dialog chosen for each outcome, shown and dismissed on the GUI; the
// package path of a shortcut whose file exists.
#include <gtest/gtest.h>

#include "applications/services/gui/icon_layout.h"
#include "applications/services/loader/loader_dialog.h"
#include "assets/assets_icons.h"
#include "loader_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Checks which dialog belongs to each start result, then follows real starts on the GUI. The first
// test is a pure table over loader_dialog_for_status and needs no loader. The others run inside
// with_loader, where the dialog also depends on whether the name is a shortcut and whether the
// card is present, and where shown dialogs are observed as the number of fullscreen views. Event
// listeners are created before the action they observe, and a test that changes the card or its
// files puts them back for whatever runs next.
struct DialogCase {
    const char* what;
    LoaderStatus status;
    LoaderStatusError detail;
    // Shown only when the detail has no dialog of its own; the rows with "x" prove that the fixed
    // dialogs leave it out. It may be null, which gives an empty text.
    const char* error_text;
    // Together with sd_card_ok this splits the unknown-application status: a shortcut asks for a
    // card or an update, while any other name gets "App Not Found" even with no card.
    bool shortcut;
    bool sd_card_ok;
    // Empty header: no dialog.
    std::string header;
    std::string text;
    uint8_t text_x;
    uint8_t text_y;
    std::string right_button;
    // Rows that end before this field expect a dialog without a picture.
    const Icon* icon = nullptr;
};

// Begins with a line break so that it can be appended straight to the advice: "Update the app"
// becomes the first of three lines.
std::string link(const char* code) {
    return std::string("\nLearn more:\nkorvex.dev/err/") + code;
}

TEST(LoaderDialog, EachOutcomeGetsItsDialog) {
    // For an unspecific error the first ", " and the first ": " turn into line breaks and the
    // first "/ext/apps/" is dropped. So "a, b, c: d: /ext/apps/x /ext/apps/y" becomes "a", "b, c"
    // and "d: x /ext/apps/y" on three lines. A detail value outside the enum, such as 200, takes
    // the same path.
    const DialogCase cases[] = {
        {"started", LoaderStatusOk, LoaderStatusErrorUnknown, "App started", false, true, "", "", 0, 0, ""},
        {"busy", LoaderStatusErrorAppStarted, LoaderStatusErrorUnknown, "Loader is locked", false, true, "", "", 0,
            0, ""},
        {"unknown name", LoaderStatusErrorUnknownApp, LoaderStatusErrorUnknown, "x", false, false,
            "Error: App Not Found", "Update firmware or app" + link("err_01"), 0, 63, "", &I_err_01},
        {"shortcut, no card", LoaderStatusErrorUnknownApp, LoaderStatusErrorUnknown, "x", true, false,
            "SD card needed", "Install SD card\nto run this app", 3, 26, "", &I_WarningTambyFlip_45x42},
        {"shortcut, card", LoaderStatusErrorUnknownApp, LoaderStatusErrorUnknown, "x", true, true, "Update needed",
            "Update firmware\nto run this app", 3, 26, "", &I_WarningTambyFlip_45x42},
        {"invalid file", LoaderStatusErrorInternal, LoaderStatusErrorInvalidFile, "x", false, true,
            "Error: Invalid File", "Update the app" + link("err_02"), 0, 63, "", &I_err_02},
        {"invalid manifest", LoaderStatusErrorInternal, LoaderStatusErrorInvalidManifest, "x", false, true,
            "Error: Invalid Manifest", "Update firmware or app" + link("err_03"), 0, 63, "", &I_err_03},
        {"missing imports", LoaderStatusErrorInternal, LoaderStatusErrorMissingImports, "x", false, true,
            "Error: Missing Imports", "Update firmware" + link("err_04"), 0, 63, "", &I_err_04},
        {"hardware", LoaderStatusErrorInternal, LoaderStatusErrorHWMismatch, "x", false, true,
            "Error: HW Target\nMismatch", "App not supported" + link("err_05"), 0, 63, "", &I_err_05},
        {"old app", LoaderStatusErrorInternal, LoaderStatusErrorOutdatedApp, "x", false, true,
            "Error: Outdated App", "Update the app" + link("err_06"), 0, 63, "", &I_err_06},
        {"old firmware", LoaderStatusErrorInternal, LoaderStatusErrorOutdatedFirmware, "x", false, true,
            "Error: Outdated\nFirmware", "Update firmware" + link("err_07"), 0, 63, "", &I_err_07},
        {"out of memory", LoaderStatusErrorInternal, LoaderStatusErrorOutOfMemory, "x", false, true,
            "Error: Out of Memory", "Not enough RAM to run the\napp. Please reboot the device", 64, 13, "Reboot"},
        {"other error", LoaderStatusErrorInternal, LoaderStatusErrorUnknown,
            "Load failed, /ext/apps/Tools/a.kap: Unknown error", false, true, "Error",
            "Load failed\nTools/a.kap\nUnknown error", 64, 35, ""},
        // Only the first of each is changed.
        {"other error, repeated marks", LoaderStatusErrorInternal, LoaderStatusErrorUnknown,
            "a, b, c: d: /ext/apps/x /ext/apps/y", false, true, "Error", "a\nb, c\nd: x /ext/apps/y", 64, 35, ""},
        {"other error, no text", LoaderStatusErrorInternal, LoaderStatusErrorUnknown, nullptr, false, true, "Error",
            "", 64, 35, ""},
        {"a detail out of range", LoaderStatusErrorInternal, LoaderStatusError(200), "odd", false, true, "Error",
            "odd", 64, 35, ""},
    };
    for(const DialogCase& c : cases) {
        // Brace initialisation refuses to narrow a run-time enum value, hence the casts to a byte;
        // the out-of-range detail 200 still fits.
        const std::optional<LoaderDialog> dialog = loader_dialog_for_status(
            {uint8_t(c.status), uint8_t(c.detail)}, c.error_text, c.shortcut, c.sd_card_ok);
        if(c.header.empty()) {
            EXPECT_FALSE(dialog) << c.what;
            // There is no dialog here, so the field checks below would read an empty optional. The
            // ASSERT after this guards the opposite case.
            continue;
        }
        ASSERT_TRUE(dialog) << c.what;
        EXPECT_EQ(dialog->header.text, c.header) << c.what;
        EXPECT_EQ(dialog->text.text, c.text) << c.what;
        EXPECT_EQ(dialog->text.x, c.text_x) << c.what;
        EXPECT_EQ(dialog->text.y, c.text_y) << c.what;
        EXPECT_EQ(dialog->right_button, c.right_button) << c.what;
        EXPECT_EQ(dialog->icon, c.icon) << c.what;
        // Keeps the picture within 128 by 64 pixels: one that is 45 wide may start at x 83 at the
        // latest, and one 42 high at y 22.
        if(dialog->icon) {
            EXPECT_LE(dialog->icon_x + dialog->icon->width, 128) << c.what << ": the picture leaves the screen";
            EXPECT_LE(dialog->icon_y + dialog->icon->height, 64) << c.what << ": the picture leaves the screen";
        }
    }
}

TEST(LoaderDialog, ShortcutDialogFollowsTheCard) {
    with_loader([](const LoaderTestEnv& env) {
        // The result is made up here rather than taken from a start, so only the name and the card
        // vary between the cases.
        const LoaderMessageLoaderStatusResult unknown = {LoaderStatusErrorUnknownApp, LoaderStatusErrorUnknown};
        struct Case {
            const char* name;
            bool card;
            const char* header;
        };
        // GPIO is a shortcut label, so its dialog changes with the card. NoSuchApp is not one, and
        // the missing card makes no difference to it.
        const Case cases[] = {
            {"GPIO", true, "Update needed"},
            {"GPIO", false, "SD card needed"},
            {"NoSuchApp", false, "Error: App Not Found"},
        };
        // Lives across the whole loop and exists before the first removal, so neither the unmount
        // nor the mount events are missed.
        StorageEvents storage_events(env.storage);
        for(const Case& c : cases) {
            if(!c.card) {
                ASSERT_EQ(storage_test_board("card remove"), "ok");
                // The "ok" only answers the board command. Without waiting for the unmount, the
                // dialog could be chosen while storage still counts the card as present.
                ASSERT_TRUE(storage_events.wait_for(StorageEventTypeCardUnmount));
            }
            const std::optional<LoaderDialog> dialog = loader_dialog_for_start(env.loader, unknown, c.name, nullptr);
            ASSERT_TRUE(dialog) << c.name;
            EXPECT_EQ(dialog->header.text, c.header) << c.name << (c.card ? " with a card" : " without a card");
            // The next case may expect a card, so it is put back and its mount awaited before the
            // loop goes on.
            if(!c.card) {
                ASSERT_EQ(storage_test_board("card insert"), "ok");
                ASSERT_TRUE(storage_events.wait_for(StorageEventTypeCardMount));
            }
        }
    });
}

TEST(LoaderDialog, DetachedStartShowsTheErrorUntilBack) {
    with_loader([](const LoaderTestEnv& env) {
        // Starts from no fullscreen view, so that the count of 1 below can only be the dialog.
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 0));
        LoaderEvents events(env.loader);
        // This call hands back no status, so the outcome is followed through the GUI and the
        // events instead.
        loader_start_detached_with_gui_error(env.loader, "NoSuchApp", "args");
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 1)) << "the dialog";
        loader_test_key(InputKeyOk);
        EXPECT_TRUE(loader_test_wait_fullscreen(env.gui, 1)) << "OK is no answer without a centre button";
        loader_test_key(InputKeyBack);
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 0));
        ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue));
        // An unknown name produces no load-failed event, because no package was found to load;
        // compare the package test below, which does get one.
        EXPECT_EQ(events.all(), (std::vector{LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeNoMoreAppsInQueue}));
    });
}

TEST(LoaderDialog, StartWithGuiErrorShowsNothingOnSuccess) {
    with_loader([](const LoaderTestEnv& env) {
        LoaderEvents events(env.loader);
        EXPECT_EQ(loader_start_with_gui_error(env.loader, "Quick", nullptr), LoaderStatusOk);
        // Quick ends by itself. The views are counted only after the loader has finished with it,
        // when a dialog would have had its chance to appear.
        ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue));
        EXPECT_TRUE(loader_test_wait_fullscreen(env.gui, 0));
        loader_test_take_runs();
    });
}

TEST(LoaderDialog, ShortcutWithAPackageFileIsLoadedAsAPackage) {
    with_loader([](const LoaderTestEnv& env) {
        // The parent comes first, since the second folder is made inside it. A folder left on the
        // card from before is accepted.
        for(const char* folder : {"/ext/apps", "/ext/apps/GPIO"}) {
            const FS_Error made = storage_common_mkdir(env.storage, folder);
            ASSERT_TRUE(made == FSE_OK || made == FSE_EXIST) << folder;
        }
        // The file only has to exist for the shortcut to count as a package. Without it "GPIO" is
        // an unknown application; with this content the load begins and then fails as an invalid
        // file.
        ASSERT_TRUE(storage_test_write_file(env.storage, "/ext/apps/GPIO/gpio.kap", "not a package"));
        LogCapture log;
        LoaderEvents events(env.loader);
        ZarnString* message = zarn_string_alloc();
        EXPECT_EQ(loader_start(env.loader, "GPIO", nullptr, message), LoaderStatusErrorInternal);
        EXPECT_EQ(std::string(zarn_string_get_cstr(message)), "Preload failed, /ext/apps/GPIO/gpio.kap: Invalid file");
        // Exactly one load line with the full path shows that the label was turned into this file
        // and that it was tried once.
        EXPECT_EQ(log.count("Loading /ext/apps/GPIO/gpio.kap"), 1U) << log.text();
        // Read without a wait, so all three events must have been published by the time
        // loader_start returns. The load failure stands between the attempt and the queue-empty
        // event.
        EXPECT_EQ(events.all(), (std::vector{LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeApplicationLoadFailed,
                                    LoaderEventTypeNoMoreAppsInQueue}));
        zarn_string_free(message);
        // Left in place, the file would make later starts of "GPIO" try to load it, whereas the
        // service tests expect that name to be not found.
        EXPECT_EQ(storage_common_remove(env.storage, "/ext/apps/GPIO/gpio.kap"), FSE_OK);
    });
}

} // namespace
