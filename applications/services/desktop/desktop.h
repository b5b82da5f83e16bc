// Desktop service: the home and lock screens; at start it enables the USB command line unless the
// device boots locked behind a PIN.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

int32_t desktop_srv(void* p);

#ifdef __cplusplus
}
#endif
