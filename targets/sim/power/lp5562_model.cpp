// LP5562 LED controller chip model: register file, LED_MAP routing and the engines' instruction set
// (ramp/wait, set PWM, go to start, branch, end, trigger).
#include "lp5562_model.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// Emulates the LED chip lazily: no thread of its own runs the engines, so each entry point that
// needs current state first replays them to the present with run_until. Register writes catch up
// under the old settings, change regs_, then restart engines that became runnable and record the
// result. run_until hands single actions to step in time order, and step reports brightness
// changes to record, which fills the trace. The public methods and the register hooks take mutex_,
// which is not recursive; the private helpers rely on it being held already, except in the
// constructor.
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
    RegEngine1Pc = 0x09,
    RegStatus = 0x0C,
    RegReset = 0x0D,
    RegWhitePwm = 0x0E,
    RegWhiteCurrent = 0x0F,
    RegProgram = 0x10,
    RegProgramEnd = 0x70,
    RegLedMap = 0x70,
};

constexpr uint8_t kChipEnable = 0x40;
constexpr uint8_t kClockSelect = 0x03; // 0: external clock pin (unconnected on this board)
constexpr uint8_t kModeLoad = 1, kModeRun = 2;
constexpr uint8_t kExecHold = 0, kExecRun = 2;
constexpr uint8_t kDefaultCurrent = 0xAF;
constexpr uint8_t kDefaultLedMap = 0x39;
// Durations are counted in these cycles: a short step of 16 lasts about 0.49 ms, a long one of 512
// exactly 15.625 ms.
constexpr uint64_t kClockHz = 32768;
constexpr uint32_t kShortStep = 16, kLongStep = 512;
constexpr size_t kProgramBytes = 0x20;
// When the trace is full, record drops the oldest entry, so a trace nobody collects stays bounded.
constexpr size_t kTraceLimit = 20000;
// A program that loops without ever waiting would spin the real engine in place; the model holds it.
constexpr unsigned kZeroTimeLimit = 256;

// Engine 0 has the highest of the three two-bit fields: engines 0, 1 and 2 give shifts 4, 2 and 0.
// RegEnable and RegOpMode share this layout.
unsigned shift_of(unsigned engine) {
    return (2 - engine) * 2;
}

uint64_t us_of(uint64_t cycle) {
    return cycle * 1000000 / kClockHz;
}

} // namespace

Lp5562Model::Lp5562Model(ModelClock clock) : clock_(std::move(clock)) {
    reset();
}

void Lp5562Model::set_clock(ModelClock clock) {
    std::lock_guard lock(mutex_);
    // The offset absorbs the difference between the sources, so engine times already scheduled
    // stay valid. With the old time at 5000000 and the new clock at 200, it becomes 4999800.
    const int64_t now = int64_t(clock_()) + clock_offset_us_;
    clock_ = std::move(clock);
    clock_offset_us_ = now - int64_t(clock_());
}

uint64_t Lp5562Model::now_us() {
    std::lock_guard lock(mutex_);
    return uint64_t(int64_t(clock_()) + clock_offset_us_);
}

uint64_t Lp5562Model::now_cycles() {
    return uint64_t(int64_t(clock_()) + clock_offset_us_) * kClockHz / 1000000;
}

bool Lp5562Model::advance() {
    std::lock_guard lock(mutex_);
    run_until(now_cycles());
    // The flag may have been set by an earlier output, take_trace or register access, so a change
    // that one of those replayed is still reported here, once.
    return std::exchange(changed_, false);
}

void Lp5562Model::wait_engines(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A stalled engine, or one waiting for a trigger, still counts as runnable and makes this
    // return at once. There is no predicate on the wait, so a return does not prove that anything
    // changed; the caller checks with advance.
    if(!runnable(0) && !runnable(1) && !runnable(2)) written_.wait_for(lock, timeout);
}

Lp5562Model::Output Lp5562Model::output() {
    std::lock_guard lock(mutex_);
    run_until(now_cycles());
    return visible();
}

