// The stack type's short name and the signal strength of the controller's raw reading.
#include <gtest/gtest.h>

#include <string>

#include "targets/ble_glue/ble_glue.h"
#include "targets/zarn_hal/zarn_hal_bt.h"

namespace {

TEST(BleGlueFormats, StackTypeNames) {
    const struct {
        uint8_t code;
        const char* name;
    } cases[] = {{1, "F"}, {2, "H"}, {3, "L"}, {4, "Be"}, {5, "Ba"}, {6, "F+"}, {7, "H+"}, {9, "9"}, {0x2A, "2A"},
        {0, "0"}, {0xFF, "FF"}};
    for(const auto& c : cases) {
        char name[3];
        ble_glue_stack_type_name(c.code, name);
        EXPECT_EQ(std::string(name), c.name) << int(c.code);
    }
}

TEST(BleGlueFormats, SignalStrengthOfARawReading) {
    const struct {
        uint16_t magnitude;
        uint8_t gain;
        float dbm;
    } cases[] = {
        {0, 3, -127.0f}, // no signal
        {100, 12, -127.0f}, // gain step out of range
        {30, 0, -127 + (30 * 417 + 18080) / 1024}, // no halving at 30
        {31, 0, -127 + 6 + (15 * 417 + 18080) / 1024},
        {1000, 2, 12 - 127 + 36 + (15 * 417 + 18080) / 1024}, // 1000 halves six times, to 15
        {40, 11, 66 - 127 + 6 + (20 * 417 + 18080) / 1024},
    };
    for(const auto& c : cases) {
        EXPECT_FLOAT_EQ(zarn_hal_bt_rssi_from_raw(c.magnitude, c.gain), c.dbm) << c.magnitude << " " << int(c.gain);
    }
}

} // namespace
