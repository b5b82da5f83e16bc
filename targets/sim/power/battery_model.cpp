// The battery and USB supply model.
#include "battery_model.h"

namespace sim {

// Holds the battery and supply values under one mutex and reports when neither source is left.
// Each setter stores its value and hands its held lock to check_power, which releases it before
// calling the listener.
BatteryState BatteryModel::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

void BatteryModel::set(const BatteryState& state) {
    std::unique_lock lock(mutex_);
    state_ = state;
    // USB only ever closes the switch here; a state without USB leaves it as it was.
    if(state_.usb) connected_ = true;
    check_power(lock);
}

void BatteryModel::set_usb(bool present) {
    std::unique_lock lock(mutex_);
    state_.usb = present;
    if(present) connected_ = true;
    check_power(lock);
}

bool BatteryModel::connected() {
    std::lock_guard lock(mutex_);
    return connected_;
}

void BatteryModel::set_connected(bool connected) {
    std::unique_lock lock(mutex_);
    connected_ = connected;
    check_power(lock);
}

void BatteryModel::on_power_lost(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    power_lost_ = std::move(callback);
}

void BatteryModel::check_power(std::unique_lock<std::mutex>& lock) {
    if(connected_ || state_.usb || !power_lost_) return;
    // The copy is taken under the lock because on_power_lost may replace the original once it is
    // released.
    const std::function<void()> callback = power_lost_;
    lock.unlock();
    callback();
}

} // namespace sim
