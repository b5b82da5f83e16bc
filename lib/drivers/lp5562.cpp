// LP5562 LED controller: register writes for direct control, and engine programs for fades and
// blinks (instruction encoding in README.md).
#include "lp5562.h"

#include <algorithm>
#include <array>

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

namespace {

constexpr uint8_t kAddress = 0x30 << 1;
constexpr uint32_t kTimeout = 50;

enum Register : uint8_t {
    RegEnable = 0x00,
    RegOpMode = 0x01,
    RegBluePwm = 0x02,
    RegGreenPwm = 0x03,
    RegRedPwm = 0x04,
    RegBlueCurrent = 0x05,
    RegGreenCurrent = 0x06,
    RegRedCurrent = 0x07,
    RegConfig = 0x08,
    RegReset = 0x0D,
    RegWhitePwm = 0x0E,
    RegWhiteCurrent = 0x0F,
    RegProgram1 = 0x10, // 16 instructions per engine, 0x20 bytes apart
    RegLedMap = 0x70,
};

constexpr uint8_t kEnableChip = 0x40;
constexpr uint8_t kResetValue = 0xFF;
// CONFIG: power save on, internal 32 kHz clock (the board has no clock line to the chip).
constexpr uint8_t kConfigPowerSaveInternalClock = 0x21;
// Engine modes, two bits per engine in ENABLE (execution) and OP_MODE (operation).
constexpr uint8_t kExecHold = 0x0, kExecRun = 0x2;
constexpr uint8_t kModeDisabled = 0x0, kModeLoad = 0x1, kModeRun = 0x2;
// The chip needs this long to take a change of OP_MODE.
constexpr uint32_t kOpModeDelayUs = 153;

constexpr size_t kProgramLength = 16;
// Engine clock: 32768 Hz; a step of a ramp or wait lasts 16 cycles, or 512 with the prescaler.
constexpr uint32_t kClockHz = 32768;
constexpr uint32_t kShortStep = 16, kLongStep = 512;
constexpr uint32_t kMaxStepTime = 63, kMaxIncrement = 127, kMaxLoops = 63;

struct ChannelRegisters {
    Lp5562Channel channel;
    uint8_t pwm;
    uint8_t current;
    uint8_t map_shift; // position of the channel's two bits in LED_MAP
};

constexpr std::array<ChannelRegisters, 4> kChannels = {{
    {Lp5562ChannelRed, RegRedPwm, RegRedCurrent, 4},
    {Lp5562ChannelGreen, RegGreenPwm, RegGreenCurrent, 2},
    {Lp5562ChannelBlue, RegBluePwm, RegBlueCurrent, 0},
    {Lp5562ChannelWhite, RegWhitePwm, RegWhiteCurrent, 6},
}};

uint8_t engine_shift(Lp5562Engine engine) {
    zarn_check(engine >= Lp5562Engine1 && engine <= Lp5562Engine3);
    return uint8_t((3 - engine) * 2);
}

bool write(ZarnHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return zarn_hal_i2c_write_reg_8(handle, kAddress, reg, value, kTimeout);
}

// Replaces the bits of `mask` in a register and keeps the others.
bool update(ZarnHalI2cBusHandle* handle, uint8_t reg, uint8_t mask, uint8_t bits) {
    uint8_t value;
    if(!zarn_hal_i2c_read_reg_8(handle, kAddress, reg, &value, kTimeout)) return false;
    return write(handle, reg, uint8_t((value & ~mask) | (bits & mask)));
}

bool set_engine_bits(ZarnHalI2cBusHandle* handle, uint8_t reg, Lp5562Engine engine, uint8_t mode) {
    const uint8_t shift = engine_shift(engine);
    return update(handle, reg, uint8_t(0x3 << shift), uint8_t(mode << shift));
}

// An engine program under construction; waits longer than one instruction become loops.
class Program {
public:
    void set_pwm(uint8_t value) {
        push(uint16_t(0x4000 | value));
    }

    void ramp(bool prescale, uint32_t step_time, bool decrement, uint32_t increment) {
        push(uint16_t((prescale ? 0x4000 : 0) | step_time << 8 | (decrement ? 0x80 : 0) | increment));
    }

    void wait_ms(uint32_t ms) {
        const uint32_t cycles = ms * kClockHz / 1000;
        const uint32_t long_steps = cycles / kLongStep;
        const uint32_t short_steps = (cycles % kLongStep + kShortStep / 2) / kShortStep;
        for(uint32_t blocks = long_steps / kMaxStepTime; blocks > 0;) {
            const uint32_t repeats = std::min(blocks, kMaxLoops + 1);
            const uint8_t start = uint8_t(size_);
            ramp(true, kMaxStepTime, false, 0);
            if(repeats > 1) push(uint16_t(0xA000 | (repeats - 1) << 7 | start));
            blocks -= repeats;
        }
        if(long_steps % kMaxStepTime) ramp(true, long_steps % kMaxStepTime, false, 0);
        if(short_steps) ramp(false, short_steps, false, 0);
    }

    void go_to_start() {
        push(0x0000);
    }

    // Stops the engine and keeps its PWM value.
    void end() {
        push(0xC000);
    }

