// Device identity read from the OTP record at start; names and the BLE address derive from it.
#include "zarn_hal_version.h"

#include <cstdio>
#include <cstring>

#include "chip_port.h"
#include "zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

// Reads the factory record from OTP once, in zarn_hal_version_init(), and keeps the result in the
// static `version`, which the getters then serve without touching OTP again. The record's layout
// is recognised first, the matching struct is read, and its fields are copied over; the name then
// goes through zarn_hal_version_set_name(), which also builds the device name. The Bluetooth
// address comes from the chip's unique id and not from the record. Before init the stored fields
// are zero and the names empty.
#define TAG "ZarnHalVersion"

namespace {

constexpr uint16_t kOtpMagic = 0xBABE;
constexpr uint8_t kBleAdvTypeCompleteLocalName = 0x09;

// RAM copy of the identity. Zero in colour, region or display means unknown, which is what remains
// when a record lacks the field.
struct ZarnHalVersion {
    uint32_t timestamp;
    uint8_t board_version;
    uint8_t board_target;
    uint8_t board_body;
    uint8_t board_connect;
    uint8_t board_color;
    uint8_t board_region;
    uint8_t board_display;
    char name[ZARN_HAL_VERSION_ARRAY_NAME_LENGTH];
    // The first byte is the advertising type and the readable name starts at index 1; both device
    // name getters point into this one buffer.
    char device_name[ZARN_HAL_BT_ADV_NAME_LENGTH];
    uint8_t ble_mac[6];
};

#pragma pack(push, 1)
// This layout has no magic: its first byte is already the board version, which
// zarn_hal_version_get_otp_version() relies on.
struct OtpV0 {
    uint8_t board_version, board_target, board_body, board_connect;
    uint32_t header_timestamp;
    char name[8];
};
struct OtpV1 {
    uint16_t header_magic;
    uint8_t header_version, header_reserved;
    uint32_t header_timestamp;
    uint8_t board_version, board_target, board_body, board_connect, board_color, board_region;
    uint16_t board_reserved;
    char name[8];
};
// 32 bytes in all. Colour, region and name lie in the second 16 bytes, so they can be missing
// while the board fields in the first 16 are present.
struct OtpV2 {
    uint16_t header_magic;
    uint8_t header_version, header_reserved;
    uint32_t header_timestamp;
    uint8_t board_version, board_target, board_body, board_connect, board_display;
    uint8_t board_reserved2_0;
    uint16_t board_reserved2_1;
    uint8_t board_color, board_region;
    uint16_t board_reserved3_0;
    uint32_t board_reserved3_1;
    char name[8];
};
#pragma pack(pop)

ZarnHalVersion version;
uint8_t uid_bytes[8];

// Copies raw bytes from OTP offset 0 over the struct, so Record must be packed and match the
// stored layout exactly.
template <typename Record>
Record read_otp() {
    Record record;
    chip::port().otp_read(0, &record, sizeof(record));
    return record;
}

// Takes id bytes 0 to 2 and 4 to 6, leaving out 3 and 7. An id stored as 11 22 33 44 55 66 77 88
// gives the address 11 22 33 55 66 77.
void set_ble_mac() {
    const uint64_t uid = chip::port().uid();
    memcpy(uid_bytes, &uid, sizeof(uid_bytes));
    for(int i = 0; i < 3; i++) {
        version.ble_mac[i] = uid_bytes[i];
        version.ble_mac[3 + i] = uid_bytes[4 + i];
    }
}

} // namespace

// Rewrites both names in place, so pointers handed out earlier see the new text. A null name
// leaves the plain device name without a trailing space.
void zarn_hal_version_set_name(const char* name) {
    if(name) {
        // strncpy adds no terminator when the name has 8 characters or more, hence the explicit
        // one on the next line.
        strncpy(version.name, name, ZARN_HAL_VERSION_NAME_LENGTH);
        version.name[ZARN_HAL_VERSION_NAME_LENGTH] = '\0';
        snprintf(version.device_name, sizeof(version.device_name), "xKorvex %s", version.name);
    } else {
        version.name[0] = '\0';
        snprintf(version.device_name, sizeof(version.device_name), "xKorvex");
    }
    // The "x" in both formats only reserves this byte; without the overwrite it would be sent as
    // the advertising type.
    version.device_name[0] = kBleAdvTypeCompleteLocalName;
}

ZarnHalVersionOtpVersion zarn_hal_version_get_otp_version(void) {
    uint8_t head[8];
    chip::port().otp_read(0, head, sizeof(head));
    uint64_t first;
    memcpy(&first, head, sizeof(first));
    if(first == 0x00000000FFFFFFFFULL) return ZarnHalVersionOtpVersionEmpty;
    // The magic is stored low byte first: BE BA in OTP gives 0xBE | 0xBA << 8 = 0xBABE.
    const uint16_t magic = head[0] | (head[1] << 8);
    if(magic == kOtpMagic) {
        if(head[2] == 1 || head[2] == 2) return ZarnHalVersionOtpVersion(head[2]);
        return ZarnHalVersionOtpVersionUnknown;
    }
    // Without the magic the first byte is taken as the board version of the oldest layout: 10
    // still counts as version 0, 11 as unknown.
    return head[0] <= 10 ? ZarnHalVersionOtpVersion0 : ZarnHalVersionOtpVersionUnknown;
}

