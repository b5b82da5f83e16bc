// Power devices: the gauge programmed from the board's battery table at start, the charger set up,
// readings converted to the units callers use, the 5 V output, charge suppression and ship mode.
#include "zarn_hal_power_chips.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "lib/drivers/bq25896.h"
#include "lib/drivers/bq27220.h"
#include "zarn_hal_i2c_guard.h"
#include "zarn_hal_power.h"
#include "zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

// Talks to the charger and the fuel gauge over the shared power I2C bus and turns their raw
// readings into volts, amperes, degrees and percentages. Start-up programs the gauge, then sets up
// the charger, under one hold of the bus. After that each getter takes the bus for its own
// transfer, mostly through read_value. The two information walks build their keys in InfoWalk and
// pass text pairs to a callback. Charge suppression keeps a count in `power` and contacts the
// charger only when that count leaves zero or returns to it.
#define TAG "ZarnHalPower"

namespace {

// Waited after each failed attempt, the second included, so a gauge that never answers adds 2 x
// 4000 ms = 8 s to start-up.
constexpr uint32_t kGaugeRetryDelayMs = 4000;
// 2 020 202 us between charger attempts.
constexpr uint32_t kChargerRetryDelayMs = 2020;
constexpr uint32_t kChargerRetryDelayRestUs = 202;
constexpr uint32_t kOtgSettleMs = 30;
constexpr uint32_t kPowerOffVibroMs = 50;
constexpr uint16_t kGaugeAbsoluteZero = 2731; // 0 °C in tenths of a kelvin

// The battery's gauging configuration and profile, from its vendor.
const uint16_t gauging_configuration = BQ27220_GAUGING_CONFIG_CCT | BQ27220_GAUGING_CONFIG_SC |
                                       BQ27220_GAUGING_CONFIG_FIXED_EDV0 | BQ27220_GAUGING_CONFIG_FCC_LIM |
                                       BQ27220_GAUGING_CONFIG_FC_FOR_VDQ | BQ27220_GAUGING_CONFIG_IGNORE_SD;

constexpr Bq27220DMData u16_entry(uint16_t address, uint16_t value) {
    return {Bq27220DMTypeU16, address, {.u16 = value}};
}

constexpr Bq27220DMData u8_entry(uint16_t address, uint8_t value) {
    return {Bq27220DMTypeU8, address, {.u8 = value}};
}

// The table is handed to bq27220_init without a length, so the Bq27220DMTypeEnd row must stay
// last. The first row carries the address of gauging_configuration, not its value, so that
// constant needs static storage.
const Bq27220DMData gauge_config[] = {
    {Bq27220DMTypePtr16, 0x929B, {.ptr = &gauging_configuration}},
    u16_entry(0x929D, 1300), // full charge capacity, mAh
    u16_entry(0x929F, 1300), // design capacity, mAh
    u16_entry(0x92A3, 3679),
    u16_entry(0x92A9, 430),
    u16_entry(0x92AB, 334),
    u16_entry(0x92AD, 4626),
    u16_entry(0x92AF, 408),
    u8_entry(0x92B1, 11),
    u8_entry(0x92B2, 0),
    // Open-circuit voltage at each tenth of the charge, full to empty, mV.
    u16_entry(0x92BD, 4044),
    u16_entry(0x92BF, 3905),
    u16_entry(0x92C1, 3807),
    u16_entry(0x92C3, 3718),
    u16_entry(0x92C5, 3642),
    u16_entry(0x92C7, 3585),
    u16_entry(0x92C9, 3546),
    u16_entry(0x92CB, 3514),
    u16_entry(0x92CD, 3477),
    u16_entry(0x92CF, 3411),
    u16_entry(0x92D1, 3299),
    // End-of-discharge voltages, mV.
    u16_entry(0x92B4, 3300),
    u16_entry(0x92B7, 3321),
    u16_entry(0x92BA, 3355),
    u8_entry(0x91DE, 1),
    {Bq27220DMTypeI16, 0x9217, {.i16 = 1}},
    {Bq27220DMTypeEnd, 0, {.u32 = 0}},
};

// The power state besides the insomnia counter (kept with the sleep control).
struct {
    // Number of enter calls not yet matched by an exit; charging is switched back on when it
    // returns to 0.
    uint8_t suppress_charge; // changed only inside critical sections
    // Result of the start-up programming; zarn_hal_power_gauge_is_ok requires it on top of the
    // gauge's live status bits.
    bool gauge_ok;
    bool charger_ok;
} power;

// The caller already holds the bus and keeps it through the waits, so other users of the bus are
// held off for that long.
bool init_gauge(ZarnHalI2cBusHandle* handle) {
    if(bq27220_init(handle, gauge_config)) return true;
    zarn_delay_ms(kGaugeRetryDelayMs);
    if(bq27220_init(handle, gauge_config)) return true;
    zarn_delay_ms(kGaugeRetryDelayMs);
    return false;
}

// Two calls because the pause is not a whole number of milliseconds: 2020 ms + 202 us = 2 020 202
// us.
void charger_retry_delay() {
    zarn_delay_ms(kChargerRetryDelayMs);
    zarn_delay_us(kChargerRetryDelayRestUs);
}

bool init_charger(ZarnHalI2cBusHandle* handle) {
    if(bq25896_init(handle)) return true;
    charger_retry_delay();
    if(bq25896_init(handle)) return true;
    charger_retry_delay();
    return false;
}

// One reading under the bus; 0 when the device does not answer.
template <typename T>
T read_value(bool (*read)(ZarnHalI2cBusHandle*, T*)) {
    // T follows from the driver function passed in: uint16_t for bq27220_get_voltage, bool for
    // bq25896_is_otg_enabled. The guard keeps the bus until the return expression has been
    // evaluated.
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    T value = 0;
    return read(bus.handle(), &value) ? value : 0;
}

// A failed read counts as not charging, so a silent charger is never reported as charging or done.
Bq25896ChargeStatus charge_status() {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    Bq25896ChargeStatus status = Bq25896ChargeStatusNotCharging;
    return bq25896_get_charge_status(bus.handle(), &status) ? status : Bq25896ChargeStatusNotCharging;
}

// Crashes on a value outside the enum; the voltage and current getters call it before they touch
// the bus.
void check_ic(ZarnHalPowerIC ic) {
    zarn_check(ic == ZarnHalPowerICCharger || ic == ZarnHalPowerICFuelGauge);
}

// Hands out pairs whose keys are their parts joined by the separator ("a_b_c" or "a.b.c").
class InfoWalk {
public:
    InfoWalk(ZarnHalInfoValueCallback callback, char separator, void* context)
        : callback_(callback), separator_(separator), context_(context) {
    }

