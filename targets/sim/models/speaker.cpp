// Speaker model: tone from the timer registers, its trace, and its place on the board.
#include "speaker.h"

#include <algorithm>
#include <cstdio>

#include "targets/sim/board_i.h"
#include "targets/sim/frontends/frontend.h"
#include "targets/sim/power/power_models.h"

namespace sim {

namespace {

// Bounds the trace when nobody reads it: a long session of notes stays within a few hundred KiB.
constexpr size_t kTraceLimit = 20000;

SpeakerModel* board_speaker;

std::string speaker_command(const std::vector<std::string>& args) {
    if(!args.empty()) return "err usage: speaker";
    return "ok " + speaker_tone_text(board_speaker->tone());
}

std::vector<std::string> take_speaker_trace() {
    std::vector<std::string> lines;
    for(const SpeakerModel::TraceEntry& entry : board_speaker->take_trace()) {
        lines.push_back(std::to_string(entry.time_us / 1000) + " " + speaker_tone_text(entry.tone));
    }
    return lines;
}

} // namespace

SpeakerModel::SpeakerModel(ModelClock clock) : clock_(std::move(clock)) {
}

SpeakerModel::Tone SpeakerModel::tone() {
    std::lock_guard lock(mutex_);
    return tone_;
}

SpeakerModel::Registers SpeakerModel::registers() {
    std::lock_guard lock(mutex_);
    return registers_;
}

std::vector<SpeakerModel::TraceEntry> SpeakerModel::take_trace() {
    std::lock_guard lock(mutex_);
    std::vector<TraceEntry> entries(trace_.begin(), trace_.end());
    trace_.clear();
    return entries;
}

void SpeakerModel::on_change(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SpeakerModel::tone_timer_enable(bool enabled) {
    // Switching the clock off holds the timer in reset, which clears every register.
    write([enabled](Registers& r) {
        if(!enabled) r = {};
        r.enabled = enabled;
    });
}

void SpeakerModel::tone_prescaler(uint32_t divider) {
    write([divider](Registers& r) { r.divider = divider; });
}

void SpeakerModel::tone_period(uint16_t period) {
    write([period](Registers& r) { r.period = period; });
}

void SpeakerModel::tone_compare(uint16_t compare) {
    write([compare](Registers& r) { r.compare = compare; });
}

void SpeakerModel::tone_output(bool connected) {
    write([connected](Registers& r) { r.output = connected; });
}

void SpeakerModel::write(const std::function<void(Registers&)>& change) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        Registers next = registers_;
        change(next);
        // A timer without its clock takes no writes; enabling it is the one write that always lands.
        if(!registers_.enabled && !next.enabled) return;
        registers_ = next;
        const Tone now = tone_of(registers_);
        if(now == tone_) return;
        tone_ = now;
        if(trace_.size() == kTraceLimit) trace_.pop_front();
        trace_.push_back({clock_(), now});
        listener = listener_;
    }
    if(listener) listener();
}

// The channel is high for `compare` of every `period + 1` counts. A compare of 0 keeps it low and
// one beyond the period keeps it high: either way the piezo does not move. Loudness is how far the
// shorter half of the wave reaches towards half the period, full at a 50 % duty cycle.
SpeakerModel::Tone SpeakerModel::tone_of(const Registers& r) {
    if(!r.enabled || !r.output || r.divider == 0 || r.period == 0 || r.compare == 0 || r.compare > r.period) {
        return {};
    }
    const uint32_t shorter = std::min<uint32_t>(r.compare, r.period - r.compare);
    const uint32_t half = std::max<uint32_t>(r.period / 2, 1);
    const float frequency = float(kCoreClockHz) / float(r.divider) / float(uint32_t(r.period) + 1);
    return {frequency, std::min(1.0f, float(shorter) / float(half))};
}

std::string speaker_tone_text(const SpeakerModel::Tone& tone) {
    if(tone.frequency <= 0) return "off";
    char text[48];
    snprintf(text, sizeof(text), "freq=%.2f vol=%.3f", double(tone.frequency), double(tone.volume));
    return text;
}

void speaker_model_init(Board& board) {
    if(board_speaker) return;
    board_speaker = new SpeakerModel;
    board_speaker->on_change(frontend_changed);
    chip::install_tone(board_speaker);
    board.control->add("speaker", speaker_command, "speaker: ok freq=HZ vol=V | ok off");
    trace_channel_add("speaker", take_speaker_trace);
}

SpeakerModel* speaker_model() {
    return board_speaker;
}

} // namespace sim
