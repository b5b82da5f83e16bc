// Service start-up: the version banner, then one never-ending thread per built-in service.
#include "zarn.h"

#include "applications/applications.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/log.h"
#include "zarn/core/thread.h"

// Logs the firmware's build details and the boot mode, then walks a constant table and gives each
// service in it a thread of its own. The on-start hooks sit in a second table with an entry point
// of their own, so starting the services does not run them.
#define TAG "Korvex"

namespace {

void log_version_banner() {
    const Version* version = zarn_hal_version_get_firmware_version();
    // Missing build info costs only the banner: the caller carries on and starts the services.
    if(!version) {
        ZARN_LOG_I(TAG, "No build info for %s", "Firmware");
        return;
    }
    ZARN_LOG_I(TAG,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        "Firmware", version_get_version(version), version_get_builddate(version),
        version_get_githash(version), version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

} // namespace

void korvex_init(void) {
    log_version_banner();
    ZARN_LOG_I(TAG, "Boot mode %d, starting services", (int)zarn_hal_rtc_get_boot_mode());
    for(size_t i = 0; i < KORVEX_SERVICES_COUNT; i++) {
        const KorvexInternalApplication& service = KORVEX_SERVICES[i];
        ZARN_LOG_D(TAG, "Starting service %s", service.name);
        ZarnThread* thread =
            zarn_thread_alloc_service(service.name, service.stack_size, service.app, NULL);
        // Set before the start, so the service already carries its appid when its first
        // instruction runs.
        zarn_thread_set_appid(thread, service.appid);
        zarn_thread_start(thread);
    }
    ZARN_LOG_I(TAG, "Startup complete");
}
