// ST7567-class display controller: decodes the command set and display data from the SPI byte
// stream and renders the panel picture.
#include "display_st7567.h"

namespace sim {

namespace {

// Turns SPI bytes into registers and page RAM, and computes the panel picture from the two on
// demand. The line setters decide what exchange() does with a byte: drop it, decode it as a
// command or store it as data. A command may leave an operand outstanding in pending_, which
// claims the next command byte. Public methods take the mutex; private ones expect it held, since
// it is not recursive.
constexpr uint8_t kPowerAllOn = 0x07;

} // namespace

void DisplaySt7567::set_chip_select(bool level) {
    std::lock_guard lock(mutex_);
    chip_select_ = level;
}

void DisplaySt7567::set_data_command(bool level) {
    std::lock_guard lock(mutex_);
    data_mode_ = level;
}

void DisplaySt7567::set_reset(bool level) {
    std::lock_guard lock(mutex_);
    // Only the falling edge resets, so repeated low levels count once.
    if(reset_level_ && !level) {
        reset_registers();
        state_.resets++;
    }
    reset_level_ = level;
}

uint8_t DisplaySt7567::exchange(uint8_t mosi) {
    std::lock_guard lock(mutex_);
    if(chip_select_ || !reset_level_) return 0xFF;
    if(data_mode_) {
        data(mosi);
    } else {
        command(mosi);
    }
    return 0xFF;
}

// The counters outlive a reset, and RAM is not touched: the old picture data is still there once
// the display is on again.
void DisplaySt7567::reset_registers() {
    const uint32_t resets = state_.resets;
    const uint32_t data_bytes = state_.data_bytes;
    state_ = DisplayState{};
    state_.resets = resets;
    state_.data_bytes = data_bytes;
    pending_ = Pending::None;
}

void DisplaySt7567::command(uint8_t byte) {
    // Operands are tested before decoding, because their values overlap commands: 0x81 0x27 sets
    // contrast 39, not regulation ratio 7.
    if(pending_ == Pending::Volume) {
        state_.contrast = byte & 0x3F;
        pending_ = Pending::None;
        return;
    }
    // The booster ratio is swallowed so that it is not taken for a command.
    if(pending_ == Pending::Booster) {
        pending_ = Pending::None;
        return;
    }
    if(byte <= 0x0F) {
        // The column arrives as two nibbles in either order: 0x12 then 0x03 gives 0x23, column 35.
        state_.column = uint8_t((state_.column & 0xF0) | byte);
    } else if(byte <= 0x1F) {
        state_.column = uint8_t(((byte & 0x0F) << 4) | (state_.column & 0x0F));
    } else if(byte <= 0x27) {
        state_.regulation_ratio = byte & 0x07;
    } else if(byte <= 0x2F) {
        state_.power_control = byte & 0x07;
    } else if(byte >= 0x40 && byte <= 0x7F) {
        state_.start_line = byte & 0x3F;
    } else if(byte >= 0xB0 && byte <= 0xB8) {
        state_.page = byte & 0x0F;
    } else if(byte >= 0xC0 && byte <= 0xCF) {
        // Bit 3 alone matters: 0xC8 reverses, 0xC0 does not.
        state_.com_reverse = byte & 0x08;
    } else {
        switch(byte) {
        case 0x81:
            pending_ = Pending::Volume;
            break;
        case 0xF8:
            pending_ = Pending::Booster;
            break;
        case 0xA0:
        case 0xA1:
            state_.segment_reverse = byte & 0x01;
            break;
        case 0xA2:
        case 0xA3:
            state_.bias_1_7 = byte & 0x01;
            break;
        case 0xA4:
        case 0xA5:
            state_.all_pixels_on = byte & 0x01;
            break;
        case 0xA6:
        case 0xA7:
            state_.inverse = byte & 0x01;
            break;
        case 0xAE:
        case 0xAF:
            state_.display_on = byte & 0x01;
            break;
        case 0xE2:
            reset_registers();
            state_.resets++;
            break;
        default:
            // 0xE3 is the no-operation command; the rest do nothing on this panel.
            break;
        }
    }
}

void DisplaySt7567::data(uint8_t byte) {
    state_.data_bytes++;
    // Dropped bytes are still counted. The column stops at 132 and neither wraps nor moves to the
    // next page.
    if(state_.column >= kRamColumns || state_.page >= kRamPages) return;
    ram_[state_.page][state_.column] = byte;
    state_.column++;
}

DisplayState DisplaySt7567::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

uint8_t DisplaySt7567::ram(int page, int column) const {
    std::lock_guard lock(mutex_);
    if(page < 0 || page >= kRamPages || column < 0 || column >= kRamColumns) return 0;
    return ram_[page][column];
}

bool DisplaySt7567::power_save() const {
    std::lock_guard lock(mutex_);
    return !state_.display_on && state_.all_pixels_on;
}

bool DisplaySt7567::pixel(int x, int y) const {
    if(!state_.display_on || state_.power_control != kPowerAllOn) return false;
    if(state_.all_pixels_on) return true;
    // Reversed, panel columns 0..127 show RAM columns 131..4; normal, they show 0..127.
    const int column = state_.segment_reverse ? kRamColumns - 1 - x : x;
    const int scan_row = state_.com_reverse ? y : kHeight - 1 - y;
    const int line = (scan_row + state_.start_line) % kHeight;
    const bool set = ram_[line / 8][column] & (1U << (line % 8));
    // Comparing with the inverse flag flips the pixel when it is set.
    return set != state_.inverse;
}

ScreenImage DisplaySt7567::picture() const {
    std::lock_guard lock(mutex_);
    ScreenImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.pixels.resize(size_t(kWidth) * kHeight);
    for(int y = 0; y < kHeight; y++) {
        for(int x = 0; x < kWidth; x++) image.pixels[size_t(y) * kWidth + x] = pixel(x, y) ? 1 : 0;
    }
    return image;
}

} // namespace sim
