// bq25896 charger: register map and codes as in README.md; one chip on the board, so one shadow.
#include "bq25896.h"

#include <algorithm>
#include <array>

#include "zarn/core/check.h"
#include "zarn/core/log.h"

#define TAG "Charger"

namespace {

constexpr uint8_t kAddress = 0xD6;
constexpr uint32_t kTimeout = 50;

// The values are chip addresses and also indexes into the shadow.
enum Register : uint8_t {
    Reg02 = 0x02, // CONV_START b7, CONV_RATE b6
    Reg03 = 0x03, // OTG_CONFIG b5, CHG_CONFIG b4
    Reg06 = 0x06, // VREG[7:2]
    Reg07 = 0x07, // WATCHDOG[5:4]
    Reg09 = 0x09, // BATFET_DIS b5
    Reg0A = 0x0A, // BOOSTV[7:4], frequency mode b3, BOOST_LIM[2:0]
    Reg0B = 0x0B, // CHRG_STAT[4:3], PG_STAT b2
    Reg0C = 0x0C, // BOOST_FAULT b6
    Reg0E = 0x0E, // BATV[6:0]
    Reg0F = 0x0F, // SYSV[6:0]
    Reg10 = 0x10, // TSPCT[6:0]
    Reg11 = 0x11, // VBUS_GD b7, VBUSV[6:0]
    Reg12 = 0x12, // ICHGR[6:0]
    Reg14 = 0x14, // REG_RST b7
};

constexpr uint8_t kConvStart = 1 << 7, kConvRate = 1 << 6;
constexpr uint8_t kOtgConfig = 1 << 5, kChgConfig = 1 << 4;
constexpr uint8_t kWatchdogMask = 0x3 << 4;
constexpr uint8_t kBatfetDisable = 1 << 5;
constexpr uint8_t kBoostFrequencyMode = 1 << 3, kBoostLimitMask = 0x7;
constexpr uint8_t kBoostVoltageCode = 8;
constexpr uint8_t kBoostFault = 1 << 6;
constexpr uint8_t kVbusGood = 1 << 7;
constexpr uint8_t kRegisterReset = 1 << 7;
constexpr uint8_t kAdcMask = 0x7F;

// VREG code 0 means 3840 mV and each code adds 16 mV. The maximum is code 23, well below what the
// six-bit field could hold.
constexpr uint16_t kVregMinMv = 3840, kVregMaxMv = 4208, kVregStepMv = 16;

// Last known value of each chip register. Setters change their bits here and write the whole byte
// without reading the chip first, so bq25896_init must have filled it, or neighbouring fields
// would be overwritten with zeros. Nothing here locks it.
std::array<uint8_t, BQ25896_REGISTER_COUNT> shadow;

bool write_shadow(ZarnHalI2cBusHandle* handle, uint8_t reg) {
    return zarn_hal_i2c_write_reg_8(handle, kAddress, reg, shadow[reg], kTimeout);
}

bool read_shadow(ZarnHalI2cBusHandle* handle, uint8_t reg) {
    return zarn_hal_i2c_read_reg_8(handle, kAddress, reg, &shadow[reg], kTimeout);
}

bool read_all(ZarnHalI2cBusHandle* handle) {
    return zarn_hal_i2c_read_mem(handle, kAddress, 0x00, shadow.data(), shadow.size(), kTimeout);
}

// Changes only the given bits and sends the full register. The shadow keeps the change even if the
// write fails, so a later write of that register carries it along unless a read refreshes it
// first.
bool set_bits(ZarnHalI2cBusHandle* handle, uint8_t reg, uint8_t bits, bool set) {
    shadow[reg] = set ? uint8_t(shadow[reg] | bits) : uint8_t(shadow[reg] & ~bits);
    return write_shadow(handle, reg);
}

// A converter result: code × step + offset in the reading's unit.
bool read_adc(ZarnHalI2cBusHandle* handle, uint8_t reg, uint32_t step, uint32_t offset, uint32_t* value) {
    // On failure the caller's value is left untouched; the other getters do the same.
    if(!read_shadow(handle, reg)) return false;
    *value = (shadow[reg] & kAdcMask) * step + offset;
    return true;
}

// Logs a step of the set-up that failed; every step is tried all the same.
bool step(bool ok, const char* what) {
    if(!ok) ZARN_LOG_E(TAG, "%s failed", what);
    return ok;
}

// For readings that fit 16 bits: the largest, VBUS, reaches at most 127 × 100 + 2600 = 15300.
bool read_adc_16(ZarnHalI2cBusHandle* handle, uint8_t reg, uint32_t step, uint32_t offset, uint16_t* value) {
    uint32_t wide;
    if(!read_adc(handle, reg, step, offset, &wide)) return false;
    *value = uint16_t(wide);
    return true;
}

} // namespace

bool bq25896_init(ZarnHalI2cBusHandle* handle) {
    // The reset comes before the read so that the shadow starts from the chip's reset values.
    bool ok = step(zarn_hal_i2c_write_reg_8(handle, kAddress, Reg14, kRegisterReset, kTimeout), "Register reset");
    // The step stands to the left of && so that it runs even when an earlier one has failed; ok
    // stays false from the first failure on.
    ok = step(read_all(handle), "Register read") && ok;
    shadow[Reg02] |= kConvStart | kConvRate;
    ok = step(write_shadow(handle, Reg02), "Converter start") && ok;
    // A running watchdog would put settings back to their defaults when it is not served in time.
    shadow[Reg07] &= uint8_t(~kWatchdogMask);
    ok = step(write_shadow(handle, Reg07), "Watchdog disable") && ok;
    // Only the frequency mode bit survives from the old value; voltage code 8 fills the upper
    // nibble (0x80) and the limit the low three bits.
    shadow[Reg0A] = uint8_t(kBoostVoltageCode << 4 | (shadow[Reg0A] & kBoostFrequencyMode) | Bq25896BoostLimit1400mA);
    ok = step(write_shadow(handle, Reg0A), "Boost set-up") && ok;
    // Reads everything again so that the shadow holds what the chip now reports.
    return step(read_all(handle), "Register read") && ok;
}

