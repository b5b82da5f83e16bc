// I2C buses, the handles of the devices on them, and the framing of one transfer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnHalI2cBus ZarnHalI2cBus;
typedef struct ZarnHalI2cBusHandle ZarnHalI2cBusHandle;

typedef enum {
    ZarnHalI2cBusEventInit,
    ZarnHalI2cBusEventDeinit,
    ZarnHalI2cBusEventLock,
    ZarnHalI2cBusEventUnlock,
    ZarnHalI2cBusEventActivate,
    ZarnHalI2cBusEventDeactivate,
} ZarnHalI2cBusEvent;

typedef void (*ZarnHalI2cBusEventCallback)(ZarnHalI2cBus* bus, ZarnHalI2cBusEvent event);

struct ZarnHalI2cBus {
    uint8_t i2c; // controller index (chip::I2cController)
    ZarnHalI2cBusHandle* current_handle;
    ZarnHalI2cBusEventCallback callback;
};

typedef enum {
    ZarnHalI2cBusHandleEventActivate,
    ZarnHalI2cBusHandleEventDeactivate,
} ZarnHalI2cBusHandleEvent;

typedef void (*ZarnHalI2cBusHandleEventCallback)(ZarnHalI2cBusHandle* handle, ZarnHalI2cBusHandleEvent event);

struct ZarnHalI2cBusHandle {
    ZarnHalI2cBus* bus;
    ZarnHalI2cBusHandleEventCallback callback;
};

// How a transfer opens: a start condition, a repeated start after `ZarnHalI2cEndAwaitRestart`, or
// the continuation of a transfer left with `ZarnHalI2cEndPause` (no start, no address).
typedef enum {
    ZarnHalI2cBeginStart,
    ZarnHalI2cBeginRestart,
    ZarnHalI2cBeginResume,
} ZarnHalI2cBegin;

// How a transfer closes: a stop condition, holding the bus for a repeated start, or pausing in the
// middle of the transfer for a `ZarnHalI2cBeginResume` in the same direction.
typedef enum {
    ZarnHalI2cEndStop,
    ZarnHalI2cEndAwaitRestart,
    ZarnHalI2cEndPause,
} ZarnHalI2cEnd;

#ifdef __cplusplus
}
#endif
