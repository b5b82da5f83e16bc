// bq25896 charger chip model: its 21 registers (map in lib/drivers/README.md), the measurement
// converter reading the battery model, charge status, the boost output and ship mode.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "battery_model.h"
#include "i2c_bus.h"

namespace sim {

class Bq25896Model final : public RegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x6B;
    static constexpr size_t kRegisterCount = 21;

    explicit Bq25896Model(BatteryModel& battery);

    // The register file as the chip holds it now (converter results as last converted).
    std::array<uint8_t, kRegisterCount> registers();
    // Every register write since the last call: (register, value).
    std::vector<std::pair<uint8_t, uint8_t>> take_writes();
    // Latches a boost fault (an overloaded 5 V output) into the fault register.
    void inject_boost_fault();
    // The 5 V output runs: OTG on and no VBUS from outside.
    bool boost_active();

protected:
    uint8_t read_register(uint8_t reg) override;
    void write_register(uint8_t reg, uint8_t value) override;

private:
    void reset_registers();
    void convert();
    uint8_t charge_status();

    BatteryModel& battery_;
    std::mutex mutex_;
    std::array<uint8_t, kRegisterCount> regs_{};
    uint8_t latched_faults_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

} // namespace sim
