// Battery screen: a face and a speech bubble that say what the battery is doing, and four stat
// boxes (charge, temperature, voltage, health).
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    float vbus_voltage;
    float gauge_voltage;
    float gauge_current;
    float gauge_temperature;
    float charge_voltage_limit;
    uint8_t charge;
    uint8_t health;
} BatteryInfoModel;

typedef struct BatteryInfo BatteryInfo;

BatteryInfo* battery_info_alloc(void);
void battery_info_free(BatteryInfo* battery_info);
View* battery_info_get_view(BatteryInfo* battery_info);
void battery_info_set_data(BatteryInfo* battery_info, const BatteryInfoModel* data);

#ifdef __cplusplus
}
#endif
