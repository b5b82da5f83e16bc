// Profiles: a template of three operations; an instance begins with its base, which names its template.
#pragma once

#include "targets/ble_glue/gap.h"

typedef struct ZarnHalBleProfileBase ZarnHalBleProfileBase;
typedef void* ZarnHalBleProfileParams;

typedef struct {
    ZarnHalBleProfileBase* (*start)(ZarnHalBleProfileParams profile_params);
    void (*stop)(ZarnHalBleProfileBase* profile);
    void (*get_gap_config)(GapConfig* target_config, ZarnHalBleProfileParams profile_params);
} ZarnHalBleProfileTemplate;

struct ZarnHalBleProfileBase {
    const ZarnHalBleProfileTemplate* config;
};
