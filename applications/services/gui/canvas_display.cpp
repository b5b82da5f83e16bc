// Display glue: the controller's transport on the display SPI handle, D/C and reset pins, and the
// panel variant's contrast and regulation ratio.
#include "canvas_display.h"

#include "targets/zarn_hal/zarn_hal_gpio.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_spi.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

namespace {

// Binds the display controller library to the board: one function hands out a table of callbacks
// that move bytes over the SPI handle and drive two pins, the other supplies the controller
// settings. Sending relies on the bus being held, so begin must come before send and end after it.
// The base contrast has one source, panel_settings, shared by the configuration and later contrast
// changes.
constexpr uint32_t kTransmitTimeoutMs = 10000;

struct PanelSettings {
    uint8_t contrast;
    uint8_t regulation_ratio;
};

PanelSettings panel_settings() {
    if(zarn_hal_version_get_hw_display() == ZarnHalVersionDisplayMgg) return {28, 6};
    return {32, 5};
}

void transport_begin(void*) {
    zarn_hal_spi_acquire(&zarn_hal_spi_bus_handle_display);
}

void transport_end(void*) {
    zarn_hal_spi_release(&zarn_hal_spi_bus_handle_display);
}

void transport_set_data_mode(void*, bool data) {
    zarn_hal_gpio_write(&gpio_display_di, data);
}

void transport_send(void*, const uint8_t* bytes, size_t size) {
    if(size == 0) return;
    // A failed or timed-out transfer stops here in zarn_check, as the callback returns nothing and
    // cannot report it.
    zarn_check(zarn_hal_spi_bus_tx(&zarn_hal_spi_bus_handle_display, bytes, size, kTransmitTimeoutMs));
}

void transport_set_reset(void*, bool level) {
    zarn_hal_gpio_write(&gpio_display_rst_n, level);
}

void transport_delay_ms(void*, uint32_t milliseconds) {
    zarn_delay_ms(milliseconds);
}

const GfxDisplayTransport kTransport = {
    .begin = transport_begin,
    .end = transport_end,
    .set_data_mode = transport_set_data_mode,
    .send = transport_send,
    .set_reset = transport_set_reset,
    .delay_ms = transport_delay_ms,
    .context = nullptr,
};

} // namespace

const GfxDisplayTransport* canvas_display_transport(void) {
    return &kTransport;
}

GfxDisplayConfig canvas_display_config(void) {
    const PanelSettings settings = panel_settings();
    return GfxDisplayConfig{
        .bias = 0,
        .regulation_ratio = settings.regulation_ratio,
        .contrast = settings.contrast,
    };
}

// The offset is added to the panel's base, not to the last value set, so repeated calls don't
// accumulate: base 32 with offset -4 gives 28 each time.
void u8x8_d_st756x_set_contrast(GfxDisplay* display, int8_t offset) {
    zarn_check(display);
    gfx_display_set_contrast(display, uint8_t(offset + panel_settings().contrast));
}
