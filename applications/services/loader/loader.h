// Loader service: the one place where applications are started; runs the on-start hooks at boot.
#pragma once

#include <stdint.h>

#include "zarn/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorUnknownApp = 2,
    LoaderStatusErrorInternal = 3,
} LoaderStatus;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
    LoaderEventTypeNoMoreAppsInQueue = 3,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

// The channel of LoaderEvent.
ZarnPubSub* loader_get_pubsub(Loader* loader);

int32_t loader_srv(void* p);

#ifdef __cplusplus
}
#endif
