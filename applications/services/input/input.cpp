// Input service: debounces the key lines in its own thread, numbers each press and times it with a
// periodic timer per key that publishes Long and Repeat from the timer thread.
#include "input_i.h"

#include <array>

#include "lib/toolbox/cli/cli_registry.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

bool pin_is_pressed(const InputPin& pin) {
    return zarn_hal_gpio_read(pin.gpio) != pin.inverted;
}

void publish(InputPinState& state, InputType type) {
    InputEvent event{};
    event.sequence_source = InputSequenceSourceHardware;
    event.sequence_counter = state.counter;
    event.key = state.pin->key;
    event.type = type;
    zarn_pubsub_publish(state.event_pubsub, &event);
}

void input_press_timer_callback(void* context) {
    InputPinState& state = *static_cast<InputPinState*>(context);
    state.press_counter = state.press_counter + 1;
    if(state.press_counter == INPUT_LONG_PRESS_COUNTS) {
        publish(state, InputTypeLong);
    } else if(state.press_counter > INPUT_LONG_PRESS_COUNTS) {
        state.press_counter = INPUT_LONG_PRESS_COUNTS;
        publish(state, InputTypeRepeat);
    }
}

void register_cli_command(ZarnPubSub* event_pubsub) {
    CliRegistry* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    cli_registry_add_command(cli, "input", CliCommandFlagParallelSafe, input_cli, event_pubsub);
    zarn_record_close(RECORD_CLI);
}

void pin_state_init(InputPinState& state, const InputPin& pin, ZarnPubSub* event_pubsub) {
    // Both edges wake the thread; the pull holds a released key at its idle level.
    zarn_hal_gpio_init(pin.gpio, GpioModeInterruptRiseFall, pin.inverted ? GpioPullUp : GpioPullDown,
        GpioSpeedLow);
    zarn_hal_gpio_add_int_callback(pin.gpio, input_isr, zarn_thread_get_current_id());
    state.pin = &pin;
    state.state = pin_is_pressed(pin);
    state.debounce = INPUT_DEBOUNCE_TICKS_HALF;
    state.press_timer = zarn_timer_alloc(input_press_timer_callback, ZarnTimerTypePeriodic, &state);
    state.event_pubsub = event_pubsub;
    state.press_counter = 0;
}

// Moves the integrator one step towards the pin's level; true while the level is still settling.
bool debounce_step(InputPinState& state, bool now) {
    if(now) {
        if(state.debounce < INPUT_DEBOUNCE_TICKS) state.debounce = state.debounce + 1;
    } else {
        if(state.debounce > 0) state.debounce = state.debounce - 1;
    }
    return state.debounce > 0 && state.debounce < INPUT_DEBOUNCE_TICKS;
}

void on_press(InputPinState& state, uint32_t& service_counter) {
    state.counter = service_counter++;
    zarn_check(zarn_timer_start(state.press_timer, INPUT_PRESS_TICKS) == ZarnStatusOk);
    publish(state, InputTypePress);
}

void on_release(InputPinState& state) {
    zarn_check(zarn_timer_stop(state.press_timer) == ZarnStatusOk);
    // A timer callback still queued or running could publish Long or Repeat after the Release.
    while(zarn_timer_is_running(state.press_timer)) zarn_delay_tick(1);
    if(state.press_counter < INPUT_LONG_PRESS_COUNTS) publish(state, InputTypeShort);
    state.press_counter = 0;
    publish(state, InputTypeRelease);
}

} // namespace

const char* input_get_key_name(InputKey key) {
    for(size_t i = 0; i < input_pins_count; i++) {
        if(input_pins[i].key == key) return input_pins[i].name;
    }
    return "Unknown";
}

const char* input_get_type_name(InputType type) {
    static constexpr const char* kNames[InputTypeMAX] = {"Press", "Release", "Short", "Long", "Repeat"};
    return type < InputTypeMAX ? kNames[type] : "Unknown";
}

void input_isr(void* context) {
    zarn_thread_flags_set(static_cast<ZarnThreadId>(context), INPUT_THREAD_FLAG_ISR);
}

int32_t input_srv(void* p) {
    ZarnPubSub* event_pubsub = zarn_pubsub_alloc();
    zarn_record_create(RECORD_INPUT_EVENTS, event_pubsub);

    std::array<InputPinState, InputKeyMAX> states{};
    zarn_check(input_pins_count == states.size());
    for(size_t i = 0; i < input_pins_count; i++) pin_state_init(states[i], input_pins[i], event_pubsub);
    // Waits for the command line's registry; the pins are armed before, so no edge is missed.
    register_cli_command(event_pubsub);

    uint32_t service_counter = 1;
    for(;;) {
        bool changing = false;
        for(InputPinState& state : states) {
            const bool now = pin_is_pressed(*state.pin);
            if(debounce_step(state, now)) {
                changing = true;
                continue;
            }
            if(now == state.state) continue;
            state.state = now;
            if(now) {
                on_press(state, service_counter);
            } else {
                on_release(state);
            }
        }
        if(changing) {
            zarn_delay_tick(1);
        } else {
            zarn_thread_flags_wait(INPUT_THREAD_FLAG_ISR, ZarnFlagWaitAny, ZarnWaitForever);
        }
    }
}