std::vector<Lp5562Model::TraceEntry> Lp5562Model::take_trace() {
    std::lock_guard lock(mutex_);
    run_until(now_cycles());
    std::vector<TraceEntry> entries(trace_.begin(), trace_.end());
    trace_.clear();
    return entries;
}

std::array<uint8_t, 4> Lp5562Model::currents() {
    std::lock_guard lock(mutex_);
    // No catch-up is needed, because engine instructions never alter the current registers.
    return {regs_[RegRedCurrent], regs_[RegGreenCurrent], regs_[RegBlueCurrent], regs_[RegWhiteCurrent]};
}

// Only registers and engines go back to defaults; the clock, cycle_, the trace and last_ survive,
// so write_register can record the change in output that a reset causes.
void Lp5562Model::reset() {
    regs_.fill(0);
    regs_[RegBlueCurrent] = regs_[RegGreenCurrent] = regs_[RegRedCurrent] = regs_[RegWhiteCurrent] = kDefaultCurrent;
    regs_[RegLedMap] = kDefaultLedMap;
    for(unsigned engine = 0; engine < engines_.size(); engine++) clear_engine(engine);
}

uint8_t Lp5562Model::op_mode(unsigned engine) const {
    return uint8_t(regs_[RegOpMode] >> shift_of(engine) & 0x3);
}

uint8_t Lp5562Model::exec_mode(unsigned engine) const {
    return uint8_t(regs_[RegEnable] >> shift_of(engine) & 0x3);
}

void Lp5562Model::set_exec_mode(unsigned engine, uint8_t mode) {
    const unsigned shift = shift_of(engine);
    regs_[RegEnable] = uint8_t((regs_[RegEnable] & ~(0x3 << shift)) | mode << shift);
}

// Step and single-instruction execution modes are not modelled: only "run" moves an engine.
bool Lp5562Model::runnable(unsigned engine) const {
    return (regs_[RegEnable] & kChipEnable) && (regs_[RegConfig] & kClockSelect) && op_mode(engine) == kModeRun &&
           exec_mode(engine) == kExecRun;
}

void Lp5562Model::clear_engine(unsigned engine) {
    engines_[engine] = Engine{};
}

// An engine that was not runnable has an outdated `next`. Starting it at `now` keeps run_until
// from replaying the time it spent idle. Engines that were already running keep their schedule.
void Lp5562Model::restart_runnable(const std::array<bool, 3>& was_runnable, uint64_t now) {
    for(unsigned engine = 0; engine < engines_.size(); engine++) {
        if(runnable(engine) && !was_runnable[engine]) {
            engines_[engine].next = now;
            engines_[engine].stalled = false;
        }
    }
}

uint16_t Lp5562Model::instruction(unsigned engine, uint8_t pc) const {
    // Each engine owns 32 bytes, 16 big-endian instructions. Engine 1 at pc 3 reads 0x10 + 0x20 +
    // 6 = 0x36 for the high byte and 0x37 for the low one.
    const size_t at = RegProgram + engine * kProgramBytes + pc * 2;
    return uint16_t(regs_[at] << 8 | regs_[at + 1]);
}

void Lp5562Model::run_until(uint64_t cycle) {
    std::array<unsigned, 3> zero_time{};
    for(;;) {
        int next = -1;
        // The choice is made anew after each step, because a step can wake another engine or halt
        // its own. The earliest engine goes first, and on a tie the lower index, which keeps
        // triggers and trace entries in time order.
        for(unsigned engine = 0; engine < engines_.size(); engine++) {
            const Engine& e = engines_[engine];
            if(!runnable(engine) || e.stalled || e.waiting_trigger || e.next > cycle) continue;
            if(next < 0 || e.next < engines_[unsigned(next)].next) next = int(engine);
        }
        if(next < 0) break;
        Engine& e = engines_[unsigned(next)];
        cycle_ = std::max(cycle_, e.next);
        const uint64_t before = e.next;
        step(unsigned(next));
        // The 257th action in a row that leaves `next` unchanged stalls the engine; otherwise this
        // loop might never reach `cycle`. Clearing the engine, or making it runnable again, lifts
        // the stall.
        if(e.next == before && ++zero_time[unsigned(next)] > kZeroTimeLimit) e.stalled = true;
        if(e.next != before) zero_time[unsigned(next)] = 0;
    }
    cycle_ = std::max(cycle_, cycle);
}

