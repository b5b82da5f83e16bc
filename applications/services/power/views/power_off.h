// The low-battery dialog: a countdown to power-off with Cancel, OK and Hide.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PowerOffResponseDefault = 0,
    PowerOffResponseOk = 1,
    PowerOffResponseCancel = 2,
    PowerOffResponseHide = 3,
} PowerOffResponse;

typedef struct {
    PowerOffResponse response;
    uint32_t time_left_sec;
} PowerOffModel;

typedef struct PowerOff PowerOff;

PowerOff* power_off_alloc(void);
void power_off_free(PowerOff* power_off);
View* power_off_get_view(PowerOff* power_off);

void power_off_set_time_left(PowerOff* power_off, uint32_t time_left_sec);
// The user's answer; the first key that answers fixes it until the next reset.
PowerOffResponse power_off_get_response(PowerOff* power_off);
void power_off_reset_response(PowerOff* power_off);

#ifdef __cplusplus
}
#endif
