// Desktop service: the home screen and the lock screen. Other services and the desktop settings
// application reach it through the record "desktop".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/desktop/desktop_settings.h"
#include "zarn/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

// Published on the status channel at every lock and unlock.
typedef struct {
    bool locked;
} DesktopStatus;

// True while the device is locked, also across a reboot (the persistent lock flag).
bool desktop_api_is_locked(Desktop* desktop);

// Unlocks while the lock screen or the PIN entry is shown. A lock behind a PIN only opens with the
// PIN keyed in on the device, so the request is ignored then.
void desktop_api_unlock(Desktop* desktop);

// The channel of DesktopStatus.
ZarnPubSub* desktop_api_get_status_pubsub(Desktop* desktop);

// Copies the whole settings out.
void desktop_api_get_settings(Desktop* desktop, DesktopSettings* settings);

// Copies the whole settings in; the desktop saves and applies them on its own thread.
void desktop_api_set_settings(Desktop* desktop, const DesktopSettings* settings);

// Service thread "DesktopSrv".
int32_t desktop_srv(void* p);

#ifdef __cplusplus
}
#endif
