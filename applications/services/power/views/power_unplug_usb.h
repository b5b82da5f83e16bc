// The screen shown while USB keeps a powered-off device running.
#pragma once

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUnplugUsb PowerUnplugUsb;

PowerUnplugUsb* power_unplug_usb_alloc(void);
void power_unplug_usb_free(PowerUnplugUsb* power_unplug_usb);
View* power_unplug_usb_get_view(PowerUnplugUsb* power_unplug_usb);

#ifdef __cplusplus
}
#endif
