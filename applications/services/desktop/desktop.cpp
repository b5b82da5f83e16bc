// Desktop service thread. Its scenes (home screen, lock screen, PIN entry) build on this start-up.
#include "desktop.h"

#include "applications/services/cli/cli_vcp.h"
#include "desktop_pin.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

#define TAG "Desktop"

struct Desktop {
    bool locked;
};

int32_t desktop_srv(void* p) {
    (void)p;
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) {
        ZARN_LOG_W(TAG, "Skipping start in special boot mode");
        zarn_thread_suspend(zarn_thread_get_current_id());
    }

    auto* desktop = new Desktop{};
    zarn_record_create(RECORD_DESKTOP, desktop);

    // With a PIN the device boots locked and the command line stays off until it is unlocked.
    if(desktop_pin_is_set()) {
        desktop->locked = true;
    } else {
        CliVcp* cli_vcp = static_cast<CliVcp*>(zarn_record_open(RECORD_CLI_VCP));
        cli_vcp_enable(cli_vcp);
        zarn_record_close(RECORD_CLI_VCP);
    }

    zarn_thread_suspend(zarn_thread_get_current_id());
    return 0;
}
