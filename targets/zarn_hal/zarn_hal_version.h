// Device identity: the factory OTP record, the names and Bluetooth address derived from it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/toolbox/version.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gives C and C++ code read access to the device identity. zarn_hal_version_init() must run first,
// since the board, name, address and id getters return what it stored;
// zarn_hal_version_get_otp_version() reads OTP itself and does not depend on it. Returned name,
// address and id pointers refer to static storage, so callers never free them, and
// zarn_hal_version_set_name() changes the name texts in place. The two highest record versions are
// not stored numbers but results for a record that is empty or not recognised.
typedef enum {
    ZarnHalVersionOtpVersion0 = 0x00,
    ZarnHalVersionOtpVersion1 = 0x01,
    ZarnHalVersionOtpVersion2 = 0x02,
    ZarnHalVersionOtpVersionEmpty = 0xFFFFFFFE,
    ZarnHalVersionOtpVersionUnknown = 0xFFFFFFFF,
} ZarnHalVersionOtpVersion;

// Comes from record versions 1 and 2; version 0 has no colour byte and reports unknown.
typedef enum {
    ZarnHalVersionColorUnknown = 0x00,
    ZarnHalVersionColorBlack = 0x01,
    ZarnHalVersionColorWhite = 0x02,
    ZarnHalVersionColorTransparent = 0x03,
} ZarnHalVersionColor;

typedef enum {
    ZarnHalVersionRegionUnknown = 0x00,
    ZarnHalVersionRegionEuRu = 0x01,
    ZarnHalVersionRegionUsCaAu = 0x02,
    ZarnHalVersionRegionJp = 0x03,
    ZarnHalVersionRegionWorld = 0x04,
} ZarnHalVersionRegion;

// Only record version 2 carries a display type; the others report unknown.
typedef enum {
    ZarnHalVersionDisplayUnknown = 0x00,
    ZarnHalVersionDisplayErc = 0x01,
    ZarnHalVersionDisplayMgg = 0x02,
} ZarnHalVersionDisplay;

// Characters without the terminator. The longest device name is the type byte, "Korvex " and 8
// characters, 16 in all, which fits the 21 bytes of the advertising buffer.
#define ZARN_HAL_VERSION_NAME_LENGTH 8
#define ZARN_HAL_VERSION_ARRAY_NAME_LENGTH (ZARN_HAL_VERSION_NAME_LENGTH + 1)
#define ZARN_HAL_VERSION_DEVICE_NAME_LENGTH 20
#define ZARN_HAL_BT_ADV_NAME_LENGTH (ZARN_HAL_VERSION_DEVICE_NAME_LENGTH + 1)

void zarn_hal_version_init(void);

// True for the board targets this firmware accepts, 18 and 0.
bool zarn_hal_version_do_i_belong_here(void);
const char* zarn_hal_version_get_model_name(void);
const char* zarn_hal_version_get_model_code(void);
const char* zarn_hal_version_get_fcc_id(void);
const char* zarn_hal_version_get_ic_id(void);
const char* zarn_hal_version_get_mic_id(void);
const char* zarn_hal_version_get_srrc_id(void);
const char* zarn_hal_version_get_ncc_id(void);

ZarnHalVersionOtpVersion zarn_hal_version_get_otp_version(void);
uint8_t zarn_hal_version_get_hw_version(void);
uint8_t zarn_hal_version_get_hw_target(void);
uint8_t zarn_hal_version_get_hw_body(void);
ZarnHalVersionColor zarn_hal_version_get_hw_color(void);
uint8_t zarn_hal_version_get_hw_connect(void);
ZarnHalVersionRegion zarn_hal_version_get_hw_region(void);
const char* zarn_hal_version_get_hw_region_name(void);
ZarnHalVersionDisplay zarn_hal_version_get_hw_display(void);
uint32_t zarn_hal_version_get_hw_timestamp(void);

// The programmed name, or NULL when there is none.
const char* zarn_hal_version_get_name_ptr(void);
// "Korvex" and the name.
const char* zarn_hal_version_get_device_name_ptr(void);
// The device name preceded by the advertising type byte of a complete local name.
const char* zarn_hal_version_get_ble_local_device_name_ptr(void);
// Six bytes, derived from the chip's unique id.
const uint8_t* zarn_hal_version_get_ble_mac(void);
// Keeps at most 8 characters; NULL removes the name.
void zarn_hal_version_set_name(const char* name);

const Version* zarn_hal_version_get_firmware_version(void);
size_t zarn_hal_version_uid_size(void);
// Points to zarn_hal_version_uid_size() bytes.
const uint8_t* zarn_hal_version_uid(void);

#ifdef __cplusplus
}
#endif
