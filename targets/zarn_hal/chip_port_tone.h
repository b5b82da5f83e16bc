// Chip port of the tone timer behind the speaker pin: its clock gate, the prescaler, the period
// (auto-reload) and compare registers of the output channel, and whether the channel drives the
// pin. A board implements it and installs it before the hardware layer starts the speaker.
#pragma once

#include <cstdint>

namespace chip {

class TonePort {
public:
    virtual ~TonePort() = default;

    // Clock and reset of the timer: off holds it in reset with every register cleared.
    virtual void tone_timer_enable(bool enabled) = 0;
    // The counter advances once every `divider` core clock cycles (1..65536).
    virtual void tone_prescaler(uint32_t divider) = 0;
    // The counter runs from 0 to `period` and starts again: one wave lasts period + 1 counts.
    virtual void tone_period(uint16_t period) = 0;
    // The channel is high while the counter is below `compare`.
    virtual void tone_compare(uint16_t compare) = 0;
    // The counter runs and the channel drives the speaker pin (off: counter stopped, output low).
    virtual void tone_output(bool connected) = 0;
};

// The installed timer.
TonePort& tone();
void install_tone(TonePort* port);

} // namespace chip
