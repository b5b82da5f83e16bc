// Reset entry of the firmware.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Processor reset: SystemInit, memory set-up, then the boot path selection. Never returns.
__attribute__((noreturn)) void Reset_Handler(void);
void SystemInit(void);

#ifdef __cplusplus
}
#endif
