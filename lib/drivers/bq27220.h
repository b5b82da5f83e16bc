// bq27220 fuel gauge: standard commands (little-endian words), control subcommands, and the data
// memory behind the MAC window with its checksum. The caller holds the I2C handle for every call;
// each returns false when the chip does not answer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/zarn_hal/zarn_hal_i2c.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// BatteryStatus bits.
#define BQ27220_BATTERY_STATUS_DSG      (1u << 0)
#define BQ27220_BATTERY_STATUS_SYSDWN   (1u << 1)
#define BQ27220_BATTERY_STATUS_BATTPRES (1u << 3)
#define BQ27220_BATTERY_STATUS_FC       (1u << 9)

// OperationStatus bits; SEC is the two-bit security state at bits 2..1.
#define BQ27220_OPERATION_STATUS_SEC_SHIFT 1
#define BQ27220_OPERATION_STATUS_SEC_MASK  (3u << BQ27220_OPERATION_STATUS_SEC_SHIFT)
#define BQ27220_OPERATION_STATUS_INITCOMP  (1u << 5)
#define BQ27220_OPERATION_STATUS_CFGUPDATE (1u << 10)

typedef enum {
    Bq27220SecurityFullAccess = 1,
    Bq27220SecurityUnsealed = 2,
    Bq27220SecuritySealed = 3,
} Bq27220Security;

// Gauging configuration word (data memory 0x929B) bits.
#define BQ27220_GAUGING_CONFIG_CCT        (1u << 0)
#define BQ27220_GAUGING_CONFIG_SC         (1u << 4)
#define BQ27220_GAUGING_CONFIG_FIXED_EDV0 (1u << 5)
#define BQ27220_GAUGING_CONFIG_FCC_LIM    (1u << 8)
#define BQ27220_GAUGING_CONFIG_FC_FOR_VDQ (1u << 10)
#define BQ27220_GAUGING_CONFIG_IGNORE_SD  (1u << 11)

// One entry of a data-memory configuration table; a table ends with an End entry. Wait pauses for
// `value.u32` microseconds; Ptr types take their value from `value.ptr`.
typedef enum {
    Bq27220DMTypeEnd = 0,
    Bq27220DMTypeWait = 1,
    Bq27220DMTypeU8 = 2,
    Bq27220DMTypeU16 = 3,
    Bq27220DMTypeU32 = 4,
    Bq27220DMTypeI8 = 5,
    Bq27220DMTypeI16 = 6,
    Bq27220DMTypeI32 = 7,
    Bq27220DMTypeF32 = 8,
    Bq27220DMTypePtr8 = 9,
    Bq27220DMTypePtr16 = 10,
    Bq27220DMTypePtr32 = 11,
} Bq27220DMType;

typedef union {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    float f32;
    const void* ptr;
} Bq27220DMValue;

typedef struct {
    uint16_t type; // Bq27220DMType
    uint16_t address;
    Bq27220DMValue value;
} Bq27220DMData;

// Checks the device number and brings the data memory in line with `config`: unseal, compare, and
// on any difference (or a gauge in the wrong state or profile) reset and reprogram it; the gauge
// ends sealed. Logs each failing step under "Gauge".
ZARN_WARN_UNUSED bool bq27220_init(ZarnHalI2cBusHandle* handle, const Bq27220DMData* config);

ZARN_WARN_UNUSED bool bq27220_get_battery_status(ZarnHalI2cBusHandle* handle, uint16_t* status);
ZARN_WARN_UNUSED bool bq27220_get_operation_status(ZarnHalI2cBusHandle* handle, uint16_t* status);
// Millivolts; signed milliamperes (negative while discharging); tenths of a kelvin.
ZARN_WARN_UNUSED bool bq27220_get_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts);
ZARN_WARN_UNUSED bool bq27220_get_current(ZarnHalI2cBusHandle* handle, int16_t* milliamperes);
ZARN_WARN_UNUSED bool bq27220_get_temperature(ZarnHalI2cBusHandle* handle, uint16_t* decikelvin);
// mAh.
ZARN_WARN_UNUSED bool bq27220_get_remaining_capacity(ZarnHalI2cBusHandle* handle, uint16_t* capacity);
ZARN_WARN_UNUSED bool bq27220_get_full_charge_capacity(ZarnHalI2cBusHandle* handle, uint16_t* capacity);
ZARN_WARN_UNUSED bool bq27220_get_design_capacity(ZarnHalI2cBusHandle* handle, uint16_t* capacity);
// Percent.
ZARN_WARN_UNUSED bool bq27220_get_state_of_charge(ZarnHalI2cBusHandle* handle, uint16_t* percent);
ZARN_WARN_UNUSED bool bq27220_get_state_of_health(ZarnHalI2cBusHandle* handle, uint16_t* percent);

#ifdef __cplusplus
}
#endif
