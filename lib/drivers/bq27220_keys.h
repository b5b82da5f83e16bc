// Access keys of the bq27220 fuel gauge: two 16-bit words each, sent as control commands.
//
// PLACEHOLDER VALUES. These are the chip family's factory defaults, which a gauge keeps unless its
// maker programmed others. A board whose gauges were provisioned with their own keys replaces
// both pairs here; nothing else in the firmware names them, and they are never logged.
#pragma once

#include <stdint.h>

#define BQ27220_UNSEAL_KEY_1      ((uint16_t)0x0414)
#define BQ27220_UNSEAL_KEY_2      ((uint16_t)0x3672)
#define BQ27220_FULL_ACCESS_KEY_1 ((uint16_t)0xFFFF)
#define BQ27220_FULL_ACCESS_KEY_2 ((uint16_t)0xFFFF)
