// Time as the device models see it: microseconds from a source the board or a test chooses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace sim {

using ModelClock = std::function<uint64_t()>;

// Microseconds of the host's steady clock since the first call.
inline uint64_t host_clock_us() {
    static const auto origin = std::chrono::steady_clock::now();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count());
}

} // namespace sim