    // The 16 instructions, most significant byte first.
    std::array<uint8_t, kProgramLength * 2> bytes() const {
        std::array<uint8_t, kProgramLength * 2> out{};
        for(size_t i = 0; i < size_; i++) {
            out[i * 2] = uint8_t(code_[i] >> 8);
            out[i * 2 + 1] = uint8_t(code_[i] & 0xFF);
        }
        return out;
    }

private:
    void push(uint16_t instruction) {
        zarn_check(size_ < kProgramLength);
        code_[size_++] = instruction;
    }

    std::array<uint16_t, kProgramLength> code_{};
    size_t size_ = 0;
};

bool run_program(ZarnHalI2cBusHandle* handle, Lp5562Engine engine, uint8_t channels, const Program& program) {
    const auto bytes = program.bytes();
    const uint8_t base = uint8_t(RegProgram1 + (engine - 1) * bytes.size());
    bool ok = set_engine_bits(handle, RegOpMode, engine, kModeLoad);
    zarn_delay_us(kOpModeDelayUs);
    ok = ok && zarn_hal_i2c_write_mem(handle, kAddress, base, bytes.data(), bytes.size(), kTimeout);
    ok = ok && set_engine_bits(handle, RegOpMode, engine, kModeRun);
    zarn_delay_us(kOpModeDelayUs);
    ok = ok && set_engine_bits(handle, RegEnable, engine, kExecRun);
    return ok && lp5562_set_channel_source(handle, channels, engine);
}

} // namespace

bool lp5562_reset(ZarnHalI2cBusHandle* handle) {
    return write(handle, RegReset, kResetValue);
}

bool lp5562_configure(ZarnHalI2cBusHandle* handle) {
    bool ok = write(handle, RegEnable, kEnableChip);
    // The chip starts its oscillator within 500 us of being enabled.
    zarn_delay_us(500);
    ok = ok && write(handle, RegConfig, kConfigPowerSaveInternalClock);
    ok = ok && write(handle, RegOpMode, kModeDisabled);
    return ok && write(handle, RegLedMap, 0x00);
}

bool lp5562_set_channel_current(ZarnHalI2cBusHandle* handle, uint8_t channels, uint8_t value) {
    bool ok = true;
    for(const ChannelRegisters& channel : kChannels) {
        if(channels & channel.channel) ok = write(handle, channel.current, value) && ok;
    }
    return ok;
}

bool lp5562_set_channel_value(ZarnHalI2cBusHandle* handle, uint8_t channels, uint8_t value) {
    bool ok = true;
    for(const ChannelRegisters& channel : kChannels) {
        if(channels & channel.channel) ok = write(handle, channel.pwm, value) && ok;
    }
    return ok;
}

bool lp5562_set_channel_source(ZarnHalI2cBusHandle* handle, uint8_t channels, Lp5562Engine source) {
    uint8_t mask = 0, bits = 0;
    for(const ChannelRegisters& channel : kChannels) {
        if(!(channels & channel.channel)) continue;
        mask |= uint8_t(0x3 << channel.map_shift);
        bits |= uint8_t(source << channel.map_shift);
    }
    return mask == 0 || update(handle, RegLedMap, mask, bits);
}

bool lp5562_execute_ramp(ZarnHalI2cBusHandle* handle, Lp5562Engine engine, uint8_t channels, uint8_t from,
    uint8_t to, uint16_t time_ms) {
    Program program;
    program.set_pwm(from);
    const bool decrement = to < from;
    const uint32_t steps = decrement ? from - to : to - from;
    if(steps > 0) {
        // Each step moves the PWM by one. The fade's time in step units is shared out over the steps:
        // some take one unit more than the others, so the whole lasts close to `time_ms` (at least
        // one short unit per step).
        const uint32_t cycles = uint32_t(time_ms) * kClockHz / 1000;
        const bool prescale = cycles / steps > kMaxStepTime * kShortStep;
        const uint32_t unit = prescale ? kLongStep : kShortStep;
        const uint32_t units = (cycles + unit / 2) / unit;
        const uint32_t base = std::clamp<uint32_t>(units / steps, 1, kMaxStepTime);
        uint32_t longer = base < kMaxStepTime && units > base * steps ? units - base * steps : 0;
        for(uint32_t left = steps; left > 0;) {
            const uint32_t step_time = longer > 0 ? base + 1 : base;
            const uint32_t increment = std::min({left, kMaxIncrement, longer > 0 ? longer : left});
            program.ramp(prescale, step_time, decrement, increment);
            left -= increment;
            longer -= std::min(longer, increment);
        }
    }
    program.end();
    return run_program(handle, engine, channels, program);
}

bool lp5562_execute_blink(ZarnHalI2cBusHandle* handle, Lp5562Engine engine, uint8_t channels, uint16_t on_time,
    uint16_t period, uint8_t brightness) {
    Program program;
    program.set_pwm(brightness);
    program.wait_ms(on_time);
    program.set_pwm(0);
    program.wait_ms(period > on_time ? period - on_time : 0);
    program.go_to_start();
    return run_program(handle, engine, channels, program);
}

bool lp5562_stop_program(ZarnHalI2cBusHandle* handle, Lp5562Engine engine) {
    const bool held = set_engine_bits(handle, RegEnable, engine, kExecHold);
    const bool disabled = set_engine_bits(handle, RegOpMode, engine, kModeDisabled);
    zarn_delay_us(kOpModeDelayUs);
    return held && disabled;
}
