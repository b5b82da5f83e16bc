// Plug-in manager over plug-ins built by the SDK: the good one is called, mismatches are refused
// with their errors, a folder loads up to its first broken file.
#include <gtest/gtest.h>

#include "lib/korvex_application/korvex_application.h"
#include "lib/korvex_application/plugin_manager.h"
#include "package_file.h"
#include "storage_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/memmgr.h"

namespace {

struct TestPluginInterface {
    int (*add)(int a, int b);
};

void with_plugins(const std::function<void(Storage*)>& body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        // It may not be there.
        (void)storage_simply_remove_recursive(storage, "/ext/apps_data/test_host");
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data"));
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data/test_host"));
        body(storage);
        storage_test_close();
    }, 16384);
}

TEST(PluginManager, LoadsAPluginAndCallsIt) {
    with_plugins([](Storage* storage) {
        package_install(storage, "/ext/apps_data/test_host/good.kal", package_bytes("plugin_good.kal"));
        PluginManager* manager = plugin_manager_alloc("test_host", 1, nullptr);
        ASSERT_EQ(plugin_manager_load_single(manager, "/ext/apps_data/test_host/good.kal"), PluginManagerErrorNone);
        ASSERT_EQ(plugin_manager_get_count(manager), 1u);
        EXPECT_STREQ(plugin_manager_get(manager, 0)->appid, "test_host");
        EXPECT_EQ(plugin_manager_get(manager, 0)->ep_api_version, 1u);
        const auto* plugin = static_cast<const TestPluginInterface*>(plugin_manager_get_ep(manager, 0));
        EXPECT_EQ(plugin->add(2, 3), 1005);
        plugin_manager_free(manager);
    });
}

TEST(PluginManager, RefusesWhatIsNotThisApplicationsPlugin) {
    struct Case {
        const char* file;
        PluginManagerError error;
        const char* logged;
    };
    const Case cases[] = {
        {"plugin_wrong_appid.kal", PluginManagerErrorApplicationIdMismatch, "Application id mismatch"},
        {"plugin_wrong_api.kal", PluginManagerErrorAPIVersionMismatch, "API version mismatch"},
        {"test_app.kap", PluginManagerErrorLoaderError, "Not a plugin"},
        {"test_import.kap", PluginManagerErrorLoaderError, "Not a plugin"},
    };
    with_plugins([&cases](Storage* storage) {
        const char* path = "/ext/apps_data/test_host/plugin.kal";
        PluginManager* manager = plugin_manager_alloc("test_host", 1, nullptr);
        for(const Case& c : cases) {
            package_install(storage, path, package_bytes(c.file));
            // The log's copy is held in a buffer taken before the heap is measured.
            std::string logged;
            logged.reserve(1 << 16);
            const size_t free_before = memmgr_get_free_heap();
            {
                LogCapture log;
                EXPECT_EQ(plugin_manager_load_single(manager, path), c.error) << c.file;
                keep_log(log, &logged);
            }
            EXPECT_EQ(memmgr_get_free_heap(), free_before) << c.file;
            EXPECT_EQ(plugin_manager_get_count(manager), 0u) << c.file;
            EXPECT_NE(logged.find(std::string(c.logged) + " " + path), std::string::npos) << logged;
        }
        LogCapture log;
        EXPECT_EQ(plugin_manager_load_single(manager, "/ext/apps_data/test_host/none.kal"), PluginManagerErrorLoaderError);
        EXPECT_NE(log.text().find("Failed to preload /ext/apps_data/test_host/none.kal"), std::string::npos);
        plugin_manager_free(manager);
    });
}

TEST(PluginManager, LoadAllStopsAtTheFirstBrokenPlugin) {
    with_plugins([](Storage* storage) {
        // Directory order is creation order on the card.
        package_install(storage, "/ext/apps_data/test_host/a.kal", package_bytes("plugin_good.kal"));
        package_install(storage, "/ext/apps_data/test_host/notes.txt", package_bytes("plugin_good.kal"));
        package_install(storage, "/ext/apps_data/test_host/b.kal", package_bytes("plugin_wrong_appid.kal"));
        package_install(storage, "/ext/apps_data/test_host/c.kal", package_bytes("plugin_good.kal"));
        PluginManager* manager = plugin_manager_alloc("test_host", 1, nullptr);
        LogCapture log;
        EXPECT_EQ(plugin_manager_load_all(manager, "/ext/apps_data/test_host"), PluginManagerErrorNone);
        EXPECT_EQ(plugin_manager_get_count(manager), 1u);
        EXPECT_NE(log.text().find("Failed to load /ext/apps_data/test_host/b.kal"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("c.kal"), std::string::npos);

        EXPECT_EQ(plugin_manager_load_all(manager, "/ext/apps_data/nowhere"), PluginManagerErrorNone);
        EXPECT_NE(log.text().find("Failed to open directory /ext/apps_data/nowhere"), std::string::npos);
        EXPECT_EQ(plugin_manager_get_count(manager), 1u);
        plugin_manager_free(manager);
    });
}

} // namespace
