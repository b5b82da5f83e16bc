// Serial ownership: who holds each serial port (an owner, the log output, or the expansion-module
// watch), changed only by the "SerialControlDriver" thread; callers wait until their request is done.
#pragma once

#include "zarn_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called on the owner thread when a module pulls the watched port's idle receive line low.
typedef void (*ZarnHalSerialControlExpansionCallback)(void* context);

// Creates the owner thread (a second call while it exists is a fatal check) / stops and frees it.
// Without the thread (before the kernel runs, for instance) requests are carried out by the caller.
void zarn_hal_serial_control_init(void);
void zarn_hal_serial_control_deinit(void);

// The port's handle, marked in use; NULL when it is in use already. Taking the port that carries the
// log stops the log output there; taking the watched port stops the watching.
ZarnHalSerialHandle* zarn_hal_serial_control_acquire(ZarnHalSerialId serial_id);
// De-initialises the port and frees it; the log output or the watching resumes there.
void zarn_hal_serial_control_release(ZarnHalSerialHandle* handle);
bool zarn_hal_serial_control_is_busy(ZarnHalSerialId serial_id);

// Moves the log output to `serial_id` (ZarnHalSerialIdMax: no port) at `baud_rate`; it starts there
// once the port is free.
void zarn_hal_serial_control_set_logging_config(ZarnHalSerialId serial_id, uint32_t baud_rate);

// Watches `serial_id` for a module (callback set) or stops watching it (NULL). Only one port is
// watched at a time.
void zarn_hal_serial_control_set_expansion_callback(
    ZarnHalSerialId serial_id, ZarnHalSerialControlExpansionCallback callback, void* context);

// Around deep sleep: both ports finish sending and are suspended / resumed.
void zarn_hal_serial_control_suspend(void);
void zarn_hal_serial_control_resume(void);

#ifdef __cplusplus
}
#endif
