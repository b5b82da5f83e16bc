// The battery and the USB supply behind the charger and the fuel gauge: what a test or the control
// command sets, and whether the board still has power once the battery is disconnected.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace sim {

struct BatteryState {
    int32_t charge = 75; // percent, 0..100
    int32_t voltage_mv = 3950;
    int32_t current_ma = 500; // positive while charging
    int32_t temperature_c = 25;
    int32_t health = 100; // percent
    bool usb = true; // VBUS present
};

class BatteryModel {
public:
    BatteryState state();
    void set(const BatteryState& state);
    void set_usb(bool present);

    // The charger's battery switch: off is ship mode. With neither the battery nor USB connected the
    // board loses power. Plugging USB in closes the switch again.
    bool connected();
    void set_connected(bool connected);
    // Called (outside the model's lock) when the board loses power.
    void on_power_lost(std::function<void()> callback);

private:
    void check_power(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    BatteryState state_;
    bool connected_ = true;
    std::function<void()> power_lost_;
};

} // namespace sim
