// The board's SPI buses, presets and device handles.
#pragma once

#include "zarn_hal_spi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZarnHalSpiPreset zarn_hal_spi_preset_2edge_low_8m;
extern const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_8m;
extern const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_4m;
extern const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_16m;
extern const ZarnHalSpiPreset zarn_hal_spi_preset_1edge_low_2m;

// Display and SD card bus, and the header bus.
extern ZarnHalSpiBus zarn_hal_spi_bus_d;
extern ZarnHalSpiBus zarn_hal_spi_bus_r;

extern ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_display;
extern ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_sd_fast;
extern ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_sd_slow;
extern ZarnHalSpiBusHandle zarn_hal_spi_bus_handle_external;

// Display bus and handle: early, before the kernel runs.
void zarn_hal_spi_config_init_early(void);
void zarn_hal_spi_config_deinit_early(void);
// SD handles, the header bus and DMA.
void zarn_hal_spi_config_init(void);
void zarn_hal_spi_dma_init(void);

#ifdef __cplusplus
}
#endif
