// bq27220 fuel gauge chip model.
#include "bq27220_model.h"

#include <cstdio>
#include <utility>
#include <fstream>

namespace sim {

namespace {

// Emulates the gauge by answering register reads from the battery model and data memory, and by
// turning register writes into commands. A word written low byte first to 0x00 or 0x3E takes
// effect when its high byte arrives. To change data memory, the host unseals the chip, enters
// configuration update, selects an address, fills the window, then writes checksum and length.
// Public and register methods take mutex_, which is not recursive, so the private helpers rely on
// their caller holding it.
enum Subcommand : uint16_t {
    ControlStatus = 0x0000,
    DeviceNumber = 0x0001,
    FirmwareVersion = 0x0002,
    HardwareVersion = 0x0003,
    Seal = 0x0030,
    Reset = 0x0041,
    EnterCfgUpdate = 0x0090,
    ExitCfgUpdateReinit = 0x0091,
    ExitCfgUpdate = 0x0092,
};

constexpr uint16_t kFullChargeCapacity = 0x929D;
constexpr uint16_t kDesignCapacity = 0x929F;
// The gauge takes this long to complete its initialisation after a reset.
constexpr uint64_t kResetTimeUs = 25000;
// SYSDWN below this battery voltage.
constexpr int32_t kSystemDownMv = 3150;

std::string hex_address(uint16_t address) {
    char text[8];
    snprintf(text, sizeof(text), "0x%04X", unsigned(address));
    return text;
}

} // namespace

Bq27220Model::Bq27220Model(BatteryModel& battery, std::string store, ModelClock clock)
    : battery_(battery), store_(std::move(store)), clock_(std::move(clock)) {
    if(store_.empty()) return;
    std::ifstream in(store_, std::ios::binary);
    // Loads into a separate buffer, so a missing or short file leaves data_memory_ at its zeros
    // instead of half filled.
    std::array<uint8_t, kDataMemorySize> stored{};
    if(in.read(reinterpret_cast<char*>(stored.data()), stored.size()) && in.gcount() == std::streamsize(stored.size())) {
        data_memory_ = stored;
    }
}

void Bq27220Model::set_keys(const Keys& keys) {
    std::lock_guard lock(mutex_);
    keys_ = keys;
}

Bq27220Model::Security Bq27220Model::security() {
    std::lock_guard lock(mutex_);
    return security_;
}

void Bq27220Model::set_security(Security security) {
    std::lock_guard lock(mutex_);
    security_ = security;
}

void Bq27220Model::set_device_number(uint16_t number) {
    std::lock_guard lock(mutex_);
    device_number_ = number;
}

void Bq27220Model::set_battery_id(uint8_t id) {
    std::lock_guard lock(mutex_);
    battery_id_ = id;
}

void Bq27220Model::set_corrupt_block_writes(bool corrupt) {
    std::lock_guard lock(mutex_);
    corrupt_ = corrupt;
}

std::vector<uint8_t> Bq27220Model::data_memory(uint16_t address, size_t size) {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> bytes;
    for(size_t i = 0; i < size; i++) {
        // The subtraction is unsigned: an address below 0x9000 wraps to a huge offset, so the
        // single comparison below rejects both ends of the range. Bytes outside read as 0.
        const size_t offset = size_t(address) + i - kDataMemoryStart;
        bytes.push_back(offset < kDataMemorySize ? data_memory_[offset] : 0);
    }
    return bytes;
}

void Bq27220Model::set_data_memory(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    for(size_t i = 0; i < bytes.size(); i++) {
        const size_t offset = size_t(address) + i - kDataMemoryStart;
        if(offset < kDataMemorySize) data_memory_[offset] = bytes[i];
    }
}

void Bq27220Model::erase_data_memory() {
    std::lock_guard lock(mutex_);
    data_memory_.fill(0);
}

std::vector<std::string> Bq27220Model::take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void Bq27220Model::event(const std::string& text) {
    events_.push_back(text);
}

// Data memory is big-endian, unlike the registers: bytes 0x0B, 0xB8 give 0x0BB8, which is 3000.
uint16_t Bq27220Model::dm_word(uint16_t address) {
    const size_t offset = size_t(address) - kDataMemoryStart;
    if(offset + 1 >= kDataMemorySize) return 0;
    return uint16_t(data_memory_[offset] << 8 | data_memory_[offset + 1]);
}

uint16_t Bq27220Model::operation_status() {
    const bool init_complete = clock_() >= init_complete_at_;
    // The seal state sits in bits 1 and 2, so the enum values matter: Sealed (3) with
    // initialisation complete reads 0x26.
    return uint16_t(uint16_t(security_) << 1 | (init_complete ? 1 << 5 : 0) | (cfg_update_ ? 1 << 10 : 0));
}

uint16_t Bq27220Model::battery_status() {
    const BatteryState state = battery_.state();
    constexpr uint16_t kDischarging = 1 << 0, kSystemDown = 1 << 1, kPresent = 1 << 3, kFull = 1 << 9;
    // Zero current counts as discharging, so a full battery at rest reads 0x0209: discharging,
    // present and full.
    return uint16_t((state.current_ma <= 0 ? kDischarging : 0) | (state.voltage_mv < kSystemDownMv ? kSystemDown : 0) |
                    kPresent | (state.charge >= 100 ? kFull : 0));
}

uint16_t Bq27220Model::control_status() {
    return uint16_t((battery_id_ & 0x7) << 4);
}

uint16_t Bq27220Model::standard_command(uint8_t command) {
    const BatteryState state = battery_.state();
    switch(command) {
    case 0x06:
        // Tenths of a kelvin: 25 °C gives 250 + 2731 = 2981.
        return uint16_t(state.temperature_c * 10 + 2731);
    case 0x08:
        return uint16_t(state.voltage_mv);
    case 0x0A:
        return battery_status();
    case 0x0C:
        // Discharge current is negative and goes out as two's complement: -100 mA reads 0xFF9C.
        return uint16_t(int16_t(state.current_ma));
    case 0x10:
        // Remaining capacity is derived from the charge percentage: 3000 at 50 % gives 1500. The
        // product is formed in 32 bits because it would not fit in 16.
        return uint16_t(uint32_t(dm_word(kFullChargeCapacity)) * uint32_t(state.charge) / 100);
    case 0x12:
        return dm_word(kFullChargeCapacity);
    case 0x2C:
        return uint16_t(state.charge);
    case 0x2E:
        return uint16_t(state.health);
    case 0x3A:
        return operation_status();
    case 0x3C:
        return dm_word(kDesignCapacity);
    default:
        return 0;
    }
}

uint8_t Bq27220Model::read_register(uint8_t reg) {
    std::lock_guard lock(mutex_);
    if(reg <= 0x01) return uint8_t(control_status() >> (8 * reg));
    if(reg < 0x3E) {
        // Words start at even registers, so an odd one fetches the same word and returns its high
        // byte: 0x09 is the upper half of 0x08.
        const uint16_t word = standard_command(uint8_t(reg & ~1));
        return uint8_t(reg & 1 ? word >> 8 : word & 0xFF);
    }
    if(reg <= 0x3F) return mac_command_[reg - 0x3E];
    if(reg <= 0x5F) return mac_data_[reg - 0x40];
    // The checksum covers the two address bytes and the full 32-byte window. It matches the length
    // at 0x61, which reads 36: 32 data bytes plus address, checksum and length.
    if(reg == 0x60) {
        uint8_t sum = uint8_t(mac_command_[0] + mac_command_[1]);
        for(uint8_t byte : mac_data_) sum = uint8_t(sum + byte);
        return uint8_t(0xFF - sum);
    }
    if(reg == 0x61) return uint8_t(mac_data_.size() + 4);
    return 0;
}

void Bq27220Model::write_register(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    if(reg <= 0x01) {
        control_[reg] = value;
        if(reg == 0x01) execute(uint16_t(control_[0] | control_[1] << 8));
    } else if(reg == 0x3E || reg == 0x3F) {
        mac_command_[reg - 0x3E] = value;
        if(reg == 0x3F) select_mac(uint16_t(mac_command_[0] | mac_command_[1] << 8));
    } else if(reg >= 0x40 && reg <= 0x5F) {
        mac_data_[reg - 0x40] = value;
    } else if(reg == 0x60) {
        mac_sum_ = value;
    } else if(reg == 0x61) {
        // Writing the length triggers the commit, so the data and the checksum at 0x60 must
        // already be in place.
        commit_block(value);
    }
}

void Bq27220Model::answer(uint16_t word) {
    mac_data_.fill(0);
    mac_data_[0] = uint8_t(word & 0xFF);
    mac_data_[1] = uint8_t(word >> 8);
}

bool Bq27220Model::accept_key(uint16_t word) {
    // The stage is cleared before any check, so the two key words must come back to back; another
    // subcommand between them breaks the pair. A wrong second word can still count as a new first
    // word below.
    const int stage = std::exchange(key_stage_, 0);
    if(stage == 1 && security_ == Security::Sealed && word == keys_.unseal[1]) {
        security_ = Security::Unsealed;
        event("unseal");
        return true;
    }
    if(stage == 2 && security_ == Security::Unsealed && word == keys_.full_access[1]) {
        security_ = Security::FullAccess;
        event("full-access");
        return true;
    }
    if(security_ == Security::Sealed && word == keys_.unseal[0]) {
        key_stage_ = 1;
        return true;
    }
    if(security_ == Security::Unsealed && word == keys_.full_access[0]) {
        key_stage_ = 2;
        return true;
    }
    return false;
}

void Bq27220Model::execute(uint16_t subcommand) {
    // Leaves data-memory mode, so that a later length write cannot commit a block to an address
    // selected earlier.
    mac_is_data_memory_ = false;
    // Keys are tried before subcommands, so a word that matches the expected key is consumed here.
    if(accept_key(subcommand)) return;
    const bool sealed = security_ == Security::Sealed;
    switch(subcommand) {
    case ControlStatus:
        answer(control_status());
        break;
    case DeviceNumber:
        answer(device_number_);
        break;
    case FirmwareVersion:
        answer(0x0102);
        break;
    case HardwareVersion:
        answer(0x00A0);
        break;
    case Seal:
        if(!sealed) event("seal");
        security_ = Security::Sealed;
        break;
    case Reset:
        if(sealed) break;
        // A reset leaves configuration update without saving. Data memory and the seal state stay
        // as they are.
        cfg_update_ = false;
        init_complete_at_ = clock_() + kResetTimeUs;
        event("reset");
        break;
    case EnterCfgUpdate:
        if(sealed) break;
        cfg_update_ = true;
        event("enter-cfg");
        break;
    case ExitCfgUpdateReinit:
    case ExitCfgUpdate:
        if(!cfg_update_) break;
        cfg_update_ = false;
        event("exit-cfg");
        // The only place that writes the store: accepted blocks live in memory until configuration
        // update is left.
        save();
        break;
    default:
        answer(0);
        break;
    }
}

// A data-memory address selects a 32-byte block (readable unless sealed); anything else is a
// subcommand.
void Bq27220Model::select_mac(uint16_t word) {
    if(word < kDataMemoryStart || word >= kDataMemoryStart + kDataMemorySize) {
        execute(word);
        return;
    }
    mac_is_data_memory_ = true;
    // Cleared before the seal check, so a sealed chip shows zeros rather than the previous answer.
    // Bytes past the end of data memory also stay 0.
    mac_data_.fill(0);
    if(security_ == Security::Sealed) return;
    for(size_t i = 0; i < mac_data_.size(); i++) {
        const size_t offset = size_t(word) + i - kDataMemoryStart;
        if(offset < kDataMemorySize) mac_data_[i] = data_memory_[offset];
    }
}

// The length written after the checksum ends a block write: address, data, checksum and length.
void Bq27220Model::commit_block(uint8_t length) {
    if(!mac_is_data_memory_) return;
    const uint16_t address = uint16_t(mac_command_[0] | mac_command_[1] << 8);
    // The length includes four bytes besides the data: 6 means two data bytes. Below 5 there is no
    // data, and size 0 is rejected.
    const size_t size = length >= 5 ? size_t(length - 4) : 0;
    std::array<uint8_t, 32> data = mac_data_;
    if(corrupt_) data[0] ^= 0x01;
    uint8_t sum = uint8_t(mac_command_[0] + mac_command_[1]);
    for(size_t i = 0; i < size && i < data.size(); i++) sum = uint8_t(sum + data[i]);
    // Example: 0x0B, 0xB8 to address 0x929F sum to 0xF4 in the low byte, so the checksum must be
    // 0x0B. The size limits also keep the copy below inside both arrays.
    const bool valid = size > 0 && size <= data.size() && uint8_t(0xFF - sum) == mac_sum_ &&
                       size_t(address) + size <= kDataMemoryStart + kDataMemorySize;
    if(!valid || !cfg_update_ || security_ == Security::Sealed) {
        event("reject " + hex_address(address));
        return;
    }
    for(size_t i = 0; i < size; i++) data_memory_[address - kDataMemoryStart + i] = data[i];
    event("write " + hex_address(address));
}

// Writes the whole image, because the constructor accepts only a file that fills it.
void Bq27220Model::save() {
    if(store_.empty()) return;
    std::ofstream out(store_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data_memory_.data()), data_memory_.size());
}

} // namespace sim
