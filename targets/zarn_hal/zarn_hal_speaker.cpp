// Speaker: the tone timer's square wave on the speaker pin, owned by one thread at a time.
#include "zarn_hal_speaker.h"

#include <algorithm>

#include "chip_port_tone.h"
#include "zarn_hal_cortex.h"
#include "zarn_hal_gpio.h"
#include "zarn_hal_power.h"
#include "zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/thread.h"

#define TAG "ZarnHalSpeaker"

namespace chip {

namespace {
TonePort* installed_tone;
}

TonePort& tone() {
    zarn_check(installed_tone);
    return *installed_tone;
}

void install_tone(TonePort* port) {
    installed_tone = port;
}

} // namespace chip

namespace {

constexpr uint32_t kPrescaler = 500;
constexpr float kPeriodMin = 2;
constexpr float kPeriodMax = 65535;
// The speaker pin's alternate function: channel 1 of the tone timer.
constexpr uint8_t kToneTimerAltFn = 14;

ZarnMutex* owner_mutex;
// The period of the last tone, which a volume change keeps.
uint16_t period;

float core_clock() {
    return float(zarn_hal_cortex_instructions_per_microsecond()) * 1000000.0f;
}

// Clamped in floating point, so that very low, very high or odd frequencies never overflow the
// conversion to a register value.
uint16_t period_of(float frequency) {
    const float counts = core_clock() / float(kPrescaler) / frequency - 1.0f;
    return uint16_t(std::clamp(counts, kPeriodMin, kPeriodMax));
}

// A cubic loudness curve: full volume is a 50 % duty cycle, and any audible volume keeps the
// compare value at 1 or more.
uint16_t compare_of(uint16_t tone_period, float volume) {
    const float v = std::clamp(volume, 0.0f, 1.0f);
    const float compare = float(tone_period) * v * v * v * 0.5f;
    return uint16_t(std::max(compare, 1.0f));
}

void check_owner() {
    zarn_check(owner_mutex);
    zarn_check(zarn_hal_speaker_is_mine());
}

void output_off() {
    chip::tone().tone_output(false);
}

} // namespace

void zarn_hal_speaker_init(void) {
    zarn_check(!owner_mutex);
    owner_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    zarn_hal_gpio_init(&gpio_speaker, GpioModeAnalog, GpioPullDown, GpioSpeedLow);
    ZARN_LOG_I(TAG, "Init OK");
}

bool zarn_hal_speaker_acquire(uint32_t timeout_ms) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_check(owner_mutex);
    if(zarn_mutex_acquire(owner_mutex, zarn_ms_to_ticks(timeout_ms)) != ZarnStatusOk) return false;
    zarn_hal_power_insomnia_enter();
    chip::tone().tone_timer_enable(true);
    chip::tone().tone_prescaler(kPrescaler);
    zarn_hal_gpio_init_ex(&gpio_speaker, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, kToneTimerAltFn);
    return true;
}

bool zarn_hal_speaker_is_mine(void) {
    if(zarn_kernel_is_irq_or_masked()) return true;
    return owner_mutex && zarn_mutex_get_owner(owner_mutex) == zarn_thread_get_current_id();
}

void zarn_hal_speaker_start(float frequency, float volume) {
    check_owner();
    // A frequency of 0 (a note name that did not parse) or below has no period: silence, as for a
    // volume of 0. The negated tests also catch NaN.
    if(!(volume > 0) || !(frequency > 0)) {
        output_off();
        return;
    }
    period = period_of(frequency);
    chip::tone().tone_period(period);
    chip::tone().tone_compare(compare_of(period, volume));
    chip::tone().tone_output(true);
}

void zarn_hal_speaker_set_volume(float volume) {
    check_owner();
    if(!(volume > 0)) {
        output_off();
        return;
    }
    chip::tone().tone_compare(compare_of(period, volume));
}

void zarn_hal_speaker_stop(void) {
    check_owner();
    output_off();
}

void zarn_hal_speaker_release(void) {
    check_owner();
    output_off();
    zarn_hal_gpio_init(&gpio_speaker, GpioModeAnalog, GpioPullDown, GpioSpeedLow);
    chip::tone().tone_timer_enable(false);
    zarn_hal_power_insomnia_exit();
    zarn_check(zarn_mutex_release(owner_mutex) == ZarnStatusOk);
}
