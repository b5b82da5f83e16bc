// Board profile (DIR/board.json): factory OTP identity, unique id, memory sizes and options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct BoardProfile {
    std::vector<uint8_t> otp; // the OTP area as the chip holds it (1 KiB, unprogrammed = 0xFF)
    uint64_t uid = 0;
    size_t heap_size = 0;    // main RAM heap region
    size_t sram2a_size = 0;  // second RAM bank, region A
    size_t sram2b_size = 0;  // second RAM bank, region B
    uint64_t sd_size = 0;    // bytes of a newly created sd.img
};

// Reads DIR/board.json, writing a default profile there first when it does not exist. False, with the
// reason in `error`, when the file is there but cannot be read or is not a valid profile: it is left
// as it is, for its owner to mend.
bool board_profile_load(const std::string& dir, BoardProfile& profile, std::string& error);

} // namespace sim