    // With separator '.', the parts "charge", "voltage", "limit" give "charge.voltage.limit". A
    // key holds at most 47 characters and anything longer is cut.
    void out(const char* value, bool last, std::initializer_list<const char*> parts) {
        char key[48];
        size_t length = 0;
        for(const char* part : parts) {
            // The length test keeps a separator from leading the key.
            if(length > 0 && length < sizeof(key) - 1) key[length++] = separator_;
            for(; *part && length < sizeof(key) - 1; part++) key[length++] = *part;
        }
        key[length] = '\0';
        // The key lives on this stack frame, and so does the text of the numeric variants, so a
        // callback that wants to keep either must copy it.
        callback_(key, value, last, context_);
    }

    void out_u32(uint32_t value, bool last, std::initializer_list<const char*> parts) {
        char text[16];
        snprintf(text, sizeof(text), "%" PRIu32, value);
        out(text, last, parts);
    }

    // 16 bytes are enough for the longest text, -2147483648, which takes 11 characters and the
    // terminator.
    void out_i32(int32_t value, bool last, std::initializer_list<const char*> parts) {
        char text[16];
        snprintf(text, sizeof(text), "%" PRId32, value);
        out(text, last, parts);
    }

private:
    ZarnHalInfoValueCallback callback_;
    char separator_;
    void* context_;
};

// Volts or amperes to whole milli-units (readings are never far from 0..100).
uint32_t millis_of(float value) {
    // The clamp turns negative readings into 0 and caps the result at 100000, which keeps the
    // unsigned conversion defined. Rounding absorbs float error, so 4.2 gives 4200.
    return uint32_t(std::lround(std::clamp(value, 0.0f, 100.0f) * 1000.0f));
}

} // namespace

