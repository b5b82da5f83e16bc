// Hardware layer start-up: early set-up before the kernel, full set-up in the start-up thread.
#pragma once

#include <stdint.h>

#include "zarn_hal_cortex.h"
#include "zarn_hal_debug.h"
#include "zarn_hal_interrupt.h"
#include "zarn_hal_memory.h"
#include "zarn_hal_power.h"
#include "zarn_hal_random.h"
#include "zarn_hal_rtc.h"
#include "zarn_hal_speaker.h"
#include "zarn_hal_version.h"
#include "zarn_hal_vibro.h"

#ifdef __cplusplus
extern "C" {
#endif

void zarn_hal_init_early(void);
void zarn_hal_deinit_early(void);
void zarn_hal_init(void);
// Starts the program whose vector table is at `address`; 0 is whatever memory is mapped there.
__attribute__((noreturn)) void zarn_hal_switch(void* address);

#ifdef __cplusplus
}
#endif
