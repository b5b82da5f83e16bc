// Input service internals: per-pin state shared by the input thread and the timer thread.
#pragma once

#include <stdint.h>

#include "applications/services/input/input_pins.h"
#include "lib/toolbox/cli/cli_command.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/timer.h"

// Period of the press timer: Long at its second tick, Repeat at every later one.
#define INPUT_PRESS_TICKS 150
// Timer periods counted in one press; Long is published when it reaches this.
#define INPUT_LONG_PRESS_COUNTS 2
// Ceiling of the debounce integrator: a level must hold for this many 1 ms polls.
#define INPUT_DEBOUNCE_TICKS 4
#define INPUT_DEBOUNCE_TICKS_HALF (INPUT_DEBOUNCE_TICKS / 2)
// Thread flag set by the key interrupts.
#define INPUT_THREAD_FLAG_ISR 0x00000001

typedef struct {
    const InputPin* pin;
    // Debounced state, true = pressed.
    volatile bool state;
    volatile uint8_t debounce;
    ZarnTimer* press_timer;
    ZarnPubSub* event_pubsub;
    volatile uint8_t press_counter;
    volatile uint32_t counter;
} InputPinState;

// The "input" command; `context` is the "input_events" pubsub.
void input_cli(PipeSide* pipe, ZarnString* args, void* context);
