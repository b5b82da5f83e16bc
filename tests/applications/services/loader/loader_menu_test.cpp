// Main menu: what each item does, and the menu driven with keys on the GUI.
#include <gtest/gtest.h>

#include <cstring>

#include "applications/services/loader/loader_menu.h"
#include "loader_test_env.h"
#include "tests/support/fw_test.h"

namespace {

using Kind = LoaderMenuChoice::Kind;

TEST(LoaderMenu, ItemsMapToShortcutsSettingsAndApps) {
    const KorvexInternalApplication menu_app = {nullptr, "Tool", "tool", 1024, nullptr,
        KorvexInternalApplicationFlagDefault};
    LoaderTables with_menu_app = loader_test_tables();
    with_menu_app.menu_apps = &menu_app;
    with_menu_app.menu_apps_count = 1;
    const LoaderTables empty = {};
    struct Case {
        const LoaderTables* tables;
        uint32_t index;
        Kind kind;
        const char* name;
    };
    const Case cases[] = {
        {&loader_test_tables(), 0, Kind::Start, "GPIO"},
        {&loader_test_tables(), 1, Kind::OpenSettings, nullptr},
        {&loader_test_tables(), 2, Kind::Start, "Apps"},
        {&loader_test_tables(), 3, Kind::Ignore, nullptr},
        {&loader_test_tables(), UINT32_MAX, Kind::Ignore, nullptr},
        {&with_menu_app, 1, Kind::Start, "Tool"},
        {&with_menu_app, 2, Kind::OpenSettings, nullptr},
        {&with_menu_app, 3, Kind::Start, "Apps"},
        {&empty, 0, Kind::OpenSettings, nullptr},
        {&empty, 1, Kind::Start, "Apps"},
        {&empty, 2, Kind::Ignore, nullptr},
    };
    for(const Case& c : cases) {
        const LoaderMenuChoice choice = loader_menu_choice(c.tables, c.index);
        EXPECT_EQ(choice.kind, c.kind) << c.index;
        if(c.name) {
            ASSERT_NE(choice.name, nullptr) << c.index;
            EXPECT_STREQ(choice.name, c.name) << c.index;
        }
    }
}

TEST(LoaderMenu, StartsASettingsApplicationAndClosesWithBack) {
    with_loader([](const LoaderTestEnv& env) {
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 0));
        loader_show_menu(env.loader);
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 1));
        loader_show_menu(env.loader);
        EXPECT_TRUE(loader_test_wait_fullscreen(env.gui, 1)) << "shown once";

        // Shortcut, Settings, Apps: Settings, then the first settings application.
        loader_test_key(InputKeyDown);
        loader_test_key(InputKeyOk);
        loader_test_key(InputKeyOk);
        ASSERT_TRUE(loader_test_wait_app_ready());
        EXPECT_EQ(loader_test_take_runs(), (std::vector<LoaderTestRun>{{"Waiter", "<null>"}}));
        loader_test_exit(env.loader);

        // Back to the first list (on "Settings"), then "Apps": the applications browser (its loading view and the
        // file picker) over the menu, until Back in the applications folder.
        loader_test_key(InputKeyBack);
        loader_test_key(InputKeyDown);
        loader_test_key(InputKeyOk);
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 3)) << "the browser over the menu";
        loader_test_key(InputKeyBack);
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 1));

        loader_test_key(InputKeyBack);
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 0)) << "the menu closed";
        // A new menu opens once the loader has freed the old one.
        bool reopened = false;
        for(int attempt = 0; attempt < 50 && !reopened; attempt++) {
            loader_show_menu(env.loader);
            reopened = loader_test_wait_fullscreen(env.gui, 1, 100);
        }
        ASSERT_TRUE(reopened);
        loader_test_key(InputKeyBack);
        ASSERT_TRUE(loader_test_wait_fullscreen(env.gui, 0));
    });
}

} // namespace
