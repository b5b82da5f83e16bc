// bq27220 fuel gauge chip model: standard commands read from the battery model, control
// subcommands, the seal states with their access keys, and the data memory behind the MAC window
// with checksums, writable only in configuration update mode. The data memory survives a restart
// in a file, as the chip's own flash does. Map in lib/drivers/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "battery_model.h"
#include "i2c_bus.h"
#include "model_clock.h"

namespace sim {

class Bq27220Model final : public RegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x55;
    static constexpr uint16_t kDataMemoryStart = 0x9000;
    static constexpr size_t kDataMemorySize = 0x1000;

    enum class Security : uint8_t { FullAccess = 1, Unsealed = 2, Sealed = 3 };

    // The chip family's factory keys unless a test sets others.
    struct Keys {
        uint16_t unseal[2] = {0x0414, 0x3672};
        uint16_t full_access[2] = {0xFFFF, 0xFFFF};
    };

    // `store` (may be empty) keeps the data memory across runs.
    Bq27220Model(BatteryModel& battery, std::string store, ModelClock clock = host_clock_us);

    void set_keys(const Keys& keys);
    Security security();
    void set_security(Security security);
    // What DEVICE_NUMBER answers (0x0220 for this chip).
    void set_device_number(uint16_t number);
    // The battery profile CONTROL_STATUS reports (0 = the programmed one).
    void set_battery_id(uint8_t id);
    // Flips a bit of every data block on its way in, so that its checksum no longer matches.
    void set_corrupt_block_writes(bool corrupt);

    // Data memory bytes, as stored (values big-endian).
    std::vector<uint8_t> data_memory(uint16_t address, size_t size);
    void set_data_memory(uint16_t address, const std::vector<uint8_t>& bytes);
    void erase_data_memory();
    // What the chip was told to do since the last call, in order: "unseal", "full-access", "seal",
    // "reset", "enter-cfg", "exit-cfg", "write 0x929D", "reject 0x929D" (bad checksum or not writable).
    std::vector<std::string> take_events();

protected:
    uint8_t read_register(uint8_t reg) override;
    void write_register(uint8_t reg, uint8_t value) override;

private:
    uint16_t standard_command(uint8_t command);
    uint16_t operation_status();
    uint16_t battery_status();
    uint16_t control_status();
    uint16_t dm_word(uint16_t address);
    void execute(uint16_t subcommand);
    bool accept_key(uint16_t word);
    void select_mac(uint16_t word);
    void commit_block(uint8_t length);
    void answer(uint16_t word);
    void event(const std::string& text);
    void save();

    BatteryModel& battery_;
    std::string store_;
    ModelClock clock_;
    std::mutex mutex_;
    Keys keys_;
    Security security_ = Security::Sealed;
    int key_stage_ = 0; // 1: first unseal word seen, 2: first full-access word seen
    uint16_t device_number_ = 0x0220;
    uint8_t battery_id_ = 0;
    bool corrupt_ = false;
    bool cfg_update_ = false;
    uint64_t init_complete_at_ = 0; // INITCOMP reads set from this time on
    std::array<uint8_t, 2> control_{};
    std::array<uint8_t, 2> mac_command_{};
    std::array<uint8_t, 32> mac_data_{};
    uint8_t mac_sum_ = 0;
    bool mac_is_data_memory_ = false;
    std::array<uint8_t, kDataMemorySize> data_memory_{};
    std::vector<std::string> events_;
};

} // namespace sim
