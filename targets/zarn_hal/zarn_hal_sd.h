// microSD card in SPI mode: presence, initialisation, block transfers, status and identity.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes a card and declares the calls that work on it; zarn_hal_sd_presence_init comes before
// zarn_hal_sd_is_present, and zarn_hal_sd_init before a transfer.
typedef struct {
    uint64_t capacity;
    uint32_t block_size;
    // Capacity in units of 512 bytes, even when block_size is larger.
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    uint8_t manufacturer_id;
    // Two characters and a terminating zero; product_name likewise holds five and a zero.
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} ZarnHalSdInfo;

void zarn_hal_sd_presence_init(void);
bool zarn_hal_sd_is_present(void);
uint8_t zarn_hal_sd_max_mount_retry_count(void);
ZARN_WARN_UNUSED ZarnStatus zarn_hal_sd_init(bool power_reset);
ZARN_WARN_UNUSED ZarnStatus zarn_hal_sd_read_blocks(uint32_t* buff, uint32_t sector, uint32_t count);
ZARN_WARN_UNUSED ZarnStatus zarn_hal_sd_write_blocks(const uint32_t* buff, uint32_t sector, uint32_t count);
ZARN_WARN_UNUSED ZarnStatus zarn_hal_sd_get_card_state(void);
ZARN_WARN_UNUSED ZarnStatus zarn_hal_sd_info(ZarnHalSdInfo* info);

#ifdef __cplusplus
}
#endif