void zarn_hal_power_init(void) {
    // The board's regulators need no low-power set-up on this host.
    {
        // One hold covers both devices. If neither answers, the waits alone last 2 x 4000 ms + 2 x
        // 2020.202 ms, about 12 s.
        ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
        power.gauge_ok = init_gauge(bus.handle());
        power.charger_ok = init_charger(bus.handle());
    }
    ZARN_LOG_I(TAG, "Init OK");
}

bool zarn_hal_power_gauge_is_ok(void) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    uint16_t battery_status, operation_status;
    // The chain stops at the first failed read, so the two status words, which start
    // uninitialised, are tested only once both have been filled.
    return bq27220_get_battery_status(bus.handle(), &battery_status) &&
           bq27220_get_operation_status(bus.handle(), &operation_status) &&
           (battery_status & BQ27220_BATTERY_STATUS_BATTPRES) &&
           (operation_status & BQ27220_OPERATION_STATUS_INITCOMP) && power.gauge_ok;
}

bool zarn_hal_power_is_shutdown_requested(void) {
    return read_value(bq27220_get_battery_status) & BQ27220_BATTERY_STATUS_SYSDWN;
}

bool zarn_hal_power_is_charging(void) {
    // A finished charge also counts as charging here; callers that need the difference ask
    // zarn_hal_power_is_charging_done.
    return charge_status() != Bq25896ChargeStatusNotCharging;
}

bool zarn_hal_power_is_charging_done(void) {
    return charge_status() == Bq25896ChargeStatusDone;
}

uint8_t zarn_hal_power_get_pct(void) {
    // 0 can mean an empty battery or a gauge that did not answer.
    return uint8_t(read_value(bq27220_get_state_of_charge));
}

uint8_t zarn_hal_power_get_bat_health_pct(void) {
    return uint8_t(read_value(bq27220_get_state_of_health));
}

float zarn_hal_power_get_battery_voltage(ZarnHalPowerIC ic) {
    check_ic(ic);
    const uint16_t millivolts = ic == ZarnHalPowerICCharger ? read_value(bq25896_get_vbat_voltage)
                                                            : read_value(bq27220_get_voltage);
    return float(millivolts) / 1000.0f;
}

float zarn_hal_power_get_battery_current(ZarnHalPowerIC ic) {
    check_ic(ic);
    if(ic == ZarnHalPowerICCharger) return float(read_value(bq25896_get_vbat_current)) / 1000.0f;
    // The division keeps the sign, so -250 mA becomes -0.25 A.
    return float(read_value(bq27220_get_current)) / 1000.0f;
}

// Any other `ic` gives 0 here, while the voltage and current getters crash on it. A failed read
// also gives 0, which is a valid temperature as well.
float zarn_hal_power_get_battery_temperature(ZarnHalPowerIC ic) {
    if(ic == ZarnHalPowerICCharger) {
        ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
        uint32_t milli_percent;
        if(!bq25896_get_ntc_mpct(bus.handle(), &milli_percent)) return 0.0f;
        // Linear approximation of the thermistor: 71 % is 0 °C and each 0.6 % less is one degree
        // more. A reading of 56000 gives (71 - 56) / 0.6 = 25 °C.
        return (71.0f - float(milli_percent) / 1000.0f) / 0.6f;
    }
    if(ic == ZarnHalPowerICFuelGauge) {
        ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
        uint16_t decikelvin;
        if(!bq27220_get_temperature(bus.handle(), &decikelvin)) return 0.0f;
        // The gauge reports tenths of a kelvin: 2981 gives (2981 - 2731) / 10 = 25.0 °C.
        return (float(decikelvin) - float(kGaugeAbsoluteZero)) / 10.0f;
    }
    return 0.0f;
}