bool bq25896_poweroff(ZarnHalI2cBusHandle* handle) {
    return set_bits(handle, Reg09, kBatfetDisable, true);
}

// Takes bits 4:3 as the status: 0x16 gives 2. The enum's values must therefore equal the chip's
// codes.
bool bq25896_get_charge_status(ZarnHalI2cBusHandle* handle, Bq25896ChargeStatus* status) {
    zarn_check(status);
    if(!read_shadow(handle, Reg0B)) return false;
    *status = Bq25896ChargeStatus((shadow[Reg0B] >> 3) & 0x3);
    return true;
}

// Charging and OTG are separate bits of Reg03, so switching one leaves the other as the shadow has
// it.
bool bq25896_enable_charging(ZarnHalI2cBusHandle* handle) {
    return set_bits(handle, Reg03, kChgConfig, true);
}

bool bq25896_disable_charging(ZarnHalI2cBusHandle* handle) {
    return set_bits(handle, Reg03, kChgConfig, false);
}

bool bq25896_enable_otg(ZarnHalI2cBusHandle* handle) {
    return set_bits(handle, Reg03, kOtgConfig, true);
}

bool bq25896_disable_otg(ZarnHalI2cBusHandle* handle) {
    return set_bits(handle, Reg03, kOtgConfig, false);
}

bool bq25896_is_otg_enabled(ZarnHalI2cBusHandle* handle, bool* enabled) {
    zarn_check(enabled);
    if(!read_shadow(handle, Reg03)) return false;
    *enabled = shadow[Reg03] & kOtgConfig;
    return true;
}

// Replaces bits 2:0 only, keeping the voltage and frequency mode set in bq25896_init.
bool bq25896_set_boost_limit(ZarnHalI2cBusHandle* handle, Bq25896BoostLimit limit) {
    shadow[Reg0A] = uint8_t((shadow[Reg0A] & ~kBoostLimitMask) | (limit & kBoostLimitMask));
    return write_shadow(handle, Reg0A);
}

bool bq25896_check_otg_fault(ZarnHalI2cBusHandle* handle, bool* fault) {
    zarn_check(fault);
    if(!read_shadow(handle, Reg0C)) return false;
    *fault = shadow[Reg0C] & kBoostFault;
    return true;
}

bool bq25896_get_vreg_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts) {
    zarn_check(millivolts);
    if(!read_shadow(handle, Reg06)) return false;
    *millivolts = uint16_t((shadow[Reg06] >> 2) * kVregStepMv + kVregMinMv);
    return true;
}

// Out-of-range requests are clamped, and values between steps round down: 4200 mV gives (4200 -
// 3840) / 16 = 22, which reads back as 4192 mV. The two low bits of the register are preserved.
bool bq25896_set_vreg_voltage(ZarnHalI2cBusHandle* handle, uint16_t millivolts) {
    const uint16_t clamped = std::clamp(millivolts, kVregMinMv, kVregMaxMv);
    const uint8_t code = uint8_t((clamped - kVregMinMv) / kVregStepMv);
    shadow[Reg06] = uint8_t(code << 2 | (shadow[Reg06] & 0x3));
    return write_shadow(handle, Reg06);
}

bool bq25896_get_vbus_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts) {
    zarn_check(millivolts);
    if(!read_adc_16(handle, Reg11, 100, 2600, millivolts)) return false;
    // Code 0 already converts to 2600 mV, so without the good flag the reading would show a
    // voltage that is not there. With it, 0x98 is code 24, or 5000 mV.
    if(!(shadow[Reg11] & kVbusGood)) *millivolts = 0;
    return true;
}

bool bq25896_get_vsys_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts) {
    zarn_check(millivolts);
    return read_adc_16(handle, Reg0F, 20, 2304, millivolts);
}

// Code 80 reads as 80 × 20 + 2304 = 3904 mV.
bool bq25896_get_vbat_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts) {
    zarn_check(millivolts);
    return read_adc_16(handle, Reg0E, 20, 2304, millivolts);
}

bool bq25896_get_vbat_current(ZarnHalI2cBusHandle* handle, uint16_t* milliamperes) {
    zarn_check(milliamperes);
    return read_adc_16(handle, Reg12, 50, 0, milliamperes);
}

// In thousandths of a percent: code 62 gives 62 × 465 + 21000 = 49830, or 49.83 %. The top code
// gives 80055, too large for 16 bits, so this getter uses read_adc directly.
bool bq25896_get_ntc_mpct(ZarnHalI2cBusHandle* handle, uint32_t* milli_percent) {
    zarn_check(milli_percent);
    return read_adc(handle, Reg10, 465, 21000, milli_percent);
}

// Also refreshes the whole shadow. The caller's array must hold BQ25896_REGISTER_COUNT bytes and
// is written only after a successful read.
bool bq25896_read_registers(ZarnHalI2cBusHandle* handle, uint8_t registers[BQ25896_REGISTER_COUNT]) {
    zarn_check(registers);
    if(!read_all(handle)) return false;
    std::copy(shadow.begin(), shadow.end(), registers);
    return true;
}
