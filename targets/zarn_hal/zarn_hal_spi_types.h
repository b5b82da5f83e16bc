// SPI buses and the handles of the devices on them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarn_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Models a bus with several devices: each handle points to its bus and pins, and the bus points
// back to the handle that owns it now. Both carry a callback, so the transfer code sends events
// and the board code decides which mutex or pins they act on.
typedef struct ZarnHalSpiBus ZarnHalSpiBus;
typedef struct ZarnHalSpiBusHandle ZarnHalSpiBusHandle;

typedef enum {
    ZarnHalSpiBusEventInit,
    ZarnHalSpiBusEventDeinit,
    ZarnHalSpiBusEventLock,
    ZarnHalSpiBusEventUnlock,
    ZarnHalSpiBusEventActivate,
    ZarnHalSpiBusEventDeactivate,
} ZarnHalSpiBusEvent;

typedef void (*ZarnHalSpiBusEventCallback)(ZarnHalSpiBus* bus, ZarnHalSpiBusEvent event);

typedef enum {
    ZarnHalSpiBusHandleEventInit,
    ZarnHalSpiBusHandleEventDeinit,
    ZarnHalSpiBusHandleEventActivate,
    ZarnHalSpiBusHandleEventDeactivate,
} ZarnHalSpiBusHandleEvent;

typedef void (*ZarnHalSpiBusHandleEventCallback)(ZarnHalSpiBusHandle* handle, ZarnHalSpiBusHandleEvent event);

// Controller settings: clock edge and nominal clock (master, full duplex, 8-bit, MSB first).
typedef struct {
    uint8_t edge;
    uint32_t clock_hz;
} ZarnHalSpiPreset;

struct ZarnHalSpiBus {
    uint8_t spi; // controller index
    ZarnHalSpiBusEventCallback callback;
    // Null while the bus is free; set and cleared between the Lock and Unlock events, and compared
    // with the handle on each transfer.
    ZarnHalSpiBusHandle* current_handle;
};

struct ZarnHalSpiBusHandle {
    ZarnHalSpiBus* bus;
    ZarnHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

#ifdef __cplusplus
}
#endif
