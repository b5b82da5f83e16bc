// Board life cycle: models from the data folder, power-on of the core, quit and reset (re-execution of
// the process with the board's state files kept).
#include "board_i.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "data_folder.h"
#include "models/speaker.h"
#include "models/vibro.h"
#include "port_sim.h"
#include "power/power_models.h"
#include "pty.h"
#include "radio/radio_model.h"
#include "uart/uart_model.h"
#include "usb/usb_model.h"
#include "targets/korvex_main.h"

namespace sim {

namespace {

// The board lives as long as the process: firmware threads still run while it exits, so nothing here
// is ever destroyed.
Board* current;
chip::Port* chip_port;

// Guards quit_requested, which board_quit sets and board_wait sleeps on.
std::mutex exit_mutex;
std::condition_variable exit_requested;
bool quit_requested = false;

chip::Irq exti_irq(uint8_t line) {
    if(line <= 4) return chip::Irq(uint8_t(chip::Irq::Exti0) + line);
    if(line <= 9) return chip::Irq::Exti9_5;
    return chip::Irq::Exti15_10;
}

// Thread body of the core. The thread is marked as a firmware thread before any firmware code runs
// on it; no value is returned because Reset_Handler never comes back.
void* core_main(void*) {
    vPortSimSetFirmwareThread(pdTRUE);
    Reset_Handler();
}

} // namespace

// Valid only once board_init has set the pointer; there is no check for an earlier call.
Board& board() {
    return *current;
}

bool board_init(const BoardOptions& options, std::string& error) {
    BoardProfile profile;
    // The claim comes first, so the profile is read only from a folder this process holds. On
    // failure no Board exists yet.
    if(!data_folder_claim(options.data_dir, error) || !board_profile_load(options.data_dir, profile, error)) {
        return false;
    }
    auto* b = new Board;
    // Set before the models are built, so that code called from their set-up can already use
    // board().
    current = b;
    b->options = options;
    b->profile = std::move(profile);
    b->console = std::make_unique<Console>(options.data_dir + "/console.log", options.console_on_stdout);
    b->rtc = std::make_unique<RtcBackup>(options.data_dir + "/rtc.bin");
    b->irq = std::make_unique<IrqController>();
    // A pin edge is raised as the interrupt of its line. The callback uses the controller created
    // just above, so that must exist before any pin changes.
    b->gpio = std::make_unique<GpioBank>([b](uint8_t line) { b->irq->raise(exti_irq(line)); });
    b->control = std::make_unique<ControlServer>(options.data_dir + "/control.sock");

    // One block holds the heap and both SRAM2 areas. It is executable, so code placed in it can
    // run, and anonymous, so it starts as zeros in every new process, a reset included.
    const size_t ram_size = b->profile.heap_size + b->profile.sram2a_size + b->profile.sram2b_size;
    void* ram = mmap(nullptr, ram_size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(ram == MAP_FAILED) {
        fprintf(stderr, "korvex-sim: cannot map %zu bytes of RAM: %s\n", ram_size, strerror(errno));
        _exit(1);
    }
    b->ram = static_cast<uint8_t*>(ram);

    // The chip port goes in first: preparing a new card stamps its files with the board's clock.
    chip_port = make_sim_chip(*b).release();
    chip::install(chip_port);
    // Pressed before the core starts, because korvex_main reads the keys once, early on, to choose
    // the boot path.
    for(const std::string& key : options.held_keys) board_key_set(key, true);
    board_control_init(*b);
    rtc_clock_init(*b);
    usb_model_init(*b);
    uart_model_init(*b);
    radio_model_init(*b);
    sd_slot_init(*b);
    display_slot_init(*b);
    power_models_init(*b);
    speaker_model_init(*b);
    vibro_model_init(*b);
    return true;
}

bool board_power_on(std::string& error) {
    // The socket is opened first: if that fails, the firmware never starts.
    if(!board().control->start(error)) return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t core;
    pthread_create(&core, &attributes, core_main, nullptr);
    pthread_attr_destroy(&attributes);
    // Nobody joins the core, as its reset entry never returns.
    pthread_detach(core);
    return true;
}

int board_wait() {
    std::unique_lock lock(exit_mutex);
    // The flag is tested before sleeping, so a quit that came before this call is not lost.
    exit_requested.wait(lock, [] { return quit_requested; });
    board().control->stop();
    pty_remove_links();
    board().console->flush();
    // DFU is tested before the crash state and decides the status if both are set.
    if(board().in_dfu) return kExitQuitInDfu;
    return board().halted ? kExitQuitAfterCrash : kExitQuit;
}

// Only sets the flag and wakes board_wait, which does the shutdown on its own thread.
void board_quit() {
    std::lock_guard lock(exit_mutex);
    quit_requested = true;
    exit_requested.notify_all();
}

void board_reset() {
    Board& b = board();
    // The exec below discards the process memory, and with it console text not yet written.
    b.console->flush();
    if(b.options.argv.empty()) _exit(kExitQuit);
    // The stored arguments carry no --hold; it is added to a copy with the keys held right now, so
    // repeated resets do not pile up old ones.
    std::vector<std::string> args = b.options.argv;
    const std::string held = board_held_keys();
    if(!held.empty()) {
        args.push_back("--hold");
        args.push_back(held);
    }
    // Pointers are collected only when args is complete: a later push_back could move the strings
    // and leave them dangling. execv needs the closing null.
    std::vector<char*> argv;
    for(std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    data_folder_pass_on();
    // Runs the same executable again, whatever argv[0] or the working directory say. It returns
    // only on failure.
    execv("/proc/self/exe", argv.data());
    fprintf(stderr, "korvex-sim: reset failed: %s\n", strerror(errno));
    _exit(1);
}

void board_set_reset_arguments(std::vector<std::string> argv) {
    board().options.argv = std::move(argv);
}

// Subscribes the frontend to LED changes and hands out plain functions. The outputs are gathered
// afresh at each call, so a frontend gets the present levels and tone rather than a stored copy.
FrontendBoard board_frontend() {
    power_models_on_led_change(frontend_changed);
    const auto outputs = [] {
        const LedLevels led = power_models_led_levels();
        FrontendOutputs out;
        out.led_r = led.r;
        out.led_g = led.g;
        out.led_b = led.b;
        out.backlight = led.backlight;
        out.vibro = vibro_model()->on();
        const SpeakerModel::Tone tone = speaker_model()->tone();
        out.speaker_frequency = tone.frequency;
        out.speaker_volume = tone.volume;
        return out;
    };
    return {board_screen, outputs, board_key_set, board_quit};
}

bool board_halted() {
    return board().halted;
}

std::string board_halt_reason() {
    return board().halt_reason;
}

} // namespace sim
