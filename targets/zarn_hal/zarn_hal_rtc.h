// Persistent registers in the real-time clock's backup domain, and the calendar clock.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/datetime/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Names the backup registers, the values packed into the system register and the calls that read
// and write them. The enum values are what is stored, so they outlast a restart, and renumbering
// one changes the meaning of settings already saved. Zero is a valid choice in each settings enum
// and is what a register reset leaves behind: normal boot, metric units, 24-hour time and logging
// on the USART at 230400 baud. Call zarn_hal_rtc_init_early before relying on any stored value.
typedef enum {
    ZarnHalRtcRegisterHeader = 0,
    ZarnHalRtcRegisterSystem = 1,
    ZarnHalRtcRegisterVersion = 2,
    ZarnHalRtcRegisterLfsFingerprint = 3,
    ZarnHalRtcRegisterFaultData = 4,
    ZarnHalRtcRegisterPinFails = 5,
    ZarnHalRtcRegisterUpdateFolderFSIndex = 6,
    ZarnHalRtcRegisterPinValue = 7,
    // An exclusive upper bound, not a register: indexes 0 to 19 are accepted, and 8 to 19 have no
    // name here.
    ZarnHalRtcRegisterMAX = 20,
} ZarnHalRtcRegister;

// One bit per flag, so flags can be combined. These eight fill the eight-bit field in the system
// register; a ninth would be masked away on storing.
typedef enum {
    ZarnHalRtcFlagDebug = (1 << 0),
    ZarnHalRtcFlagStorageFormatInternal = (1 << 1),
    ZarnHalRtcFlagLock = (1 << 2),
    ZarnHalRtcFlagC2Update = (1 << 3),
    ZarnHalRtcFlagHandOrient = (1 << 4),
    ZarnHalRtcFlagLegacySleep = (1 << 5),
    ZarnHalRtcFlagStealthMode = (1 << 6),
    ZarnHalRtcFlagDetailedFilename = (1 << 7),
} ZarnHalRtcFlag;

// Stored in four bits, which leaves room for values up to 15.
typedef enum {
    ZarnHalRtcBootModeNormal = 0,
    ZarnHalRtcBootModeDfu = 1,
    ZarnHalRtcBootModePreUpdate = 2,
    ZarnHalRtcBootModeUpdate = 3,
    ZarnHalRtcBootModePostUpdate = 4,
} ZarnHalRtcBootMode;

// Stored in two bits, and the four modes use them up.
typedef enum {
    ZarnHalRtcHeapTrackModeNone = 0,
    ZarnHalRtcHeapTrackModeMain = 1,
    ZarnHalRtcHeapTrackModeTree = 2,
    ZarnHalRtcHeapTrackModeAll = 3,
} ZarnHalRtcHeapTrackMode;

typedef enum {
    ZarnHalRtcLocaleUnitsMetric = 0,
    ZarnHalRtcLocaleUnitsImperial = 1,
} ZarnHalRtcLocaleUnits;

typedef enum {
    ZarnHalRtcLocaleTimeFormat24h = 0,
    ZarnHalRtcLocaleTimeFormat12h = 1,
} ZarnHalRtcLocaleTimeFormat;

// Two bits wide in the register, so a stored 3 is possible but has no name here.
typedef enum {
    ZarnHalRtcLocaleDateFormatDMY = 0,
    ZarnHalRtcLocaleDateFormatMDY = 1,
    ZarnHalRtcLocaleDateFormatYMD = 2,
} ZarnHalRtcLocaleDateFormat;

typedef enum {
    ZarnHalRtcLogDeviceUsart = 0,
    ZarnHalRtcLogDeviceLpuart = 1,
    // Selects no port, just like ZarnHalRtcLogDeviceNone; it fills the gap in the two-bit field.
    ZarnHalRtcLogDeviceReserved = 2,
    ZarnHalRtcLogDeviceNone = 3,
} ZarnHalRtcLogDevice;

