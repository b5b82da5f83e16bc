// Pins over the chip port; the 16 edge-detector lines are shared by pin number across ports.
#include "zarn_hal_gpio.h"

#include <array>

#include "chip_port.h"
#include "zarn_hal_interrupt.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"

namespace {

struct ExtiLine {
    GpioExtiCallback callback;
    void* context;
    bool enabled;
};

// Indexed by pin number alone, so equal pin numbers on different ports share one entry. A null
// callback marks a free line.
std::array<ExtiLine, 16> exti_lines;

// The port pointer holds a small number, not an address to read through: 1 becomes port A, 2
// becomes port B.
chip::GpioPort port_of(const GpioPin* gpio) {
    return chip::GpioPort(reinterpret_cast<uintptr_t>(gpio->port) - 1);
}

// Turns the one-bit mask into a pin number: 0x0020 gives 5. Clearing the lowest set bit must leave
// zero, so a mask with no bit or several bits fails the check.
uint8_t number_of(const GpioPin* gpio) {
    zarn_check(gpio->pin && !(gpio->pin & (gpio->pin - 1)));
    return uint8_t(__builtin_ctz(gpio->pin));
}

// Taking the flags clears them before the callbacks run, so an edge that arrives during a callback
// is flagged anew. Flags of disabled lines are taken too, so such an edge is dropped and not
// delivered on a later enable.
void exti_dispatch(uint16_t lines) {
    const uint16_t pending = chip::port().exti_take_pending(lines);
    for(uint8_t n = 0; n < 16; n++) {
        if(!(pending & (1u << n))) continue;
        const ExtiLine& line = exti_lines[n];
        if(line.callback && line.enabled) line.callback(line.context);
    }
}

// A vector takes no arguments, so the mask of lines it serves is built into each instance.
template <uint16_t lines>
void exti_vector() {
    exti_dispatch(lines);
}

uint8_t exti_irq(uint8_t number) {
    if(number <= 4) return uint8_t(chip::Irq::Exti0) + number;
    if(number <= 9) return uint8_t(chip::Irq::Exti9_5);
    return uint8_t(chip::Irq::Exti15_10);
}

// Runs inside the caller's critical section, which keeps the test and set of the flag in one
// piece.
void exti_vectors_install() {
    static bool installed;
    if(installed) return;
    installed = true;
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti0), exti_vector<0x0001>);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti1), exti_vector<0x0002>);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti2), exti_vector<0x0004>);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti3), exti_vector<0x0008>);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti4), exti_vector<0x0010>);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti9_5), exti_vector<0x03E0>);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::Exti15_10), exti_vector<0xFC00>);
}

} // namespace

void zarn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    zarn_hal_gpio_init_ex(gpio, mode, pull, speed, 0);
}

// Interrupt and event modes keep the line an input and differ from plain input only in the edge
// they select. Choosing an edge enables no interrupt here; that happens when a callback is added.
void zarn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, uint8_t alt_fn) {
    (void)speed;
    (void)alt_fn;
    zarn_check(gpio);
    if(pull > GpioPullDown) zarn_crash("Incorrect GpioPull");

    chip::GpioLineMode line_mode = chip::GpioLineMode::Input;
    chip::GpioEdge edge = chip::GpioEdge::None;
    switch(mode) {
    case GpioModeOutputPushPull: line_mode = chip::GpioLineMode::Output; break;
    case GpioModeOutputOpenDrain: line_mode = chip::GpioLineMode::OpenDrain; break;
    case GpioModeAltFunctionPushPull:
    case GpioModeAltFunctionOpenDrain: line_mode = chip::GpioLineMode::Alternate; break;
    case GpioModeAnalog: line_mode = chip::GpioLineMode::Analog; break;
    case GpioModeInterruptRise:
    case GpioModeEventRise: edge = chip::GpioEdge::Rise; break;
    case GpioModeInterruptFall:
    case GpioModeEventFall: edge = chip::GpioEdge::Fall; break;
    case GpioModeInterruptRiseFall:
    case GpioModeEventRiseFall: edge = chip::GpioEdge::Both; break;
    case GpioModeInput: break;
    }
    const chip::GpioLinePull line_pull = pull == GpioPullUp   ? chip::GpioLinePull::Up :
                                         pull == GpioPullDown ? chip::GpioLinePull::Down :
                                                                chip::GpioLinePull::None;
    chip::port().gpio_configure(port_of(gpio), number_of(gpio), line_mode, line_pull, edge);
}

void zarn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    zarn_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void zarn_hal_gpio_write(const GpioPin* gpio, bool state) {
    chip::port().gpio_write(port_of(gpio), number_of(gpio), state);
}

bool zarn_hal_gpio_read(const GpioPin* gpio) {
    return chip::port().gpio_read(port_of(gpio), number_of(gpio));
}

GpioMode zarn_hal_gpio_get_mode(const GpioPin* gpio) {
    zarn_check(gpio);
    switch(chip::port().gpio_mode(port_of(gpio), number_of(gpio))) {
    case chip::GpioLineMode::Input: return GpioModeInput;
    case chip::GpioLineMode::Output: return GpioModeOutputPushPull;
    case chip::GpioLineMode::OpenDrain: return GpioModeOutputOpenDrain;
    case chip::GpioLineMode::Alternate: return GpioModeAltFunctionPushPull;
    case chip::GpioLineMode::Analog: break;
    }
    return GpioModeAnalog;
}

void zarn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    zarn_check(gpio && cb);
    const uint8_t number = number_of(gpio);
    ZarnCriticalInfo critical = zarn_critical_enter();
    exti_vectors_install();
    // One callback per line number: with pin 3 of one port registered, pin 3 of another fails here
    // until the first is removed.
    zarn_check(exti_lines[number].callback == nullptr);
    exti_lines[number] = {cb, ctx, true};
    zarn_critical_exit(critical);
    // Enabled only after the entry is complete, so the first interrupt already finds its callback.
    chip::port().irq_enable(chip::Irq(exti_irq(number)), true);
}

void zarn_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    exti_lines[number_of(gpio)].enabled = true;
    zarn_critical_exit(critical);
}

void zarn_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    exti_lines[number_of(gpio)].enabled = false;
    zarn_critical_exit(critical);
}

// Clearing the whole entry frees the line number for a new callback. The pin's edge setting and
// the interrupt enable are left as they were.
void zarn_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    ZarnCriticalInfo critical = zarn_critical_enter();
    exti_lines[number_of(gpio)] = {};
    zarn_critical_exit(critical);
}
