// I2C buses of the board: bus events own the bus mutex; the header handle connects its pins to the
// controller only while it is active.
#include "zarn_hal_i2c_config.h"

#include "chip_port_i2c.h"
#include "zarn_hal_i2c.h"
#include "zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"

// Two bus objects and two handles tie each controller index to the callbacks below. Both bus
// callbacks pass their events to one shared handler, which creates, takes, gives back and frees
// the mutex of that bus. The power bus puts its pins on the controller at init and keeps them
// there until deinit, while the external bus leaves its pins to its handle. A bus has to see its
// init event before its first lock, since its mutex pointer is null until then.
#define TAG "ZarnHalI2c"

namespace {

// Alternate function that routes a pin to the I2C1 / I2C3 controller.
constexpr uint8_t kI2cAltFunction = 4;

ZarnMutex* power_mutex;
ZarnMutex* external_mutex;

// Takes the address of the mutex pointer because init and deinit replace the pointer itself; this
// lets one body serve both buses.
void bus_event(ZarnHalI2cBusEvent event, ZarnMutex** mutex) {
    switch(event) {
    case ZarnHalI2cBusEventInit:
        *mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
        break;
    case ZarnHalI2cBusEventDeinit:
        zarn_mutex_free(*mutex);
        *mutex = nullptr;
        break;
    case ZarnHalI2cBusEventLock:
        // The wait has no time-out, so any other status stops the system instead of letting a
        // caller go on without owning the bus.
        zarn_check(zarn_mutex_acquire(*mutex, ZarnWaitForever) == ZarnStatusOk);
        break;
    case ZarnHalI2cBusEventUnlock:
        zarn_check(zarn_mutex_release(*mutex) == ZarnStatusOk);
        break;
    case ZarnHalI2cBusEventActivate:
    case ZarnHalI2cBusEventDeactivate:
        break;
    }
}

void power_bus_event(ZarnHalI2cBus* bus, ZarnHalI2cBusEvent event) {
    if(event == ZarnHalI2cBusEventInit) {
        // Open drain without the internal pull: a device only ever pulls an I2C line low, so the
        // high level has to come from pull-ups outside the pin.
        zarn_hal_gpio_init_ex(
            &gpio_i2c_power_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kI2cAltFunction);
        zarn_hal_gpio_init_ex(
            &gpio_i2c_power_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kI2cAltFunction);
    }
    bus_event(event, &power_mutex);
    // The pins go back to analog after the mutex is gone, the reverse of the order at init.
    if(event == ZarnHalI2cBusEventDeinit) {
        zarn_hal_gpio_init_simple(&gpio_i2c_power_scl, GpioModeAnalog);
        zarn_hal_gpio_init_simple(&gpio_i2c_power_sda, GpioModeAnalog);
    }
    (void)bus;
}

void external_bus_event(ZarnHalI2cBus* bus, ZarnHalI2cBusEvent event) {
    bus_event(event, &external_mutex);
    (void)bus;
}

// The power devices need nothing set up per transfer.
void power_handle_event(ZarnHalI2cBusHandle* handle, ZarnHalI2cBusHandleEvent event) {
    (void)handle;
    (void)event;
}

// Header pins are analog while the external handle is not active.
void external_handle_event(ZarnHalI2cBusHandle* handle, ZarnHalI2cBusHandleEvent event) {
    if(event == ZarnHalI2cBusHandleEventActivate) {
        zarn_hal_gpio_init_ex(&gpio_ext_pc0, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kI2cAltFunction);
        zarn_hal_gpio_init_ex(&gpio_ext_pc1, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kI2cAltFunction);
    } else {
        // Deactivate is the only other handle event, so this branch undoes exactly what activation
        // set up.
        zarn_hal_gpio_init_simple(&gpio_ext_pc0, GpioModeAnalog);
        zarn_hal_gpio_init_simple(&gpio_ext_pc1, GpioModeAnalog);
    }
    (void)handle;
}

} // namespace

ZarnHalI2cBus zarn_hal_i2c_bus_power = {uint8_t(chip::I2cController::I2c1), nullptr, power_bus_event};
ZarnHalI2cBus zarn_hal_i2c_bus_external = {uint8_t(chip::I2cController::I2c3), nullptr, external_bus_event};

ZarnHalI2cBusHandle zarn_hal_i2c_handle_power = {&zarn_hal_i2c_bus_power, power_handle_event};
ZarnHalI2cBusHandle zarn_hal_i2c_handle_external = {&zarn_hal_i2c_bus_external, external_handle_event};

void zarn_hal_i2c_init_early(void) {
    zarn_hal_i2c_bus_init(&zarn_hal_i2c_bus_power);
}

void zarn_hal_i2c_deinit_early(void) {
    zarn_hal_i2c_bus_deinit(&zarn_hal_i2c_bus_power);
}

void zarn_hal_i2c_init(void) {
    zarn_hal_i2c_bus_init(&zarn_hal_i2c_bus_external);
    ZARN_LOG_I(TAG, "Init OK");
}