float zarn_hal_power_get_usb_voltage(void) {
    return float(read_value(bq25896_get_vbus_voltage)) / 1000.0f;
}

uint32_t zarn_hal_power_get_battery_remaining_capacity(void) {
    return read_value(bq27220_get_remaining_capacity);
}

uint32_t zarn_hal_power_get_battery_full_capacity(void) {
    return read_value(bq27220_get_full_charge_capacity);
}

uint32_t zarn_hal_power_get_battery_design_capacity(void) {
    return read_value(bq27220_get_design_capacity);
}

float zarn_hal_power_get_battery_charge_voltage_limit(void) {
    return float(read_value(bq25896_get_vreg_voltage)) / 1000.0f;
}

void zarn_hal_power_set_battery_charge_voltage_limit(float voltage) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    // The charger clamps the value; the clamp here only keeps the conversion defined.
    const float millivolts = std::isnan(voltage) ? 0.0f : std::clamp(voltage * 1000.0f, 0.0f, float(UINT16_MAX));
    if(!bq25896_set_vreg_voltage(bus.handle(), uint16_t(std::lround(millivolts)))) {
        ZARN_LOG_E(TAG, "Charge voltage limit not set");
    }
}

bool zarn_hal_power_enable_otg(void) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    bool enabled = false;
    // The higher limit only eases the start into a load, and the read-back decides the answer.
    (void)bq25896_set_boost_limit(bus.handle(), Bq25896BoostLimit2150mA);
    (void)bq25896_enable_otg(bus.handle());
    zarn_delay_ms(kOtgSettleMs);
    const bool read = bq25896_is_otg_enabled(bus.handle(), &enabled);
    if(!bq25896_set_boost_limit(bus.handle(), Bq25896BoostLimit1400mA)) ZARN_LOG_E(TAG, "OTG limit not lowered");
    return read && enabled;
}

void zarn_hal_power_disable_otg(void) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    if(!bq25896_disable_otg(bus.handle())) ZARN_LOG_E(TAG, "OTG not disabled");
}

bool zarn_hal_power_is_otg_enabled(void) {
    return read_value(bq25896_is_otg_enabled);
}

bool zarn_hal_power_check_otg_fault(void) {
    return read_value(bq25896_check_otg_fault);
}

void zarn_hal_power_check_otg_status(void) {
    // Check and switch-off each take the bus themselves, so no guard may be held here. An
    // unanswered check reads as no fault and leaves the output as it is.
    if(zarn_hal_power_check_otg_fault()) zarn_hal_power_disable_otg();
}

void zarn_hal_power_suppress_charge_enter(void) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    zarn_check(power.suppress_charge < UINT8_MAX);
    const bool first = power.suppress_charge++ == 0;
    zarn_critical_exit(critical);
    if(first) {
        ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
        if(!bq25896_disable_charging(bus.handle())) ZARN_LOG_E(TAG, "Charging not suppressed");
    }
}

void zarn_hal_power_suppress_charge_exit(void) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    zarn_check(power.suppress_charge > 0);
    const bool last = --power.suppress_charge == 0;
    zarn_critical_exit(critical);
    if(last) {
        ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
        if(!bq25896_enable_charging(bus.handle())) ZARN_LOG_E(TAG, "Charging not resumed");
    }
}

void zarn_hal_power_off(void) {
    // The calendar keeps running from the backup domain; this board has nothing to prepare there.
    zarn_hal_power_enable_external_3_3v();
    zarn_hal_gpio_write(&gpio_vibro, true);
    zarn_delay_ms(kPowerOffVibroMs);
    {
        ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
        if(!bq25896_poweroff(bus.handle())) ZARN_LOG_E(TAG, "Ship mode not entered");
    }
    zarn_hal_gpio_write(&gpio_vibro, false);
}

