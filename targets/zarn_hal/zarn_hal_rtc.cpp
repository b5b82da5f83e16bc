// Persistent registers: twenty backup words, a header that validates them and the SystemReg fields;
// the calendar and its daily alarm.
#include "zarn_hal_rtc.h"

#include "chip_port.h"
#include "zarn_hal_debug.h"
#include "zarn_hal_interrupt.h"
#include "zarn_hal_power.h"
#include "zarn_hal_serial_control.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

// Keeps settings in the backup registers and sets and reads the calendar through chip::port(). The
// small settings share one word, ZarnHalRtcRegisterSystem: their getters and setters name a Field,
// and system_get and system_set do the shifting and masking. Fault data and the two pin values
// take a whole register each. zarn_hal_rtc_init_early has to run before the settings are relied
// on, because it checks the header word and wipes the registers when that doesn't match. Changes
// to the log settings are stored first and then handed to the logger and the log port.
#define TAG "ZarnHalRtc"

namespace {

constexpr uint16_t kHeaderMagic = 0x10F1;
constexpr uint8_t kHeaderVersion = 0;
constexpr uint32_t kSecondsFrom1970To2000 = 946684800;
constexpr uint32_t kSecondsPerDay = 86400;

// SystemReg bit fields: {shift, width}.
struct Field {
    uint8_t shift;
    uint8_t width;
};
// The fields must not overlap. Their positions outlast a restart, so moving one makes old contents
// read as something else unless kHeaderVersion is raised too. Bits 4 to 7 and bit 31 are
// unassigned.
constexpr Field kLogLevel{0, 4};
constexpr Field kFlags{8, 8};
constexpr Field kBootMode{16, 4};
constexpr Field kHeapTrackMode{20, 2};
constexpr Field kLocaleUnits{22, 1};
constexpr Field kLocaleTimeFormat{23, 1};
constexpr Field kLocaleDateFormat{24, 2};
constexpr Field kLogDevice{26, 2};
constexpr Field kLogBaudRate{28, 3};

// Ordered like ZarnHalRtcLogBaudRate, not by speed. Index 0 is 230400, which makes that the rate
// after the registers are cleared.
constexpr uint32_t kBaudRates[] = {230400, 9600, 38400, 57600, 115200, 460800, 921600, 1843200};

// For kBootMode, {16, 4}, this gives 0xF shifted by 16, or 0x000F0000. The width has to stay below
// 32 for the shift to be defined.
uint32_t field_mask(Field field) {
    return ((1u << field.width) - 1) << field.shift;
}

uint32_t system_get(Field field) {
    return (zarn_hal_rtc_get_register(ZarnHalRtcRegisterSystem) & field_mask(field)) >> field.shift;
}

// Rewrites one field and puts the other bits back as they were read. A value too wide for the
// field loses its upper bits: 0x12 stored in the four-bit kLogLevel becomes 2.
void system_set(Field field, uint32_t value) {
    uint32_t reg = zarn_hal_rtc_get_register(ZarnHalRtcRegisterSystem);
    reg = (reg & ~field_mask(field)) | ((value << field.shift) & field_mask(field));
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterSystem, reg);
}

// The magic fills bits 0 to 15 and the version bits 16 to 23, so the word is 0x000010F1 at version
// 0.
uint32_t header_word() {
    return kHeaderMagic | (uint32_t(kHeaderVersion) << 16);
}

// The logger takes the stored level, and the log goes to the stored port at the stored rate.
void apply_log_output() {
    zarn_log_set_level((ZarnLogLevel)zarn_hal_rtc_get_log_level());
    // Four entries match the two-bit kLogDevice field, so any stored value is a valid index.
    // Values 2 and 3 both give ZarnHalSerialIdMax, which names no port.
    constexpr ZarnHalSerialId kLogPorts[] = {
        ZarnHalSerialIdUsart, ZarnHalSerialIdLpuart, ZarnHalSerialIdMax, ZarnHalSerialIdMax};
    zarn_hal_serial_control_set_logging_config(kLogPorts[zarn_hal_rtc_get_log_device()],
        zarn_hal_rtc_log_baud_rate_value(zarn_hal_rtc_get_log_baud_rate()));
}

struct AlarmHandler {
    ZarnHalRtcAlarmCallback callback;
    void* context;
};
AlarmHandler alarm_handler;

void alarm_isr(void*) {
    if(alarm_handler.callback) alarm_handler.callback(alarm_handler.context);
}

} // namespace

uint32_t zarn_hal_rtc_log_baud_rate_value(ZarnHalRtcLogBaudRate rate) {
    // The mask keeps the index inside the eight entries whatever is passed; 8 would select entry
    // 0.
    return kBaudRates[rate & 7];
}

