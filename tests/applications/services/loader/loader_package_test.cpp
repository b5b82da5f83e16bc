// Loader and external packages: a package started by path runs and is freed when it returns; each
// refusal of the package loader comes back as its status text with the load-failed event.
#include <gtest/gtest.h>

#include "loader_test_env.h"
#include "package_file.h"
#include "tests/support/fw_test.h"
#include "zarn/core/memmgr.h"

namespace {

void install(const LoaderTestEnv& env, const char* path, Bytes package) {
    EXPECT_TRUE(storage_simply_mkdir(env.storage, "/ext/apps"));
    package_install(env.storage, path, package);
}

TEST(LoaderPackage, StartsAPackageByPathAndFreesItWhenItReturns) {
    with_loader([](const LoaderTestEnv& env) {
        install(env, "/ext/apps/test_app.kap", package_bytes("test_app.kap"));
        LogCapture log;
        LoaderEvents events(env.loader);
        ZarnString* message = zarn_string_alloc();
        ASSERT_EQ(loader_start(env.loader, "/ext/apps/test_app.kap", "from loader", message), LoaderStatusOk)
            << zarn_string_get_cstr(message);
        EXPECT_STREQ(zarn_string_get_cstr(message), "App started");
        ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));
        ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue));
        const std::string text = log.text();
        EXPECT_NE(text.find("Loading /ext/apps/test_app.kap"), std::string::npos) << text;
        EXPECT_NE(text.find("Loaded in "), std::string::npos);
        EXPECT_NE(text.find("args from loader"), std::string::npos);
        EXPECT_NE(text.find("App returned: 129"), std::string::npos);
        EXPECT_NE(text.find("Application stopped. Free heap: "), std::string::npos);
        zarn_string_free(message);
    });
}

TEST(LoaderPackage, RefusalsCarryThePackageLoadersText) {
    struct Case {
        const char* what;
        const char* file;
        uint16_t major;
        uint16_t target;
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {"API too new", "test_app.kap", 89, 18, "/ext/apps/new.kap",
            "Preload failed, /ext/apps/new.kap: Update Firmware to use with this Application (ApiTooNew)"},
        {"API too old", "test_app.kap", 87, 18, "/ext/apps/old.kap",
            "Preload failed, /ext/apps/old.kap: Update Application to use with this Firmware (ApiTooOld)"},
        {"other target", "test_app.kap", 88, 7, "/ext/apps/target.kap",
            "Preload failed, /ext/apps/target.kap: Hardware target mismatch"},
        {"missing import", "test_import.kap", 88, 18, "/ext/apps/import.kap",
            "Load failed, /ext/apps/import.kap: Update Firmware to use with this Application (MissingImports)"},
        {"plug-in", "plugin_good.kal", 88, 18, "/ext/apps/plugin.kal", "Plugin /ext/apps/plugin.kal is not runnable"},
    };
    with_loader([&cases](const LoaderTestEnv& env) {
        for(const Case& c : cases) {
            Bytes package = package_bytes(c.file);
            const size_t manifest = package_manifest_offset(package);
            package_put<uint16_t>(package, manifest + 10, c.major);
            package_put<uint16_t>(package, manifest + 12, c.target);
            install(env, c.path, package);
            LoaderEvents events(env.loader);
            ZarnString* message = zarn_string_alloc();
            EXPECT_EQ(loader_start(env.loader, c.path, nullptr, message), LoaderStatusErrorInternal) << c.what;
            EXPECT_STREQ(zarn_string_get_cstr(message), c.text) << c.what;
            ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue)) << c.what;
            EXPECT_EQ(events.all(), (std::vector{LoaderEventTypeApplicationBeforeLoad,
                                        LoaderEventTypeApplicationLoadFailed, LoaderEventTypeNoMoreAppsInQueue}))
                << c.what;
            EXPECT_FALSE(loader_is_locked(env.loader)) << c.what;
            zarn_string_free(message);
        }
    });
}

} // namespace
