// Speaker: a square wave from the tone timer on the speaker pin, one owner at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the owner mutex and leaves the timer off and the pin analog.
void zarn_hal_speaker_init(void);

// Takes ownership within `timeout_ms`; the holder keeps the device awake and the timer powered.
// Not from an interrupt.
bool zarn_hal_speaker_acquire(uint32_t timeout_ms);
// Stops the tone, returns the pin and the timer, and gives ownership back. Owner only.
void zarn_hal_speaker_release(void);
// True when the calling thread owns the speaker, and always in interrupt context.
bool zarn_hal_speaker_is_mine(void);

// Plays `frequency` Hz at `volume` (0..1, cubic loudness); a volume or frequency at or below 0
// stops. Owner only.
void zarn_hal_speaker_start(float frequency, float volume);
// Changes the loudness of the running tone; at or below 0 stops. Owner only.
void zarn_hal_speaker_set_volume(float volume);
// Output off; the speaker stays owned. Owner only.
void zarn_hal_speaker_stop(void);

#ifdef __cplusplus
}
#endif
