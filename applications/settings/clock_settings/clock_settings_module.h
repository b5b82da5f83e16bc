// Clock & Alarm screen: the time, the date and the daily alarm in boxes, refreshed every second
// from the clock; OK edits the selected box and writes the row back when editing ends.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/view.h"
#include "lib/datetime/datetime.h"
#include "zarn/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ClockSettingsModule ClockSettingsModule;

typedef struct {
    DateTime current;
    DateTime alarm;
    bool alarm_enabled;
    bool editing;
    uint8_t row;
    uint8_t column;
} ClockSettingsModuleViewModel;

// The refresh timer runs on `event_loop` (the application's).
ClockSettingsModule* clock_settings_module_alloc(ZarnEventLoop* event_loop);
void clock_settings_module_free(ClockSettingsModule* module);
View* clock_settings_module_get_view(ClockSettingsModule* module);

// The screen for a model, as the view draws it.
void clock_settings_module_draw(Canvas* canvas, const ClockSettingsModuleViewModel* model);

#ifdef __cplusplus
}
#endif
