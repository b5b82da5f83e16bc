// Engine configuration on top of the packaged defaults: the interrupt counter and the execution
// check are on, so the embedder's poller can end a running script.
#pragma once

#include "duk_config.h"

#ifdef __cplusplus
extern "C" {
#endif
// Called by the engine every few thousand instructions with the heap's user data; true ends the
// script with an uncatchable error.
int korvex_js_should_stop(void* heap_udata);
#ifdef __cplusplus
}
#endif

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) korvex_js_should_stop(udata)
