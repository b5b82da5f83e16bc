// bq25896 charger chip model: registers, converter and status as the driver's map describes them.
#include "bq25896_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Power-on values of REG00..REG14 (status and converter registers are computed).
constexpr std::array<uint8_t, Bq25896Model::kRegisterCount> kDefaults = {0x08, 0x06, 0x11, 0x1A, 0x20, 0x13,
    0x5E, 0x9D, 0x03, 0x44, 0x93, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};

constexpr uint8_t kConvStart = 1 << 7, kConvRate = 1 << 6;
constexpr uint8_t kOtgConfig = 1 << 5, kChgConfig = 1 << 4;
constexpr uint8_t kBatfetDisable = 1 << 5;
constexpr uint8_t kBoostFault = 1 << 6;
constexpr uint8_t kRegisterReset = 1 << 7;
constexpr size_t kWriteLimit = 10000;

// Rounds to the nearest step and clamps to seven bits: 3950 mV with offset 2304 and step 20 is
// 82.3, so 82.
uint8_t code(double value, double offset, double step) {
    return uint8_t(std::clamp(std::lround((value - offset) / step), 0l, 127l));
}

// Writes to these registers are logged but not stored. 0x14 is exempt here, and write_register
// deals with it before asking.
bool read_only(uint8_t reg) {
    return reg >= 0x0B && reg != 0x0D && reg != 0x14;
}

} // namespace

Bq25896Model::Bq25896Model(BatteryModel& battery) : battery_(battery) {
    reset_registers();
}

std::array<uint8_t, Bq25896Model::kRegisterCount> Bq25896Model::registers() {
    std::lock_guard lock(mutex_);
    return regs_;
}

std::vector<std::pair<uint8_t, uint8_t>> Bq25896Model::take_writes() {
    std::lock_guard lock(mutex_);
    return std::exchange(writes_, {});
}

// The fault stays latched until register 0x0C is read.
void Bq25896Model::inject_boost_fault() {
    std::lock_guard lock(mutex_);
    latched_faults_ |= kBoostFault;
}

bool Bq25896Model::boost_active() {
    std::lock_guard lock(mutex_);
    return (regs_[0x03] & kOtgConfig) && !battery_.state().usb;
}

// Takes no lock itself: write_register calls it with the mutex held. Latched faults and the write
// log survive a reset.
void Bq25896Model::reset_registers() {
    regs_ = kDefaults;
}

// Gives the two-bit field that register 0x0B carries in bits 3 and 4; convert uses it only as
// charging or not. Callers hold the mutex.
uint8_t Bq25896Model::charge_status() {
    const BatteryState state = battery_.state();
    if(!state.usb || !(regs_[0x03] & kChgConfig)) return 0;
    if(state.charge >= 100) return 3;
    return state.voltage_mv < 3000 ? 1 : 2;
}

// One conversion of every measurement, from the battery and supply as they are now.
void Bq25896Model::convert() {
    const BatteryState state = battery_.state();
    const bool boost = (regs_[0x03] & kOtgConfig) && !state.usb;
    regs_[0x0E] = code(state.voltage_mv, 2304, 20);
    regs_[0x0F] = code(state.voltage_mv, 2304, 20);
    // The code falls as the battery warms: 25 degrees gives 56.0, which is 75.3 steps above 21.0,
    // so 75.
    regs_[0x10] = code(71.0 - 0.6 * state.temperature_c, 21.0, 0.465);
    const double vbus = state.usb ? 5000 : boost ? 5062 : 0;
    // Bit 7 marks USB and the low bits hold the voltage: 5000 mV is code 24, so the register reads
    // 0x98. In boost, 5062 mV rounds to 25 with bit 7 clear.
    regs_[0x11] = uint8_t((state.usb ? 0x80 : 0) | (vbus > 0 ? code(vbus, 2600, 100) : 0));
    // A discharge current is negative and reads as 0; 500 mA while charging reads as 10.
    regs_[0x12] = charge_status() ? code(std::max(state.current_ma, 0), 0, 50) : 0;
}

uint8_t Bq25896Model::read_register(uint8_t reg) {
    std::lock_guard lock(mutex_);
    if(reg >= kRegisterCount) return 0;
    // In continuous mode each read of a measurement converts afresh; otherwise the registers keep
    // the last conversion.
    if(reg >= 0x0E && reg <= 0x12 && (regs_[0x02] & kConvRate)) convert();
    if(reg == 0x09) {
        // The switch bit is taken from the battery model, because plugging USB in closes the
        // switch without a write to this register.
        regs_[0x09] = uint8_t((regs_[0x09] & ~kBatfetDisable) | (battery_.connected() ? 0 : kBatfetDisable));
    }
    if(reg == 0x0B) {
        const BatteryState state = battery_.state();
        const uint8_t vbus_status = state.usb ? 0x1 : (regs_[0x03] & kOtgConfig) ? 0x7 : 0x0;
        // With USB in and a battery at 75 percent and 3950 mV charging, the parts are 0x20, 0x10
        // and 0x04, so 0x34.
        regs_[0x0B] = uint8_t(vbus_status << 5 | charge_status() << 3 | (state.usb ? 1 << 2 : 0));
    }
    if(reg == 0x0C) {
        // The fault register reports what was latched since the last read, then clears.
        regs_[0x0C] = std::exchange(latched_faults_, 0);
    }
    return regs_[reg];
}

void Bq25896Model::write_register(uint8_t reg, uint8_t value) {
    bool disconnect = false, reconnect = false;
    {
        std::lock_guard lock(mutex_);
        if(reg >= kRegisterCount) return;
        // Logged before the checks below, so ignored writes show up too. Once the log is full, new
        // writes are left out until take_writes empties it.
        if(writes_.size() < kWriteLimit) writes_.emplace_back(reg, value);
        if(reg == 0x14) {
            // Only the reset bit of this register has an effect; the other bits are not stored.
            if(value & kRegisterReset) reset_registers();
            return;
        }
        if(read_only(reg)) return;
        regs_[reg] = value;
        if(reg == 0x02 && (value & kConvStart)) {
            convert();
            // A one-shot conversion is finished at once, so its start bit drops again; in
            // continuous mode it stays set.
            if(!(value & kConvRate)) regs_[0x02] &= uint8_t(~kConvStart);
        }
        if(reg == 0x09) {
            disconnect = value & kBatfetDisable;
            reconnect = !disconnect;
        }
    }
    // Outside the lock: losing power ends the board.
    if(disconnect) battery_.set_connected(false);
    if(reconnect && !battery_.connected()) battery_.set_connected(true);
}

} // namespace sim
