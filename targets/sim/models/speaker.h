// Speaker model: the tone timer of the chip port and the piezo it drives. It derives the tone from
// the timer's registers (core clock / prescaler / (period + 1) Hz; loudness c / (period / 2) for a
// compare value c, so 1 at a 50 % duty cycle) and stamps every change of what is heard. Board
// wiring: control command `speaker` ("ok freq=HZ vol=V" or "ok off") and trace channel `speaker`
// ("<ms> freq=HZ vol=V", "<ms> off").
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "targets/sim/power/model_clock.h"
#include "targets/zarn_hal/chip_port_tone.h"

namespace sim {

struct Board;

class SpeakerModel final : public chip::TonePort {
public:
    static constexpr uint32_t kCoreClockHz = 64000000;

    // What is heard: frequency 0 while silent.
    struct Tone {
        float frequency = 0;
        float volume = 0;
        bool operator==(const Tone&) const = default;
    };
    struct TraceEntry {
        uint64_t time_us;
        Tone tone;
    };
    struct Registers {
        bool enabled = false;
        uint32_t divider = 0;
        uint16_t period = 0;
        uint16_t compare = 0;
        bool output = false;
        bool operator==(const Registers&) const = default;
    };

    explicit SpeakerModel(ModelClock clock = host_clock_us);

    Tone tone();
    Registers registers();
    // Changes of the tone since the last call, oldest first.
    std::vector<TraceEntry> take_trace();
    // Called, outside the model's lock, after each change of the tone.
    void on_change(std::function<void()> listener);

    void tone_timer_enable(bool enabled) override;
    void tone_prescaler(uint32_t divider) override;
    void tone_period(uint16_t period) override;
    void tone_compare(uint16_t compare) override;
    void tone_output(bool connected) override;

private:
    // Applies a register change (ignored while the timer's clock is off) and records the new tone.
    void write(const std::function<void(Registers&)>& change);
    static Tone tone_of(const Registers& registers);

    ModelClock clock_;
    std::mutex mutex_;
    Registers registers_;
    Tone tone_;
    std::deque<TraceEntry> trace_;
    std::function<void()> listener_;
};

// "freq=441.38 vol=1.000" or "off".
std::string speaker_tone_text(const SpeakerModel::Tone& tone);

// Builds the board's speaker, installs it as the chip's tone timer and registers its command and
// trace channel. A second call changes nothing.
void speaker_model_init(Board& board);
// The board's speaker; null before speaker_model_init.
SpeakerModel* speaker_model();

} // namespace sim