// Every getter called below takes the bus itself, so the walk must not hold it, and the values
// come from separate moments.
void zarn_hal_power_info_get(ZarnHalInfoValueCallback callback, char separator, void* context) {
    zarn_check(callback);
    InfoWalk walk(callback, separator, context);
    // The separator also selects the names of the version keys: "format.major" with '.',
    // "power_info_major" with '_'.
    if(separator == '.') {
        walk.out("2", false, {"format", "major"});
        walk.out("1", false, {"format", "minor"});
    } else {
        walk.out("2", false, {"power_info", "major"});
        walk.out("1", false, {"power_info", "minor"});
    }
    const uint8_t level = zarn_hal_power_get_pct();
    walk.out_u32(level, false, {"charge", "level"});
    const char* state = "discharging";
    if(zarn_hal_power_is_charging()) {
        // A level of 100 counts as charged even if the charger has not reported the end, and then
        // saves the second status read.
        state = level == 100 || zarn_hal_power_is_charging_done() ? "charged" : "charging";
    }
    walk.out(state, false, {"charge", "state"});
    walk.out_u32(millis_of(zarn_hal_power_get_battery_charge_voltage_limit()), false, {"charge", "voltage", "limit"});
    walk.out_u32(millis_of(zarn_hal_power_get_battery_voltage(ZarnHalPowerICFuelGauge)), false, {"battery", "voltage"});
    // Converted without millis_of, whose clamp would turn a discharge current into 0.
    walk.out_i32(int32_t(std::lround(zarn_hal_power_get_battery_current(ZarnHalPowerICFuelGauge) * 1000.0f)), false,
        {"battery", "current"});
    // The cast drops the fraction towards zero: 25.9 becomes 25 and -0.5 becomes 0.
    walk.out_i32(int32_t(zarn_hal_power_get_battery_temperature(ZarnHalPowerICFuelGauge)), false, {"battery", "temp"});
    walk.out_u32(zarn_hal_power_get_bat_health_pct(), false, {"battery", "health"});
    walk.out_u32(zarn_hal_power_get_battery_remaining_capacity(), false, {"capacity", "remain"});
    walk.out_u32(zarn_hal_power_get_battery_full_capacity(), false, {"capacity", "full"});
    walk.out_u32(zarn_hal_power_get_battery_design_capacity(), true, {"capacity", "design"});
}

void zarn_hal_power_debug_get(ZarnHalInfoValueCallback callback, void* context) {
    zarn_check(callback);
    InfoWalk walk(callback, '.', context);
    // The bus stays held through the whole walk, callbacks included, so the callback must not call
    // functions that take it.
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    uint8_t registers[BQ25896_REGISTER_COUNT] = {};
    const bool charger = bq25896_read_registers(bus.handle(), registers);
    for(unsigned reg = 0; reg < BQ25896_REGISTER_COUNT; reg++) {
        // The dash stays when the register read failed, so the set of keys is the same either way.
        char name[8], value[8] = "-";
        snprintf(name, sizeof(name), "reg%02X", reg);
        if(charger) snprintf(value, sizeof(value), "0x%02X", unsigned(registers[reg]));
        walk.out(value, false, {"charger", name});
    }
    struct GaugeWord {
        const char* name;
        bool (*read)(ZarnHalI2cBusHandle*, uint16_t*);
    };
    static constexpr GaugeWord kGaugeWords[] = {
        {"battery_status", bq27220_get_battery_status},
        {"operation_status", bq27220_get_operation_status},
        {"voltage", bq27220_get_voltage},
        {"temperature", bq27220_get_temperature},
        {"soc", bq27220_get_state_of_charge},
        {"soh", bq27220_get_state_of_health},
        {"remaining_capacity", bq27220_get_remaining_capacity},
        {"full_charge_capacity", bq27220_get_full_charge_capacity},
        {"design_capacity", bq27220_get_design_capacity},
    };
    for(const GaugeWord& word : kGaugeWords) {
        uint16_t raw = 0;
        char value[8] = "-";
        if(word.read(bus.handle(), &raw)) snprintf(value, sizeof(value), "0x%04X", unsigned(raw));
        // The last pair is recognised by its address, so `word` has to remain a reference; a copy
        // would never match.
        walk.out(value, &word == &kGaugeWords[std::size(kGaugeWords) - 1], {"gauge", word.name});
    }
}
