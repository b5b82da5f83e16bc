// USB device modes: the driver thread that switches the device's personality, the mode lock and the
// bus state events.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/platform/usb/usb_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnHalUsbInterface ZarnHalUsbInterface;

// One personality of the device. `init` builds its strings, installs its endpoint configuration and
// control handlers and attaches the device; `deinit` undoes it.
struct ZarnHalUsbInterface {
    void (*init)(UsbCore* dev, ZarnHalUsbInterface* intf, void* ctx);
    void (*deinit)(UsbCore* dev);
    void (*wakeup)(UsbCore* dev);
    void (*suspend)(UsbCore* dev);

    UsbDeviceDescriptor* dev_descr;

    void* str_manuf_descr;
    void* str_prod_descr;
    void* str_serial_descr;

    void* cfg_descr;
};

typedef enum {
    ZarnHalUsbStateEventReset = 0,
    ZarnHalUsbStateEventWakeup = 1,
    ZarnHalUsbStateEventSuspend = 2,
    ZarnHalUsbStateEventDescriptorRequest = 3,
} ZarnHalUsbStateEvent;

// Runs in interrupt context.
typedef void (*ZarnHalUsbStateCallback)(ZarnHalUsbStateEvent state, void* context);

void zarn_hal_usb_init(void);

// False while the mode is locked; switching to the active interface with the same context is a no-op.
bool zarn_hal_usb_set_config(ZarnHalUsbInterface* new_if, void* ctx);
ZarnHalUsbInterface* zarn_hal_usb_get_config(void);

void zarn_hal_usb_lock(void);
void zarn_hal_usb_unlock(void);
bool zarn_hal_usb_is_locked(void);

void zarn_hal_usb_enable(void);
void zarn_hal_usb_disable(void);
void zarn_hal_usb_reinit(void);

void zarn_hal_usb_set_state_callback(ZarnHalUsbStateCallback callback, void* context);

#ifdef __cplusplus
}
#endif
