// ST7567-class display controller on SPI: command decoder, 132 x 65 page RAM, and the 128 x 64
// picture the panel shows.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "targets/sim/screen_image.h"

namespace sim {

// Register state, as the controller holds it.
struct DisplayState {
    bool display_on = false;
    bool all_pixels_on = false;
    bool inverse = false;
    bool segment_reverse = false; // ADC select: RAM column 131 - x drives panel column x
    bool com_reverse = false;     // COM scan direction
    bool bias_1_7 = false;        // false: 1/9
    uint8_t start_line = 0;       // 0..63
    uint8_t page = 0;             // 0..8
    uint8_t column = 0;           // 0..131; writes past 131 are dropped
    uint8_t regulation_ratio = 4; // 0..7
    uint8_t power_control = 0;    // booster 4, regulator 2, follower 1
    uint8_t contrast = 32;        // electronic volume 0..63
    uint32_t resets = 0;          // soft and hard resets seen
    uint32_t data_bytes = 0;      // display data bytes written since power-on
};

class DisplaySt7567 {
public:
    static constexpr int kRamColumns = 132;
    static constexpr int kRamPages = 9; // the ninth page holds the single icon line
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;

    // Serial interface lines. Bytes count only while chip select is asserted (low) and reset is
    // released; the data/command line is sampled with each byte (high = display data).
    void set_chip_select(bool level);
    void set_data_command(bool level);
    void set_reset(bool level);
    // One byte clocked in; the controller sends nothing back.
    uint8_t exchange(uint8_t mosi);

    DisplayState state() const;
    // RAM byte of `page` and `column` (bit 0 the top line of the page).
    uint8_t ram(int page, int column) const;
    // True while the controller sleeps: display off with all pixels on.
    bool power_save() const;
    // What the panel shows: blank while the display is off or its drive voltages are not all on,
    // every pixel while all-on is set; otherwise RAM through start line, scan directions and inverse.
    // The panel is mounted so that segment normal and COM reverse show RAM column x, line y at (x, y).
    ScreenImage picture() const;

private:
    void command(uint8_t byte);
    void data(uint8_t byte);
    void reset_registers();
    bool pixel(int x, int y) const;

    mutable std::mutex mutex_;
    DisplayState state_;
    std::array<std::array<uint8_t, kRamColumns>, kRamPages> ram_{};
    bool chip_select_ = true;
    bool data_mode_ = false;
    bool reset_level_ = true;
    // 0x81 is followed by the volume value; 0xF8 by the booster ratio.
    enum class Pending : uint8_t { None, Volume, Booster } pending_ = Pending::None;
};

} // namespace sim
