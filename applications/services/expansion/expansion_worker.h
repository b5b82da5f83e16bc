// Expansion worker: the thread "ExpansionSrvWorker" that owns the serial port while a module is
// connected and speaks the module protocol with it.
#pragma once

#include "targets/zarn_hal/zarn_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExpansionWorker ExpansionWorker;

// Called from the worker thread as it ends, unless it was stopped (expansion_worker_stop).
typedef void (*ExpansionWorkerCallback)(void* context);

ExpansionWorker* expansion_worker_alloc(ZarnHalSerialId serial_id);
// Joins the thread when it was started.
void expansion_worker_free(ExpansionWorker* worker);
void expansion_worker_set_callback(ExpansionWorker* worker, ExpansionWorkerCallback callback, void* context);
void expansion_worker_start(ExpansionWorker* worker);
// Asks the thread to end and waits for it; the callback is not called.
void expansion_worker_stop(ExpansionWorker* worker);

#ifdef __cplusplus
}
#endif
