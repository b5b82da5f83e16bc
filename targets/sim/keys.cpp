// The six keys: each closes its pin to ground while pressed, except OK, which drives its pin high.
#include <array>
#include <mutex>

#include "board_i.h"

namespace sim {

namespace {

struct Key {
    const char* name;
    chip::GpioPort port;
    uint8_t pin;
    bool active_high;
};

constexpr std::array<Key, 6> kKeys = {{
    {"up", chip::GpioPort::B, 10, false},
    {"down", chip::GpioPort::C, 6, false},
    {"right", chip::GpioPort::B, 12, false},
    {"left", chip::GpioPort::B, 11, false},
    {"ok", chip::GpioPort::H, 3, true},
    {"back", chip::GpioPort::C, 13, false},
}};

std::mutex held_mutex;
std::array<bool, kKeys.size()> held{};

} // namespace

bool board_key_set(const std::string& name, bool pressed) {
    for(size_t i = 0; i < kKeys.size(); i++) {
        const Key& key = kKeys[i];
        if(name != key.name) continue;
        {
            std::lock_guard lock(held_mutex);
            held[i] = pressed;
        }
        // Released, the pin follows its pull again.
        std::optional<bool> level;
        if(pressed) level = key.active_high;
        board().gpio->drive(key.port, key.pin, level);
        return true;
    }
    return false;
}

std::string board_held_keys() {
    std::lock_guard lock(held_mutex);
    std::string list;
    for(size_t i = 0; i < kKeys.size(); i++) {
        if(!held[i]) continue;
        if(!list.empty()) list += ",";
        list += kKeys[i].name;
    }
    return list;
}

} // namespace sim
