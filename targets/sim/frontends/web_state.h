// The web view's picture of the board as one JSON object, the payload of its event stream.
#pragma once

#include <string>

#include "frontend.h"

namespace sim {

// {"width":W,"height":H,"pixels":B64,"backlight":[r,g,b],"brightness":0..255,"led":[r,g,b],
//  "vibro":bool,"speaker":{"frequency":F,"volume":V} or null}
// `pixels` is one bit per pixel, row after row, the first pixel in the top bit of the first byte,
// 1 = dark; the last byte is padded with zero bits.
std::string web_state_json(const FrontendState& state);

} // namespace sim
