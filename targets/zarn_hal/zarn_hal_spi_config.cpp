// SPI buses of the board: bus events own the bus mutex; handle events drive chip-select and apply
// the handle's preset.
#include "zarn_hal_spi_config.h"

#include "chip_port.h"
#include "zarn_hal_spi.h"
#include "zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"

// Binds the board's two SPI buses to their mutexes, controllers and pins. The functions in
// zarn_hal_spi.cpp reach this code through callbacks: bus events create, take, give back and free
// the bus mutex, and handle events drive the chip select. The display and both SD handles share
// one bus, so they wait for each other, while the header bus has its own mutex. The early step
// must come first, because it creates the mutex that the SD handles lock.
#define TAG "ZarnHalSpiConfig"

const ZarnHalSpiPreset zarn_hal_spi_preset_2edge_low_8m = {2, 8000000};
const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_8m = {1, 8000000};
const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_4m = {1, 4000000};
const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_16m = {1, 16000000};
const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_2m = {1, 2000000};

namespace {

ZarnMutex* bus_d_mutex;
ZarnMutex* bus_r_mutex;

// Shared by both buses; the mutex comes as a pointer to a pointer so that Init can store a new one
// and Deinit can clear it. Lock waits without limit, and a failed take or return stops at the
// check.
void bus_event(ZarnHalSpiBus* bus, ZarnHalSpiBusEvent event, ZarnMutex** mutex) {
    switch(event) {
    case ZarnHalSpiBusEventInit:
        *mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
        break;
    case ZarnHalSpiBusEventDeinit:
        zarn_mutex_free(*mutex);
        *mutex = nullptr;
        break;
    case ZarnHalSpiBusEventLock:
        zarn_check(zarn_mutex_acquire(*mutex, ZarnWaitForever) == ZarnStatusOk);
        break;
    case ZarnHalSpiBusEventUnlock:
        zarn_check(zarn_mutex_release(*mutex) == ZarnStatusOk);
        break;
    case ZarnHalSpiBusEventActivate:
    case ZarnHalSpiBusEventDeactivate:
        break;
    }
    (void)bus;
}

void bus_d_event(ZarnHalSpiBus* bus, ZarnHalSpiBusEvent event) {
    bus_event(bus, event, &bus_d_mutex);
}

void bus_r_event(ZarnHalSpiBus* bus, ZarnHalSpiBusEvent event) {
    bus_event(bus, event, &bus_r_mutex);
}

void handle_event(ZarnHalSpiBusHandle* handle, ZarnHalSpiBusHandleEvent event) {
    switch(event) {
    case ZarnHalSpiBusHandleEventInit:
        // The level is set high before the pin becomes an output, so the device isn't selected for
        // a moment during setup.
        zarn_hal_gpio_write(handle->cs, true);
        zarn_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh);
        break;
    case ZarnHalSpiBusHandleEventDeinit:
        zarn_hal_gpio_write(handle->cs, true);
        break;
    case ZarnHalSpiBusHandleEventActivate:
        zarn_hal_gpio_write(handle->cs, false);
        break;
    case ZarnHalSpiBusHandleEventDeactivate:
        zarn_hal_gpio_write(handle->cs, true);
        break;
    }
}

// Header pins are analog while the external handle is not active.
void external_handle_event(ZarnHalSpiBusHandle* handle, ZarnHalSpiBusHandleEvent event) {
    // The clock and data pins are routed before handle_event pulls chip select low, and return to
    // analog only after it is high again, so the device isn't selected while its lines are
    // undriven. Chip select itself stays a driven output.
    if(event == ZarnHalSpiBusHandleEventActivate) {
        zarn_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        zarn_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        zarn_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
    }
    handle_event(handle, event);
    if(event == ZarnHalSpiBusHandleEventDeactivate || event == ZarnHalSpiBusHandleEventDeinit) {
        zarn_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
        zarn_hal_gpio_init_simple(handle->miso, GpioModeAnalog);
        zarn_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
    }
}

} // namespace

ZarnHalSpiBus zarn_hal_spi_bus_d = {uint8_t(chip::SpiController::Spi2), bus_d_event, nullptr};
ZarnHalSpiBus zarn_hal_spi_bus_r = {uint8_t(chip::SpiController::Spi1), bus_r_event, nullptr};

ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_display = {
    &zarn_hal_spi_bus_d, handle_event, &gpio_spi_d_miso, &gpio_spi_d_mosi, &gpio_spi_d_sck, &gpio_display_cs};
// Same bus, pins and callback as the slow handle, but a separate object: a transfer must use the
// very handle that was acquired, or the current_handle check fails.
ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_sd_fast = {
    &zarn_hal_spi_bus_d, handle_event, &gpio_spi_d_miso, &gpio_spi_d_mosi, &gpio_spi_d_sck, &gpio_sdcard_cs};
ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_sd_slow = {
    &zarn_hal_spi_bus_d, handle_event, &gpio_spi_d_miso, &gpio_spi_d_mosi, &gpio_spi_d_sck, &gpio_sdcard_cs};
ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_external = {
    &zarn_hal_spi_bus_r, external_handle_event, &gpio_ext_pa6, &gpio_ext_pa7, &gpio_ext_pa5, &gpio_ext_pa4};

void zarn_hal_spi_config_init_early(void) {
    zarn_hal_spi_bus_init(&zarn_hal_spi_bus_d);
    zarn_hal_spi_bus_handle_init(&zarn_hal_spi_bus_handle_display);
}

void zarn_hal_spi_config_deinit_early(void) {
    zarn_hal_spi_bus_handle_deinit(&zarn_hal_spi_bus_handle_display);
    zarn_hal_spi_bus_deinit(&zarn_hal_spi_bus_d);
}

void zarn_hal_spi_config_init(void) {
    // Only the handles are set up for the SD card; initialising zarn_hal_spi_bus_d again here
    // would replace the mutex the display already uses.
    zarn_hal_spi_bus_handle_init(&zarn_hal_spi_bus_handle_sd_fast);
    zarn_hal_spi_bus_handle_init(&zarn_hal_spi_bus_handle_sd_slow);
    zarn_hal_spi_bus_init(&zarn_hal_spi_bus_r);
    zarn_hal_spi_bus_handle_init(&zarn_hal_spi_bus_handle_external);
    ZARN_LOG_I(TAG, "Init OK");
}