void Lp5562Model::step(unsigned engine) {
    Engine& e = engines_[engine];
    if(e.steps_left > 0) {
        // The step of a ramp or wait that was under way ends now.
        e.pwm = uint8_t(std::clamp(int(e.pwm) + e.delta, 0, 255));
        record(e.next);
        // The pc stays on the ramp until its last step. `next` is not advanced then, so the
        // following instruction begins in the same cycle.
        if(--e.steps_left > 0) {
            e.next += e.step_cycles;
        } else {
            e.pc = uint8_t((e.pc + 1) & 0xF);
        }
        return;
    }
    const uint16_t code = instruction(engine, e.pc);
    const uint8_t next_pc = uint8_t((e.pc + 1) & 0xF);
    if(!(code & 0x8000)) {
        const bool prescale = code & 0x4000;
        const uint32_t step_time = code >> 8 & 0x3F;
        // A step time of zero makes this a command that takes no time: with the prescale bit it
        // sets the PWM (0x4080 gives 128), without it the program restarts at 0.
        if(step_time == 0 && prescale) {
            e.pwm = uint8_t(code & 0xFF);
            record(e.next);
            e.pc = next_pc;
        } else if(step_time == 0) {
            e.pc = 0; // go to start
        } else {
            const uint32_t increment = code & 0x7F;
            e.step_cycles = step_time * (prescale ? kLongStep : kShortStep);
            // 0x0A05 has step time 10 and increment 5: five steps of 160 cycles, each adding 1,
            // about 24.4 ms in all. An increment of 0 is a plain wait, one step with delta 0. The
            // first change comes after a full step, not at once.
            e.steps_left = increment ? increment : 1;
            e.delta = int8_t(increment == 0 ? 0 : (code & 0x80) ? -1 : 1);
            e.next += e.step_cycles;
        }
        return;
    }
    switch(code >> 13) {
    case 0x5: { // branch
        const uint32_t loops = code >> 7 & 0x3F;
        const uint8_t target = uint8_t(code & 0xF);
        if(loops == 0) {
            e.pc = target;
            break;
        }
        // The counter is loaded on first arrival only. With 0xA101 (2 loops, target 1) the branch
        // jumps back twice and falls through the third time, clearing `looping` so that a later
        // arrival loads it afresh.
        if(!e.looping) {
            e.looping = true;
            e.loops_left = loops;
        }
        if(e.loops_left > 0) {
            e.loops_left--;
            e.pc = target;
        } else {
            e.looping = false;
            e.pc = next_pc;
        }
        break;
    }
    case 0x6: // end
        if(code & 0x0800) {
            e.pwm = 0;
            record(e.next);
        }
        // Status bits run opposite to engine numbers: engine 0 sets bit 2, engine 2 sets bit 0.
        if(code & 0x1000) regs_[RegStatus] |= uint8_t(1 << (2 - engine));
        // Hold makes the engine not runnable, so run_until passes over it until a register write
        // sets it running again, from pc 0.
        set_exec_mode(engine, kExecHold);
        e.pc = 0;
        break;
    case 0x7: { // trigger: wait for engines (bits 7..9), send to engines (bits 1..3)
        const uint8_t wait = uint8_t(code >> 7 & 0x7);
        const uint8_t send = uint8_t(code >> 1 & 0x7);
        for(unsigned other = 0; other < engines_.size(); other++) {
            if(!(send & (1 << other))) continue;
            engines_[other].triggers |= uint8_t(1 << engine);
            if(engines_[other].waiting_trigger) {
                // The woken engine resumes at the sender's cycle, with its pc still on the trigger
                // instruction, so it checks again whether all the triggers it needs have come.
                engines_[other].waiting_trigger = false;
                engines_[other].next = e.next;
            }
        }
        // Triggers are remembered, so one that arrived before the wait still counts. Those waited
        // for are used up, others are kept, and an empty wait mask passes at once.
        if((e.triggers & wait) == wait) {
            e.triggers &= uint8_t(~wait);
            e.pc = next_pc;
        } else {
            e.waiting_trigger = true;
        }
        break;
    }
    default:
        e.pc = next_pc;
        break;
    }
}

