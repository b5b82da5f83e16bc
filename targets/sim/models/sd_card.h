// microSD card in SPI mode over a disk image: commands, data tokens, busy, card detect, power,
// standard and high capacity, and injected faults.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

enum class SdCardKind : uint8_t {
    SdscV1, // version 1: CMD8 is illegal; byte addresses
    Sdsc,   // version 2 standard capacity, at most 2 GiB; byte addresses
    Sdhc,   // high capacity; block addresses
};

// What the CID register reports.
struct SdCardIdentity {
    uint8_t manufacturer_id = 0x4B;
    char oem_id[3] = "KV";
    char product_name[6] = "KRVSD";
    uint8_t revision = 0x10; // major in the high nibble, minor in the low one
    uint32_t serial = 0x1A2B3C4D;
    uint8_t month = 6;
    uint16_t year = 2024;
};

struct SdCardConfig {
    SdCardKind kind = SdCardKind::Sdhc;
    SdCardIdentity identity;
    unsigned init_polls = 3;     // ACMD41 answers "idle" this many times before initialisation ends
    unsigned response_delay = 1; // 0xFF bytes before a command's first answer byte (1..8)
    unsigned read_delay = 2;     // 0xFF bytes before a data start token
    unsigned busy_bytes = 4;     // 0x00 bytes of busy after a written block or a stop
};

// One command as the card saw it, with the first byte of its answer.
struct SdCommandRecord {
    uint8_t command;
    bool app;
    uint32_t argument;
    uint8_t r1;
};

class SdCard {
public:
    explicit SdCard(SdCardConfig config = {});
    ~SdCard();
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    // Opens the image read-write. The capacity is its size as the CSD can express it (whole
    // 512 KiB units on SDHC; on SDSC the largest size of its C_SIZE fields that fits).
    bool attach(const std::string& path, std::string* error = nullptr);
    // Creates a sparse image of `bytes` bytes (replacing any file there).
    static bool create_image(const std::string& path, uint64_t bytes);

    // The SPI side: one full-duplex byte, the chip-select line (asserted = low) and the supply.
    uint8_t exchange(uint8_t mosi);
    // Bytes clocked one after another under one lock (mosi null clocks 0xFF).
    void exchange_block(const uint8_t* mosi, uint8_t* miso, size_t size);
    void set_chip_select(bool asserted);
    void set_power(bool on);

    // The slot: card detect reads low while a card is in. Removal drops any transfer at once.
    void insert();
    void remove();
    bool present() const;
    bool detect_level() const { return !present(); }

    // Faults: no answer at all (MISO stays 0xFF); the next data block is refused (0x0D); the
    // card is pulled out as the nth block transfer from now starts (0 = never).
    void set_unresponsive(bool unresponsive);
    void reject_next_write();
    void remove_at_block(uint32_t n);
    // True once after a transfer pulled the card out, so the slot can open its detect switch.
    bool take_pulled_out();

    uint64_t capacity() const;
    bool high_capacity() const { return config_.kind == SdCardKind::Sdhc; }
    // Commands seen since the last call (the most recent 4096).
    std::vector<SdCommandRecord> take_command_log();
    uint64_t blocks_read() const;
    uint64_t blocks_written() const;

private:
    enum class State : uint8_t { Off, SdMode, Idle, Ready };
    enum class Transfer : uint8_t { None, ReadMulti, WriteSingle, WriteMulti, WriteData };

    bool alive() const { return present_ && powered_; }
    void power_up();
    void drop();
    void receive(uint8_t byte);
    void command(uint8_t index, uint32_t argument, uint8_t crc);
    uint8_t r1() const { return state_ == State::Idle ? 0x01 : 0x00; }
    uint32_t blocks() const { return uint32_t(capacity_ / 512); }
    void respond(std::initializer_list<uint8_t> bytes);
    uint8_t exchange_locked(uint8_t mosi);
    void respond_block(const uint8_t* data, size_t size);
    bool block_starts();
    bool block_address(uint32_t argument, uint32_t* block, uint8_t* error) const;
    void read_block_queue(uint32_t block);
    void write_block_finish();
    std::vector<uint8_t> csd() const;
    std::vector<uint8_t> cid() const;
    void log(uint8_t index, bool app, uint32_t argument, uint8_t r1);

    mutable std::mutex mutex_;
    SdCardConfig config_;
    int fd_ = -1;
    uint64_t capacity_ = 0;
    unsigned read_bl_len_ = 9;
    uint32_t c_size_ = 0;
    unsigned c_size_mult_ = 0;

    bool present_ = true;
    bool pulled_out_ = false;
    bool powered_ = true;
    bool selected_ = false;
    bool unresponsive_ = false;
    bool reject_write_ = false;
    uint32_t remove_countdown_ = 0;

    State state_ = State::Off;
    Transfer transfer_ = Transfer::None;
    unsigned clocks_idle_ = 0; // bytes clocked with the card deselected since power-up
    bool app_next_ = false;
    bool cmd8_seen_ = false;
    bool crc_on_ = false;
    unsigned init_polls_ = 0;
    uint8_t status_ = 0; // second byte of R2, cleared when read
    uint8_t cmd_[6] = {};
    unsigned cmd_len_ = 0;
    uint32_t block_ = 0;
    bool write_multi_ = false;
    std::vector<uint8_t> data_;
    std::deque<uint8_t> out_;
    unsigned busy_ = 0;

    std::deque<SdCommandRecord> log_;
    uint64_t blocks_read_ = 0;
    uint64_t blocks_written_ = 0;
};

// Checksums of the SD bus: CRC7 of commands and registers, CRC16 of data blocks.
uint8_t sd_crc7(const uint8_t* data, size_t size);
uint16_t sd_crc16(const uint8_t* data, size_t size);

} // namespace sim
