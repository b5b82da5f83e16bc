// bq27220 fuel gauge: standard commands, control subcommands with the access keys, and the data
// memory programming sequence (register map in README.md).
#include "bq27220.h"

#include <cinttypes>
#include <cstring>

#include "bq27220_keys.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

#define TAG "Gauge"

namespace {

constexpr uint8_t kAddress = 0xAA;
constexpr uint32_t kTimeout = 50;

enum Command : uint8_t {
    CommandControl = 0x00,
    CommandTemperature = 0x06,
    CommandVoltage = 0x08,
    CommandBatteryStatus = 0x0A,
    CommandCurrent = 0x0C,
    CommandRemainingCapacity = 0x10,
    CommandFullChargeCapacity = 0x12,
    CommandStateOfCharge = 0x2C,
    CommandStateOfHealth = 0x2E,
    CommandOperationStatus = 0x3A,
    CommandDesignCapacity = 0x3C,
    CommandMacSubcommand = 0x3E,
    CommandMacData = 0x40,
    CommandMacDataSum = 0x60,
};

enum Subcommand : uint16_t {
    SubcommandControlStatus = 0x0000,
    SubcommandDeviceNumber = 0x0001,
    SubcommandSeal = 0x0030,
    SubcommandReset = 0x0041,
    SubcommandEnterCfgUpdate = 0x0090,
    SubcommandExitCfgUpdateReinit = 0x0091,
};

constexpr uint16_t kDeviceNumber = 0x0220;
// CONTROL_STATUS: the active battery profile.
constexpr unsigned kBattIdShift = 4;
constexpr uint16_t kBattIdMask = 0x7;

constexpr uint32_t kAnswerDelayUs = 1000;
constexpr uint32_t kKeyDelayUs = 5000;
constexpr uint32_t kBlockWriteDelayUs = 250;
constexpr uint32_t kChecksumDelayMs = 10;
constexpr uint32_t kPollIntervalMs = 10;
constexpr uint32_t kResetTimeoutMs = 2000;
constexpr uint32_t kCfgUpdateTimeoutMs = 2000;

bool read_word(ZarnHalI2cBusHandle* handle, uint8_t command, uint16_t* word) {
    zarn_check(word);
    uint8_t bytes[2];
    if(!zarn_hal_i2c_read_mem(handle, kAddress, command, bytes, sizeof(bytes), kTimeout)) return false;
    *word = uint16_t(bytes[0] | bytes[1] << 8);
    return true;
}

bool control(ZarnHalI2cBusHandle* handle, uint16_t subcommand) {
    const uint8_t bytes[] = {uint8_t(subcommand & 0xFF), uint8_t(subcommand >> 8)};
    return zarn_hal_i2c_write_mem(handle, kAddress, CommandControl, bytes, sizeof(bytes), kTimeout);
}

bool send_keys(ZarnHalI2cBusHandle* handle, uint16_t first, uint16_t second) {
    const bool sent = control(handle, first) && control(handle, second);
    zarn_delay_us(kKeyDelayUs);
    return sent;
}

unsigned security_of(uint16_t operation_status) {
    return (operation_status & BQ27220_OPERATION_STATUS_SEC_MASK) >> BQ27220_OPERATION_STATUS_SEC_SHIFT;
}

// Polls the operation status until the bits of `mask` equal `bits`; `status` holds the last reading.
bool wait_operation_status(
    ZarnHalI2cBusHandle* handle, uint16_t mask, uint16_t bits, uint32_t timeout_ms, uint16_t* status) {
    for(uint32_t waited = 0; waited < timeout_ms; waited += kPollIntervalMs) {
        zarn_delay_ms(kPollIntervalMs);
        if(bq27220_get_operation_status(handle, status) && (*status & mask) == bits) return true;
    }
    return false;
}

bool unseal(ZarnHalI2cBusHandle* handle) {
    uint16_t status;
    if(!bq27220_get_operation_status(handle, &status)) {
        ZARN_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(security_of(status) == Bq27220SecuritySealed) {
        send_keys(handle, BQ27220_UNSEAL_KEY_1, BQ27220_UNSEAL_KEY_2);
        if(!bq27220_get_operation_status(handle, &status)) {
            ZARN_LOG_E(TAG, "Status query failed");
            return false;
        }
    }
    const unsigned security = security_of(status);
    if(security != Bq27220SecurityUnsealed && security != Bq27220SecurityFullAccess) {
        ZARN_LOG_E(TAG, "Unseal failed %u", security);
        return false;
    }
    return true;
}

bool full_access(ZarnHalI2cBusHandle* handle) {
    uint16_t status;
    if(!bq27220_get_operation_status(handle, &status)) {
        ZARN_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(security_of(status) == Bq27220SecurityFullAccess) return true;
    if(security_of(status) != Bq27220SecurityUnsealed) {
        ZARN_LOG_E(TAG, "Not in unsealed state");
        return false;
    }
    send_keys(handle, BQ27220_FULL_ACCESS_KEY_1, BQ27220_FULL_ACCESS_KEY_2);
    if(!bq27220_get_operation_status(handle, &status)) {
        ZARN_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(security_of(status) != Bq27220SecurityFullAccess) {
        ZARN_LOG_E(TAG, "Full access failed %u", security_of(status));
        return false;
    }
    return true;
}

bool seal(ZarnHalI2cBusHandle* handle) {
    uint16_t status;
    const bool sent = control(handle, SubcommandSeal);
    zarn_delay_us(kAnswerDelayUs);
    if(!sent || !bq27220_get_operation_status(handle, &status) ||
       security_of(status) != Bq27220SecuritySealed) {
        ZARN_LOG_E(TAG, "Seal failed");
        return false;
    }
    return true;
}

bool reset(ZarnHalI2cBusHandle* handle) {
    if(!control(handle, SubcommandReset)) {
        ZARN_LOG_E(TAG, "Failed to reset device");
        return false;
    }
    uint16_t status;
    if(!wait_operation_status(handle, BQ27220_OPERATION_STATUS_INITCOMP, BQ27220_OPERATION_STATUS_INITCOMP,
           kResetTimeoutMs, &status)) {
        ZARN_LOG_E(TAG, "INITCOMP timeout after reset");
        return false;
    }
    return true;
}

bool enter_cfg_update(ZarnHalI2cBusHandle* handle) {
    if(!control(handle, SubcommandEnterCfgUpdate)) {
        ZARN_LOG_E(TAG, "ENTER_CFG_UPDATE command failed");
        return false;
    }
    uint16_t status = 0;
    if(!wait_operation_status(handle, BQ27220_OPERATION_STATUS_CFGUPDATE, BQ27220_OPERATION_STATUS_CFGUPDATE,
           kCfgUpdateTimeoutMs, &status)) {
        ZARN_LOG_E(TAG, "Enter CFGUPDATE mode failed, CFG %u, SEC %u",
            unsigned((status & BQ27220_OPERATION_STATUS_CFGUPDATE) != 0), security_of(status));
        return false;
    }
    return true;
}

bool exit_cfg_update(ZarnHalI2cBusHandle* handle) {
    uint16_t status;
    if(!control(handle, SubcommandExitCfgUpdateReinit) ||
       !wait_operation_status(handle, BQ27220_OPERATION_STATUS_CFGUPDATE, 0, kCfgUpdateTimeoutMs, &status)) {
        ZARN_LOG_E(TAG, "Exit CFGUPDATE mode failed");
        return false;
    }
    return true;
}

size_t entry_size(const Bq27220DMData& entry) {
    switch(Bq27220DMType(entry.type)) {
    case Bq27220DMTypeU8:
    case Bq27220DMTypeI8:
    case Bq27220DMTypePtr8:
        return 1;
    case Bq27220DMTypeU16:
    case Bq27220DMTypeI16:
    case Bq27220DMTypePtr16:
        return 2;
    case Bq27220DMTypeU32:
    case Bq27220DMTypeI32:
    case Bq27220DMTypeF32:
    case Bq27220DMTypePtr32:
        return 4;
    case Bq27220DMTypeEnd:
    case Bq27220DMTypeWait:
        break;
    }
    return 0;
}

// The entry's value as the gauge stores it, right-aligned in 32 bits.
uint32_t entry_value(const Bq27220DMData& entry) {
    switch(Bq27220DMType(entry.type)) {
    case Bq27220DMTypeU8:
        return entry.value.u8;
    case Bq27220DMTypeI8:
        return uint8_t(entry.value.i8);
    case Bq27220DMTypeU16:
        return entry.value.u16;
    case Bq27220DMTypeI16:
        return uint16_t(entry.value.i16);
    case Bq27220DMTypeU32:
        return entry.value.u32;
    case Bq27220DMTypeI32:
        return uint32_t(entry.value.i32);
    case Bq27220DMTypeF32: {
        uint32_t bits;
        memcpy(&bits, &entry.value.f32, sizeof(bits));
        return bits;
    }
    case Bq27220DMTypePtr8:
        return *static_cast<const uint8_t*>(entry.value.ptr);
    case Bq27220DMTypePtr16:
        return *static_cast<const uint16_t*>(entry.value.ptr);
    case Bq27220DMTypePtr32:
        return *static_cast<const uint32_t*>(entry.value.ptr);
    case Bq27220DMTypeEnd:
    case Bq27220DMTypeWait:
        break;
    }
    return 0;
}

bool select_data_memory(ZarnHalI2cBusHandle* handle, uint16_t address) {
    const uint8_t bytes[] = {uint8_t(address & 0xFF), uint8_t(address >> 8)};
    return zarn_hal_i2c_write_mem(handle, kAddress, CommandMacSubcommand, bytes, sizeof(bytes), kTimeout);
}

// True when the gauge holds the entry's value; a failed read counts as a difference.
bool compare_entry(ZarnHalI2cBusHandle* handle, const Bq27220DMData& entry) {
    const size_t size = entry_size(entry);
    uint8_t bytes[4] = {};
    bool read = select_data_memory(handle, entry.address);
    zarn_delay_us(kAnswerDelayUs);
    read = read && zarn_hal_i2c_read_mem(handle, kAddress, CommandMacData, bytes, size, kTimeout);
    uint32_t actual = 0;
    for(size_t i = 0; i < size; i++) actual = actual << 8 | bytes[i];
    const uint32_t expected = entry_value(entry);
    if(read && actual == expected) return true;
    ZARN_LOG_W(TAG, "Data at 0x%04x(%zu): 0x%08" PRIx32 "!=0x%08" PRIx32, unsigned(entry.address), size, expected, actual);
    return false;
}

bool compare_all(ZarnHalI2cBusHandle* handle, const Bq27220DMData* config) {
    bool equal = true;
    for(const Bq27220DMData* entry = config; entry->type != Bq27220DMTypeEnd; entry++) {
        if(entry->type != Bq27220DMTypeWait) equal = compare_entry(handle, *entry) && equal;
    }
    return equal;
}

bool write_entry(ZarnHalI2cBusHandle* handle, const Bq27220DMData& entry) {
    const size_t size = entry_size(entry);
    const uint32_t value = entry_value(entry);
    uint8_t block[2 + 4] = {uint8_t(entry.address & 0xFF), uint8_t(entry.address >> 8)};
    for(size_t i = 0; i < size; i++) block[2 + i] = uint8_t(value >> (8 * (size - 1 - i)));
    bool ok = zarn_hal_i2c_write_mem(handle, kAddress, CommandMacSubcommand, block, 2 + size, kTimeout);
    zarn_delay_us(kBlockWriteDelayUs);
    uint8_t sum = 0;
    for(size_t i = 0; i < 2 + size; i++) sum = uint8_t(sum + block[i]);
    const uint8_t trailer[] = {uint8_t(0xFF - sum), uint8_t(size + 4)};
    ok = ok && zarn_hal_i2c_write_mem(handle, kAddress, CommandMacDataSum, trailer, sizeof(trailer), kTimeout);
    zarn_delay_ms(kChecksumDelayMs);
    return ok;
}

void write_all(ZarnHalI2cBusHandle* handle, const Bq27220DMData* config) {
    for(const Bq27220DMData* entry = config; entry->type != Bq27220DMTypeEnd; entry++) {
        if(entry->type == Bq27220DMTypeWait) {
            zarn_delay_us(entry->value.u32);
        } else {
            // A write the gauge missed shows up in the comparison that follows.
            write_entry(handle, *entry);
        }
    }
}

bool reprogram(ZarnHalI2cBusHandle* handle, const Bq27220DMData* config) {
    ZARN_LOG_W(TAG, "Resetting device");
    if(!reset(handle) || !full_access(handle)) return false;
    ZARN_LOG_W(TAG, "Updating data memory");
    if(!enter_cfg_update(handle)) return false;
    write_all(handle, config);
    if(!exit_cfg_update(handle)) return false;
    if(!compare_all(handle, config)) {
        ZARN_LOG_E(TAG, "Data memory update failed");
        return false;
    }
    return seal(handle);
}

} // namespace

bool bq27220_init(ZarnHalI2cBusHandle* handle, const Bq27220DMData* config) {
    zarn_check(config);
    uint16_t device_number;
    const bool asked = control(handle, SubcommandDeviceNumber);
    zarn_delay_us(kAnswerDelayUs);
    if(!asked || !read_word(handle, CommandMacData, &device_number)) {
        ZARN_LOG_E(TAG, "ID: Device is not responding");
        return false;
    }
    if(device_number != kDeviceNumber) {
        ZARN_LOG_E(TAG, "Invalid Device Number %04x != 0x0220", unsigned(device_number));
        return false;
    }
    if(!unseal(handle)) return false;

    bool reset_needed = false;
    uint16_t operation_status;
    if(!bq27220_get_operation_status(handle, &operation_status)) {
        ZARN_LOG_E(TAG, "Failed to get operation status");
        return false;
    }
    if(!(operation_status & BQ27220_OPERATION_STATUS_INITCOMP) ||
       (operation_status & BQ27220_OPERATION_STATUS_CFGUPDATE)) {
        ZARN_LOG_W(TAG, "Incorrect state, reset needed");
        reset_needed = true;
    }
    uint16_t control_status;
    if(!control(handle, SubcommandControlStatus) || !read_word(handle, CommandControl, &control_status)) {
        ZARN_LOG_E(TAG, "Failed to get control status");
        return false;
    }
    if((control_status >> kBattIdShift) & kBattIdMask) {
        ZARN_LOG_W(TAG, "Incorrect profile, reset needed");
        reset_needed = true;
    }
    if(!reset_needed) {
        if(compare_all(handle, config)) return seal(handle);
        ZARN_LOG_W(TAG, "Incorrect configuration data, reset needed");
    }
    return reprogram(handle, config);
}

bool bq27220_get_battery_status(ZarnHalI2cBusHandle* handle, uint16_t* status) {
    return read_word(handle, CommandBatteryStatus, status);
}

bool bq27220_get_operation_status(ZarnHalI2cBusHandle* handle, uint16_t* status) {
    return read_word(handle, CommandOperationStatus, status);
}

bool bq27220_get_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts) {
    return read_word(handle, CommandVoltage, millivolts);
}

bool bq27220_get_current(ZarnHalI2cBusHandle* handle, int16_t* milliamperes) {
    zarn_check(milliamperes);
    uint16_t word;
    if(!read_word(handle, CommandCurrent, &word)) return false;
    *milliamperes = int16_t(word);
    return true;
}

bool bq27220_get_temperature(ZarnHalI2cBusHandle* handle, uint16_t* decikelvin) {
    return read_word(handle, CommandTemperature, decikelvin);
}

bool bq27220_get_remaining_capacity(ZarnHalI2cBusHandle* handle, uint16_t* capacity) {
    return read_word(handle, CommandRemainingCapacity, capacity);
}

bool bq27220_get_full_charge_capacity(ZarnHalI2cBusHandle* handle, uint16_t* capacity) {
    return read_word(handle, CommandFullChargeCapacity, capacity);
}

bool bq27220_get_design_capacity(ZarnHalI2cBusHandle* handle, uint16_t* capacity) {
    return read_word(handle, CommandDesignCapacity, capacity);
}

bool bq27220_get_state_of_charge(ZarnHalI2cBusHandle* handle, uint16_t* percent) {
    return read_word(handle, CommandStateOfCharge, percent);
}

bool bq27220_get_state_of_health(ZarnHalI2cBusHandle* handle, uint16_t* percent) {
    return read_word(handle, CommandStateOfHealth, percent);
}
