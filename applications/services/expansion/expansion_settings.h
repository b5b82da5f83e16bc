// Expansion settings: which serial port the service listens on, kept in "/int/.expansion.settings"
// (a saved structure, magic 0xEA, version 0, one byte).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXPANSION_SETTINGS_PATH "/int/.expansion.settings"

typedef enum {
    ExpansionSettingsUartUsart = 0,
    ExpansionSettingsUartLpuart = 1,
    ExpansionSettingsUartNone = 2,
} ExpansionSettingsUart;

typedef struct {
    // ExpansionSettingsUart as stored; a file from the card may hold any value, and everything above
    // ExpansionSettingsUartLpuart means no port.
    uint8_t uart_index;
} ExpansionSettings;

// Reads the file; a missing or damaged one gives the USART and is written anew.
void expansion_settings_load(ExpansionSettings* settings);
void expansion_settings_save(const ExpansionSettings* settings);

#ifdef __cplusplus
}
#endif
