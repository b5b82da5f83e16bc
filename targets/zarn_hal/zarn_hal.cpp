// Hardware layer start-up in the order the board needs it.
#include "zarn_hal.h"

#include "chip_port.h"
#include "zarn_hal_serial_control.h"
#include "zarn_hal_resources.h"
#include "zarn_hal_spi.h"
#include "zarn_hal_bt.h"
#include "zarn_hal_usb.h"
#include "zarn_hal_i2c.h"
#include "zarn_hal_light.h"
#include "zarn_hal_speaker.h"
#include "zarn_hal_vibro.h"
#include "zarn/core/log.h"

#define TAG "ZarnHal"

void zarn_hal_init_early(void) {
    // The log goes out by polling on the USART until the serial layer runs.
    zarn_hal_serial_control_set_logging_config(ZarnHalSerialIdUsart, 230400);
    zarn_hal_resources_init_early();
    zarn_hal_spi_config_init_early();
    zarn_hal_i2c_init_early();
    zarn_hal_light_init();
    zarn_hal_rtc_init_early();
    zarn_hal_version_init();
}

void zarn_hal_deinit_early(void) {
    zarn_hal_i2c_deinit_early();
    zarn_hal_spi_config_deinit_early();
}

void zarn_hal_init(void) {
    zarn_hal_serial_control_init();
    zarn_hal_rtc_init();
    zarn_hal_interrupt_init();
    zarn_hal_resources_init();
    zarn_hal_spi_config_init();
    zarn_hal_spi_dma_init();
    zarn_hal_speaker_init();
    zarn_hal_i2c_init();
    zarn_hal_power_init();
    zarn_hal_memory_init();
    zarn_hal_usb_init();
    zarn_hal_vibro_init();
    zarn_hal_bt_init();
}

void zarn_hal_switch(void* address) {
    // On this chip address 0 is only ever the system memory (the DFU loader) or main RAM holding a
    // staged update program; the board performs the jump.
    (void)address;
    chip::port().jump_to_system_loader();
    __builtin_unreachable();
}