Lp5562Model::Output Lp5562Model::visible() const {
    if(!(regs_[RegEnable] & kChipEnable)) return {};
    // Two map bits per channel: 0 selects the direct register, 1 to 3 engines 0 to 2. The default
    // 0x39 puts blue on engine 0, green on 1, red on 2 and leaves white on its register.
    const auto channel = [this](unsigned map_shift, uint8_t direct) {
        const unsigned source = regs_[RegLedMap] >> map_shift & 0x3;
        return source == 0 ? regs_[direct] : engines_[source - 1].pwm;
    };
    return {channel(4, RegRedPwm), channel(2, RegGreenPwm), channel(0, RegBluePwm), channel(6, RegWhitePwm)};
}

void Lp5562Model::record(uint64_t cycle) {
    const Output now = visible();
    // Called after each possible change, but only a difference in what is visible is kept; an
    // engine that no channel is routed to leaves no entries.
    if(now == last_) return;
    last_ = now;
    changed_ = true;
    if(trace_.size() == kTraceLimit) trace_.pop_front();
    trace_.push_back({us_of(cycle), now});
}

uint8_t Lp5562Model::read_register(uint8_t reg) {
    std::lock_guard lock(mutex_);
    run_until(now_cycles());
    if(reg >= RegEngine1Pc && reg < RegEngine1Pc + 3) return engines_[reg - RegEngine1Pc].pc;
    // Reading the status clears it, so each end-of-program flag is delivered once.
    if(reg == RegStatus) return std::exchange(regs_[RegStatus], 0);
    return reg < regs_.size() ? regs_[reg] : 0;
}

void Lp5562Model::write_register(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    // A waiter cannot proceed before mutex_ is released, so it sees the finished write although it
    // is notified first.
    written_.notify_all();
    const uint64_t now = now_cycles();
    // The past must be replayed before any register changes, or the new value would act on time
    // already gone.
    run_until(now);
    std::array<bool, 3> was_runnable{};
    for(unsigned engine = 0; engine < engines_.size(); engine++) was_runnable[engine] = runnable(engine);

    if(reg == RegReset) {
        if(value == 0xFF) reset();
    } else if(reg == RegOpMode) {
        const uint8_t before = regs_[RegOpMode];
        regs_[RegOpMode] = value;
        for(unsigned engine = 0; engine < engines_.size(); engine++) {
            const unsigned shift = shift_of(engine);
            const uint8_t mode = uint8_t(value >> shift & 0x3);
            if(mode == (before >> shift & 0x3)) continue;
            if(mode == 0) {
                clear_engine(engine);
            } else if(mode == kModeLoad) {
                // Entering load mode restarts the engine but keeps its brightness, so a channel
                // routed to it does not go dark while a program is loaded; mode 0 clears that too.
                const uint8_t pwm = engines_[engine].pwm;
                clear_engine(engine);
                engines_[engine].pwm = pwm;
            }
        }
    } else if(reg >= RegEngine1Pc && reg < RegEngine1Pc + 3) {
        Engine& e = engines_[reg - RegEngine1Pc];
        // A running engine ignores pc writes. Dropping steps_left makes the engine fetch the new
        // instruction instead of finishing an old ramp.
        if(!runnable(reg - RegEngine1Pc)) {
            e.pc = uint8_t(value & 0xF);
            e.steps_left = 0;
        }
    } else if(reg >= RegProgram && reg < RegProgramEnd) {
        // Program bytes are accepted only while the owning engine is in load mode: 0x35 belongs to
        // engine (0x35 - 0x10) / 0x20 = 1.
        if(op_mode((reg - RegProgram) / kProgramBytes) == kModeLoad) regs_[reg] = value;
    } else if(reg != RegStatus && reg < regs_.size()) {
        regs_[reg] = value;
    }
    restart_runnable(was_runnable, now);
    cycle_ = std::max(cycle_, now);
    record(now);
}

} // namespace sim
