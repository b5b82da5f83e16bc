// Packs bytes into a compressed stream with its 7-byte header ("HSDS", version, window, look-ahead).
#pragma once

#include <cstdint>
#include <vector>

constexpr uint8_t kThsVersion = 1;

// Window and look-ahead as the encoder takes them; empty result when it refuses them.
std::vector<uint8_t> ths_pack(const std::vector<uint8_t>& data, uint8_t window_sz2 = 13, uint8_t lookahead_sz2 = 6);