namespace {

// The fields every record layout has, and its name.
template <typename Record>
void take_board(const Record& otp, char (&name)[ZARN_HAL_VERSION_ARRAY_NAME_LENGTH]) {
    version.timestamp = otp.header_timestamp;
    version.board_version = otp.board_version;
    version.board_target = otp.board_target;
    version.board_body = otp.board_body;
    version.board_connect = otp.board_connect;
    // Copies 8 bytes into an array of 9. The last byte keeps the caller's zero and terminates a
    // name of full length.
    memcpy(name, otp.name, sizeof(otp.name));
}

} // namespace

void zarn_hal_version_init(void) {
    // Clears what an earlier call left, since the branches below set only the fields their record
    // has.
    version = {};
    char name[ZARN_HAL_VERSION_ARRAY_NAME_LENGTH] = {};
    switch(zarn_hal_version_get_otp_version()) {
    // Without a usable record the board fields stay zero and the name empty; start-up carries on.
    case ZarnHalVersionOtpVersionEmpty:
    case ZarnHalVersionOtpVersionUnknown:
        break;
    case ZarnHalVersionOtpVersion0:
        take_board(read_otp<OtpV0>(), name);
        break;
    case ZarnHalVersionOtpVersion1: {
        const OtpV1 otp = read_otp<OtpV1>();
        take_board(otp, name);
        version.board_color = otp.board_color;
        version.board_region = otp.board_region;
        break;
    }
    case ZarnHalVersionOtpVersion2: {
        const OtpV2 otp = read_otp<OtpV2>();
        take_board(otp, name);
        version.board_display = otp.board_display;
        // A colour byte of 0xFF means the second half of the record was never programmed.
        if(otp.board_color != 0xFF) {
            version.board_color = otp.board_color;
            version.board_region = otp.board_region;
        } else {
            // The name sits in the same unprogrammed half, so its bytes must not be taken for
            // text.
            name[0] = '\0';
        }
        break;
    }
    default:
        zarn_crash(NULL);
    }
    // An empty name is passed as null to get the nameless form of the device name.
    zarn_hal_version_set_name(name[0] ? name : nullptr);
    // Has to come after `version` is cleared, because the address is stored there too.
    set_ble_mac();
    // The register receives the address of the firmware version structure, not a version number.
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterVersion,
        uint32_t(reinterpret_cast<uintptr_t>(zarn_hal_version_get_firmware_version())));
    ZARN_LOG_I(TAG, "Init OK");
}

// Target 0 is accepted as well, which is also the value left when no record was recognised.
bool zarn_hal_version_do_i_belong_here(void) {
    return version.board_target == 18 || version.board_target == 0;
}

const char* zarn_hal_version_get_model_name(void) { return "Korvex Lite"; }
const char* zarn_hal_version_get_model_code(void) { return "KL.1"; }
const char* zarn_hal_version_get_fcc_id(void) { return "Pending"; }
const char* zarn_hal_version_get_ic_id(void) { return "Pending"; }
const char* zarn_hal_version_get_mic_id(void) { return "Pending"; }
const char* zarn_hal_version_get_srrc_id(void) { return "Pending"; }
const char* zarn_hal_version_get_ncc_id(void) { return "Pending"; }

uint8_t zarn_hal_version_get_hw_version(void) { return version.board_version; }
uint8_t zarn_hal_version_get_hw_target(void) { return version.board_target; }
uint8_t zarn_hal_version_get_hw_body(void) { return version.board_body; }
// The raw record byte is cast unchecked, so callers may see values that have no enumerator.
ZarnHalVersionColor zarn_hal_version_get_hw_color(void) { return ZarnHalVersionColor(version.board_color); }
uint8_t zarn_hal_version_get_hw_connect(void) { return version.board_connect; }
ZarnHalVersionRegion zarn_hal_version_get_hw_region(void) { return ZarnHalVersionRegion(version.board_region); }
ZarnHalVersionDisplay zarn_hal_version_get_hw_display(void) { return ZarnHalVersionDisplay(version.board_display); }
uint32_t zarn_hal_version_get_hw_timestamp(void) { return version.timestamp; }

const char* zarn_hal_version_get_hw_region_name(void) {
    static constexpr const char* kNames[] = {"R00", "R01", "R02", "R03", "R04"};
    // The table covers regions 0 to 4; the comparison keeps larger bytes, such as 0xFF, from
    // indexing past its end.
    return version.board_region <= 4 ? kNames[version.board_region] : "R??";
}

const char* zarn_hal_version_get_name_ptr(void) {
    return version.name[0] ? version.name : nullptr;
}

const char* zarn_hal_version_get_device_name_ptr(void) {
    return version.device_name + 1;
}

const char* zarn_hal_version_get_ble_local_device_name_ptr(void) {
    return version.device_name;
}

const uint8_t* zarn_hal_version_get_ble_mac(void) {
    return version.ble_mac;
}

const Version* zarn_hal_version_get_firmware_version(void) {
    return version_get();
}

size_t zarn_hal_version_uid_size(void) {
    return sizeof(uid_bytes);
}

// Filled by zarn_hal_version_init(); all zero until then.
const uint8_t* zarn_hal_version_uid(void) {
    return uid_bytes;
}
