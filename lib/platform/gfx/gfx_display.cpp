// ST756x-class display controller driver: reset, initialisation, power save, flip, contrast, pages.
#include "gfx_display.h"

#include <algorithm>
#include <initializer_list>

namespace {

namespace command {
// Several of these codes are bases whose low bits carry an argument, combined with OR when sent:
// column nibble, ratio, bias or page. Arguments are masked first so they cannot turn one command
// into another.
constexpr uint8_t kColumnHigh = 0x10;
constexpr uint8_t kColumnLow = 0x00;
constexpr uint8_t kRegulationRatio = 0x20;
constexpr uint8_t kPowerControlAllOn = 0x2F;
constexpr uint8_t kStartLine = 0x40;
// A two-byte command: the byte sent right after it is taken as the contrast value, so the pair
// must stay together.
constexpr uint8_t kVolume = 0x81;
constexpr uint8_t kSegmentNormal = 0xA0;
constexpr uint8_t kSegmentReverse = 0xA1;
constexpr uint8_t kBias = 0xA2;
constexpr uint8_t kAllPixelsNormal = 0xA4;
constexpr uint8_t kAllPixelsOn = 0xA5;
constexpr uint8_t kDisplayOff = 0xAE;
constexpr uint8_t kDisplayOn = 0xAF;
constexpr uint8_t kPage = 0xB0;
constexpr uint8_t kComNormal = 0xC0;
constexpr uint8_t kComReverse = 0xC8;
constexpr uint8_t kReset = 0xE2;
} // namespace command

constexpr uint32_t kResetPulseMs = 1;
constexpr uint32_t kAfterResetMs = 1;
constexpr uint8_t kVolumeMask = 0x3F;

// Sends the whole list in one begin/end bracket with the line in command mode. The list's bytes
// are contiguous and live until the call returns, so they are passed on without a copy.
void send_commands(GfxDisplay* display, std::initializer_list<uint8_t> commands) {
    const GfxDisplayTransport& t = display->transport;
    t.begin(t.context);
    t.set_data_mode(t.context, false);
    t.send(t.context, commands.begin(), commands.size());
    t.end(t.context);
}

} // namespace

// The transport struct is copied, so the caller's may go away, but the context it points to must
// stay valid. This has to run before any other driver call.
void gfx_display_setup(GfxDisplay* display, const GfxDisplayTransport* transport) {
    display->transport = *transport;
    display->column_offset = 0;
}

void gfx_display_init(GfxDisplay* display, const GfxDisplayConfig* config) {
    const GfxDisplayTransport& t = display->transport;
    // The line is raised first so that the following low level is a real pulse.
    t.set_reset(t.context, true);
    t.delay_ms(t.context, kResetPulseMs);
    t.set_reset(t.context, false);
    t.delay_ms(t.context, kResetPulseMs);
    t.set_reset(t.context, true);
    t.delay_ms(t.context, kAfterResetMs);
    // The sequence below selects normal segment order, so the offset must return to 0 with it,
    // even if the display was flipped before.
    display->column_offset = 0;
    send_commands(display,
        {
            command::kReset,
            uint8_t(command::kBias | (config->bias & 0x01)),
            command::kSegmentNormal,
            command::kComReverse,
            command::kStartLine,
            uint8_t(command::kRegulationRatio | (config->regulation_ratio & 0x07)),
            command::kVolume,
            uint8_t(config->contrast & kVolumeMask),
            command::kPowerControlAllOn,
        });
}

void gfx_display_set_power_save(GfxDisplay* display, bool enabled) {
    if(enabled) {
        send_commands(display, {command::kDisplayOff, command::kAllPixelsOn});
    } else {
        // Normal pixels are restored before the display turns on; in the other order the all-on
        // pattern would show briefly.
        send_commands(display, {command::kAllPixelsNormal, command::kDisplayOn});
    }
}

void gfx_display_set_flip(GfxDisplay* display, bool flipped) {
    if(flipped) {
        send_commands(display, {command::kSegmentReverse, command::kComNormal});
        // Reversed order puts the 128 visible columns at the far end of the 132 in RAM. The offset
        // affects later transfers only, so the picture must be sent again after a change.
        display->column_offset = GFX_DISPLAY_FLIP_COLUMN_OFFSET;
    } else {
        send_commands(display, {command::kSegmentNormal, command::kComReverse});
        display->column_offset = 0;
    }
}

void gfx_display_set_contrast(GfxDisplay* display, uint8_t value) {
    send_commands(display, {command::kVolume, uint8_t(value & kVolumeMask)});
}

void gfx_display_draw_tiles(
    GfxDisplay* display, uint8_t tile_column, uint8_t tile_row, uint8_t tile_count, const uint8_t* tiles) {
    const unsigned column = display->column_offset + 8U * tile_column;
    if(column >= GFX_DISPLAY_RAM_COLUMNS) return;
    // A full row while flipped starts at column 4 and fits exactly, 132 - 4 = 128 bytes. Two tiles
    // from tile column 15 start at 124 and are cut to 8 bytes.
    const size_t bytes = std::min<size_t>(size_t(tile_count) * 8, GFX_DISPLAY_RAM_COLUMNS - column);
    const GfxDisplayTransport& t = display->transport;
    // The column travels as two nibbles: 124 is 0x7C, giving 0x17 and 0x0C.
    const uint8_t address[] = {
        uint8_t(command::kColumnHigh | (column >> 4)),
        uint8_t(command::kColumnLow | (column & 0x0F)),
        uint8_t(command::kPage | (tile_row & 0x0F)),
    };
    t.begin(t.context);
    t.set_data_mode(t.context, false);
    t.send(t.context, address, sizeof(address));
    t.set_data_mode(t.context, true);
    t.send(t.context, tiles, bytes);
    t.end(t.context);
}