// Gets the oscillator running, then validates the registers, then acts on what they hold. The flag
// and log steps must stay behind the header check, or they would act on contents nobody has
// validated.
void zarn_hal_rtc_init_early(void) {
    if(!chip::port().lse_start()) {
        // Read before the domain reset and written back after it, so that the reset doesn't cost
        // the time of day. If the second start fails as well, the device is restarted instead.
        const uint32_t calendar = chip::port().rtc_calendar_read();
        chip::port().backup_domain_reset();
        if(!chip::port().lse_start()) zarn_hal_power_reset();
        chip::port().rtc_calendar_write(calendar);
    }

    const uint32_t header = zarn_hal_rtc_get_register(ZarnHalRtcRegisterHeader);
    // Compares the low 24 bits; the top byte of the header plays no part.
    if((header & 0xFFFF) != kHeaderMagic || ((header >> 16) & 0xFF) != kHeaderVersion) {
        zarn_hal_rtc_reset_registers();
    }

    if(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug)) {
        zarn_hal_debug_enable();
    } else {
        zarn_hal_debug_disable();
    }
    apply_log_output();
}

void zarn_hal_rtc_init(void) {
    apply_log_output();
    ZARN_LOG_I(TAG, "Init OK");
}

uint32_t zarn_hal_rtc_get_register(ZarnHalRtcRegister reg) {
    zarn_check(reg < ZarnHalRtcRegisterMAX);
    return chip::port().rtc_backup_read(reg);
}

void zarn_hal_rtc_set_register(ZarnHalRtcRegister reg, uint32_t value) {
    zarn_check(reg < ZarnHalRtcRegisterMAX);
    chip::port().rtc_backup_write(reg, value);
}

void zarn_hal_rtc_reset_registers(void) {
    // Register 0, the header, is cleared first and written again after the loop. If power fails in
    // between, the header doesn't match and the next start clears everything again.
    for(uint8_t i = 0; i < ZarnHalRtcRegisterMAX; i++) chip::port().rtc_backup_write(i, 0);
    chip::port().rtc_backup_write(ZarnHalRtcRegisterHeader, header_word());
}

void zarn_hal_rtc_set_log_level(uint8_t level) {
    system_set(kLogLevel, level);
    // Reads the level back, so the logger gets the four bits that were really stored and not the
    // raw argument.
    zarn_log_set_level((ZarnLogLevel)zarn_hal_rtc_get_log_level());
}

uint8_t zarn_hal_rtc_get_log_level(void) {
    return system_get(kLogLevel);
}

// Takes effect at once: apply_log_output reads device and rate back from the register and
// reconfigures logging.
void zarn_hal_rtc_set_log_device(ZarnHalRtcLogDevice device) {
    system_set(kLogDevice, device);
    apply_log_output();
}

ZarnHalRtcLogDevice zarn_hal_rtc_get_log_device(void) {
    return (ZarnHalRtcLogDevice)system_get(kLogDevice);
}

void zarn_hal_rtc_set_log_baud_rate(ZarnHalRtcLogBaudRate baud_rate) {
    system_set(kLogBaudRate, baud_rate);
    apply_log_output();
}

ZarnHalRtcLogBaudRate zarn_hal_rtc_get_log_baud_rate(void) {
    return (ZarnHalRtcLogBaudRate)system_get(kLogBaudRate);
}

// The new bits are added to those already set: with flags at 0x01, setting ZarnHalRtcFlagLock
// (0x04) leaves 0x05. The debug flag also switches debugging on straight away, without waiting for
// the next start.
void zarn_hal_rtc_set_flag(ZarnHalRtcFlag flag) {
    if(flag & ZarnHalRtcFlagDebug) zarn_hal_debug_enable();
    system_set(kFlags, system_get(kFlags) | flag);
}

void zarn_hal_rtc_reset_flag(ZarnHalRtcFlag flag) {
    if(flag & ZarnHalRtcFlagDebug) zarn_hal_debug_disable();
    // Clears the given bits and keeps the rest, so 0x05 without 0x04 becomes 0x01.
    system_set(kFlags, system_get(kFlags) & ~uint32_t(flag));
}

bool zarn_hal_rtc_is_flag_set(ZarnHalRtcFlag flag) {
    // With several flags combined in the argument, one set bit is enough for true.
    return (system_get(kFlags) & flag) != 0;
}

void zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootMode mode) {
    system_set(kBootMode, mode);
}

ZarnHalRtcBootMode zarn_hal_rtc_get_boot_mode(void) {
    return (ZarnHalRtcBootMode)system_get(kBootMode);
}

void zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackMode mode) {
    system_set(kHeapTrackMode, mode);
}

ZarnHalRtcHeapTrackMode zarn_hal_rtc_get_heap_track_mode(void) {
    return (ZarnHalRtcHeapTrackMode)system_get(kHeapTrackMode);
}

void zarn_hal_rtc_set_locale_units(ZarnHalRtcLocaleUnits value) {
    system_set(kLocaleUnits, value);
}

ZarnHalRtcLocaleUnits zarn_hal_rtc_get_locale_units(void) {
    return (ZarnHalRtcLocaleUnits)system_get(kLocaleUnits);
}

void zarn_hal_rtc_set_locale_timeformat(ZarnHalRtcLocaleTimeFormat value) {
    system_set(kLocaleTimeFormat, value);
}

ZarnHalRtcLocaleTimeFormat zarn_hal_rtc_get_locale_timeformat(void) {
    return (ZarnHalRtcLocaleTimeFormat)system_get(kLocaleTimeFormat);
}

void zarn_hal_rtc_set_locale_dateformat(ZarnHalRtcLocaleDateFormat value) {
    system_set(kLocaleDateFormat, value);
}

ZarnHalRtcLocaleDateFormat zarn_hal_rtc_get_locale_dateformat(void) {
    return (ZarnHalRtcLocaleDateFormat)system_get(kLocaleDateFormat);
}

void zarn_hal_rtc_set_fault_data(uint32_t value) {
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterFaultData, value);
}

uint32_t zarn_hal_rtc_get_fault_data(void) {
    return zarn_hal_rtc_get_register(ZarnHalRtcRegisterFaultData);
}

// Takes all 32 bits of its own register, so writes to the system word don't touch it, but
// zarn_hal_rtc_reset_registers clears it.
void zarn_hal_rtc_set_pin_fails(uint32_t value) {
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterPinFails, value);
}

uint32_t zarn_hal_rtc_get_pin_fails(void) {
    return zarn_hal_rtc_get_register(ZarnHalRtcRegisterPinFails);
}

void zarn_hal_rtc_set_pin_value(uint32_t value) {
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterPinValue, value);
}

uint32_t zarn_hal_rtc_get_pin_value(void) {
    return zarn_hal_rtc_get_register(ZarnHalRtcRegisterPinValue);
}

void zarn_hal_rtc_set_datetime(const DateTime* datetime) {
    zarn_check(datetime);
    // Conversion and write share one critical section, so the thread can't be held up between them
    // and set a time that is already stale.
    ZarnCriticalInfo critical = zarn_critical_enter();
    chip::port().rtc_calendar_write(datetime_datetime_to_timestamp(datetime) - kSecondsFrom1970To2000);
    zarn_critical_exit(critical);
}

void zarn_hal_rtc_get_datetime(DateTime* datetime) {
    zarn_check(datetime);
    datetime_timestamp_to_datetime(chip::port().rtc_calendar_read() + kSecondsFrom1970To2000, datetime);
}

// Goes through a DateTime and back, and returns seconds counted from 1970.
uint32_t zarn_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    zarn_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}

void zarn_hal_rtc_set_alarm(const DateTime* datetime, bool enabled) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    ZarnCriticalInfo critical = zarn_critical_enter();
    uint32_t second_of_day;
    chip::port().rtc_alarm_read(&second_of_day);
    if(datetime) {
        second_of_day = (uint32_t(datetime->hour) * 3600 + uint32_t(datetime->minute) * 60 + datetime->second) %
                        kSecondsPerDay;
    }
    chip::port().rtc_alarm_write(enabled, second_of_day);
    zarn_critical_exit(critical);
}

bool zarn_hal_rtc_get_alarm(DateTime* datetime) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_check(datetime);
    uint32_t second_of_day;
    const bool enabled = chip::port().rtc_alarm_read(&second_of_day);
    *datetime = {};
    datetime->hour = uint8_t(second_of_day / 3600);
    datetime->minute = uint8_t(second_of_day / 60 % 60);
    datetime->second = uint8_t(second_of_day % 60);
    return enabled;
}

void zarn_hal_rtc_set_alarm_callback(ZarnHalRtcAlarmCallback callback, void* context) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_hal_interrupt_set_isr(ZarnHalInterruptIdRtcAlarm, nullptr, nullptr);
    ZarnCriticalInfo critical = zarn_critical_enter();
    alarm_handler = {callback, context};
    zarn_critical_exit(critical);
    if(callback) zarn_hal_interrupt_set_isr(ZarnHalInterruptIdRtcAlarm, alarm_isr, nullptr);
}