// The numbers are table indexes and don't rise with speed. Three bits hold them, so there is no
// room for a ninth rate.
typedef enum {
    ZarnHalRtcLogBaudRate230400 = 0,
    ZarnHalRtcLogBaudRate9600 = 1,
    ZarnHalRtcLogBaudRate38400 = 2,
    ZarnHalRtcLogBaudRate57600 = 3,
    ZarnHalRtcLogBaudRate115200 = 4,
    ZarnHalRtcLogBaudRate460800 = 5,
    ZarnHalRtcLogBaudRate921600 = 6,
    ZarnHalRtcLogBaudRate1843200 = 7,
} ZarnHalRtcLogBaudRate;

// The baud rate and serial port that the two log fields select.
uint32_t zarn_hal_rtc_log_baud_rate_value(ZarnHalRtcLogBaudRate rate);

void zarn_hal_rtc_init_early(void);
void zarn_hal_rtc_init(void);

// The index must be below ZarnHalRtcRegisterMAX; both register calls check it.
uint32_t zarn_hal_rtc_get_register(ZarnHalRtcRegister reg);
void zarn_hal_rtc_set_register(ZarnHalRtcRegister reg, uint32_t value);
// Clears all twenty registers and writes a fresh header.
void zarn_hal_rtc_reset_registers(void);

// Four bits are kept, so levels from 0 to 15 survive storing.
void zarn_hal_rtc_set_log_level(uint8_t level);
uint8_t zarn_hal_rtc_get_log_level(void);
void zarn_hal_rtc_set_log_device(ZarnHalRtcLogDevice device);
ZarnHalRtcLogDevice zarn_hal_rtc_get_log_device(void);
void zarn_hal_rtc_set_log_baud_rate(ZarnHalRtcLogBaudRate baud_rate);
ZarnHalRtcLogBaudRate zarn_hal_rtc_get_log_baud_rate(void);

void zarn_hal_rtc_set_flag(ZarnHalRtcFlag flag);
void zarn_hal_rtc_reset_flag(ZarnHalRtcFlag flag);
bool zarn_hal_rtc_is_flag_set(ZarnHalRtcFlag flag);

void zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootMode mode);
ZarnHalRtcBootMode zarn_hal_rtc_get_boot_mode(void);
void zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackMode mode);
ZarnHalRtcHeapTrackMode zarn_hal_rtc_get_heap_track_mode(void);
void zarn_hal_rtc_set_locale_units(ZarnHalRtcLocaleUnits value);
ZarnHalRtcLocaleUnits zarn_hal_rtc_get_locale_units(void);
void zarn_hal_rtc_set_locale_timeformat(ZarnHalRtcLocaleTimeFormat value);
ZarnHalRtcLocaleTimeFormat zarn_hal_rtc_get_locale_timeformat(void);
void zarn_hal_rtc_set_locale_dateformat(ZarnHalRtcLocaleDateFormat value);
ZarnHalRtcLocaleDateFormat zarn_hal_rtc_get_locale_dateformat(void);

void zarn_hal_rtc_set_fault_data(uint32_t value);
uint32_t zarn_hal_rtc_get_fault_data(void);
void zarn_hal_rtc_set_pin_fails(uint32_t value);
uint32_t zarn_hal_rtc_get_pin_fails(void);
void zarn_hal_rtc_set_pin_value(uint32_t value);
uint32_t zarn_hal_rtc_get_pin_value(void);

void zarn_hal_rtc_set_datetime(const DateTime* datetime);
void zarn_hal_rtc_get_datetime(DateTime* datetime);
uint32_t zarn_hal_rtc_get_timestamp(void);

// The daily alarm compares hour, minute and second only. `datetime` NULL keeps the stored time.
// Neither call may run in an interrupt.
void zarn_hal_rtc_set_alarm(const DateTime* datetime, bool enabled);
// The stored alarm time in hour, minute and second (the rest zero); true while it is enabled.
bool zarn_hal_rtc_get_alarm(DateTime* datetime);
// Runs in interrupt context each time the alarm matches; NULL removes it.
typedef void (*ZarnHalRtcAlarmCallback)(void* context);
void zarn_hal_rtc_set_alarm_callback(ZarnHalRtcAlarmCallback callback, void* context);

#ifdef __cplusplus
}
#endif
