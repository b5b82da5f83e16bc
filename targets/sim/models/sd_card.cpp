// microSD card in SPI mode over a disk image: commands, data tokens, busy, card detect, power,
// standard and high capacity, and injected faults.
#include "sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace sim {
namespace {

// Each exchanged byte takes the card's next output byte from a queue before the incoming one is
// processed, so an answer can begin no sooner than the following exchange. Incoming bytes build
// either a six-byte command frame, which is decoded and answered into the queue, or a data block,
// which is checked and written to the image. The current transfer, the queue and the busy counter
// tie these paths together under one mutex, which the public calls take and the internal steps
// expect to be held. A host must send the wake-up clocks and then initialise the card before it
// can read or write blocks.
constexpr size_t kBlock = 512;
constexpr uint8_t kTokenStart = 0xFE;
constexpr uint8_t kTokenMultiWrite = 0xFC;
constexpr uint8_t kTokenStop = 0xFD;
constexpr uint8_t kR1Idle = 0x01;
constexpr uint8_t kR1Illegal = 0x04;
constexpr uint8_t kR1CrcError = 0x08;
constexpr uint8_t kR1AddressError = 0x20;
constexpr uint8_t kR1ParameterError = 0x40;
constexpr uint8_t kDataAccepted = 0x05;
constexpr uint8_t kDataCrcError = 0x0B;
constexpr uint8_t kDataWriteError = 0x0D;
constexpr uint8_t kErrorTokenError = 0x01;
constexpr uint8_t kErrorTokenOutOfRange = 0x08;
constexpr uint8_t kStatusError = 0x04;
constexpr uint8_t kStatusOutOfRange = 0x80;
constexpr uint32_t kOcrVoltages = 0x00FF8000; // 2.7-3.6 V
constexpr uint32_t kOcrPowerUpDone = 0x80000000;
constexpr uint32_t kOcrCcs = 0x40000000;
constexpr uint32_t kHcs = 0x40000000;
// 74 clocks with the card deselected before it takes its first command.
constexpr unsigned kWakeBytes = 10;
constexpr size_t kLogLimit = 4096;
constexpr uint64_t kSdhcUnit = 512 * 1024;
constexpr uint64_t kSdscMax = 2ull << 30;

// Sets bits [msb, msb - width + 1] of a card register, numbered as the SD register layouts are
// (bit 127 is the top bit of byte 0).
void put_bits(std::vector<uint8_t>& reg, unsigned msb, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; i++) {
        const unsigned bit = msb - i;
        // Bit 127 of a 16-byte register lands in byte 16 - 1 - 15 = 0 under mask 0x80. Bits of the
        // field that are zero are cleared too, so a field can be written twice.
        const unsigned byte = unsigned(reg.size()) - 1 - bit / 8;
        const uint8_t mask = uint8_t(1u << (bit % 8));
        if ((value >> (width - 1 - i)) & 1) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= uint8_t(~mask);
        }
    }
}

void finish_register(std::vector<uint8_t>& reg) {
    // The checksum covers the 15 bytes before it, so this has to run after the fields are filled
    // in. The lowest bit is the fixed end bit.
    reg[15] = uint8_t(sd_crc7(reg.data(), 15) << 1 | 1);
}

} // namespace

// Bitwise CRC with polynomial x^7 + x^3 + 1, highest bit first, starting from 0. For the CMD0
// frame 40 00 00 00 00 it gives 0x4A, which goes on the wire as 0x4A << 1 | 1 = 0x95.
uint8_t sd_crc7(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t n = 0; n < size; n++) {
        for (int i = 7; i >= 0; i--) {
            const bool bit = (data[n] >> i) & 1;
            const bool top = (crc >> 6) & 1;
            crc = uint8_t((crc << 1) & 0x7F);
            if (bit != top) crc ^= 0x09;
        }
    }
    return crc;
}

// CRC with polynomial 0x1021 and start value 0, highest bit first. A block of 512 bytes of 0xFF
// gives 0x7FA1.
uint16_t sd_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t n = 0; n < size; n++) {
        crc ^= uint16_t(data[n] << 8);
        for (int i = 0; i < 8; i++) crc = crc & 0x8000 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

SdCard::SdCard(SdCardConfig config) : config_(config) {
    // At least one filler byte precedes a response, and at most eight.
    config_.response_delay = std::clamp(config_.response_delay, 1u, 8u);
    power_up();
}

SdCard::~SdCard() {
    if (fd_ >= 0) ::close(fd_);
}

bool SdCard::create_image(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // Extending the emptied file makes it read as zeros. An existing image at this path loses its
    // contents.
    const bool ok = ftruncate(fd, off_t(bytes)) == 0;
    ::close(fd);
    return ok;
}

// The image is opened and measured before the lock is taken, so a failure leaves the card and its
// previous image untouched. On success the card owns the descriptor and starts again from
// power-up.
bool SdCard::attach(const std::string& path, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return fail("cannot open the card image");
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return fail("cannot read the card image's size");
    }
    const uint64_t size = uint64_t(st.st_size);
    uint64_t capacity = 0;
    unsigned bl_len = 9;
    unsigned mult = 0;
    uint32_t c_size = 0;
    if (config_.kind == SdCardKind::Sdhc) {
        // Capacity is counted in units of 512 KiB, and a partial unit at the end of the file is
        // out of reach. A 4 GiB image has 8192 units and is stored as 8191, since the register
        // holds the count minus one.
        const uint64_t units = size / kSdhcUnit;
        if (units == 0 || units > 0x400000) {
            ::close(fd);
            return fail("image size outside what a high-capacity card can report");
        }
        c_size = uint32_t(units - 1);
        capacity = units * kSdhcUnit;
    } else {
        if (size > kSdscMax) {
            ::close(fd);
            return fail("image larger than 2 GiB for a standard-capacity card");
        }
        // Tries the block lengths and multipliers a standard-capacity register can express and
        // keeps the largest capacity that fits in the file. For 64 MiB the first full match is
        // length 2^9 with multiplier 3: units of 2^14 bytes, 4096 of them. Later equal matches do
        // not replace it. A file under 2048 bytes yields no unit and is refused below.
        for (unsigned bl = 9; bl <= 10; bl++) {
            for (unsigned m = 0; m < 8; m++) {
                const uint64_t unit = 1ull << (m + 2 + bl);
                const uint64_t n = std::min<uint64_t>(4096, size / unit);
                if (n * unit > capacity) {
                    capacity = n * unit;
                    bl_len = bl;
                    mult = m;
                    c_size = uint32_t(n - 1);
                }
            }
        }
        if (capacity == 0) {
            ::close(fd);
            return fail("image too small for a card");
        }
    }
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    capacity_ = capacity;
    read_bl_len_ = bl_len;
    c_size_mult_ = mult;
    c_size_ = c_size;
    power_up();
    return true;
}

uint64_t SdCard::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

bool SdCard::present() const {
    std::lock_guard lock(mutex_);
    return present_;
}

// Puts the card back in SD bus mode, so the host has to repeat the wake-up clocks and the whole
// initialisation. Injected faults that are still waiting survive this.
void SdCard::power_up() {
    drop();
    state_ = alive() ? State::SdMode : State::Off;
    clocks_idle_ = 0;
    init_polls_ = 0;
    cmd8_seen_ = false;
    crc_on_ = false;
    status_ = 0;
}

// Abandons the transfer, queued output and any partial command, but keeps the card's mode while it
// is alive. A transfer in progress does not resume afterwards.
void SdCard::drop() {
    transfer_ = Transfer::None;
    out_.clear();
    busy_ = 0;
    cmd_len_ = 0;
    app_next_ = false;
    data_.clear();
    if (!alive()) state_ = State::Off;
}

void SdCard::set_power(bool on) {
    std::lock_guard lock(mutex_);
    // Setting the same power state again must not reset a running card.
    if (on == powered_) return;
    powered_ = on;
    power_up();
}

void SdCard::insert() {
    std::lock_guard lock(mutex_);
    if (present_) return;
    present_ = true;
    power_up();
}

void SdCard::remove() {
    std::lock_guard lock(mutex_);
    present_ = false;
    drop();
}

void SdCard::set_unresponsive(bool unresponsive) {
    std::lock_guard lock(mutex_);
    // Only the flag changes: bytes sent meanwhile are lost, and once it is cleared the card
    // carries on in the state it had.
    unresponsive_ = unresponsive;
}

void SdCard::reject_next_write() {
    std::lock_guard lock(mutex_);
    reject_write_ = true;
}

void SdCard::remove_at_block(uint32_t n) {
    std::lock_guard lock(mutex_);
    // Counts data blocks started from now on, reads and writes alike. With 3, two blocks pass and
    // the card goes away at the third; 0 disarms it.
    remove_countdown_ = n;
}

bool SdCard::take_pulled_out() {
    std::lock_guard lock(mutex_);
    // Reports a removal by the block countdown once and then forgets it; remove() does not set
    // this.
    return std::exchange(pulled_out_, false);
}

std::vector<SdCommandRecord> SdCard::take_command_log() {
    std::lock_guard lock(mutex_);
    std::vector<SdCommandRecord> out(log_.begin(), log_.end());
    log_.clear();
    return out;
}

uint64_t SdCard::blocks_read() const {
    std::lock_guard lock(mutex_);
    return blocks_read_;
}

uint64_t SdCard::blocks_written() const {
    std::lock_guard lock(mutex_);
    return blocks_written_;
}

void SdCard::set_chip_select(bool asserted) {
    std::lock_guard lock(mutex_);
    // Deselecting ends a half-sent command; a transfer only pauses until the card is selected again.
    if (!asserted) cmd_len_ = 0;
    selected_ = asserted;
}

uint8_t SdCard::exchange(uint8_t mosi) {
    std::lock_guard lock(mutex_);
    return exchange_locked(mosi);
}

void SdCard::exchange_block(const uint8_t* mosi, uint8_t* miso, size_t size) {
    std::lock_guard lock(mutex_);
    // Without data to send, the line idles high, so the card sees 0xFF.
    for (size_t i = 0; i < size; i++) miso[i] = exchange_locked(mosi ? mosi[i] : 0xFF);
}

uint8_t SdCard::exchange_locked(uint8_t mosi) {
    if (!alive() || unresponsive_) return 0xFF;
    if (!selected_) {
        // Bytes clocked while deselected count towards the wake-up, and they also let busy time
        // run out.
        clocks_idle_++;
        if (busy_) busy_--;
        return 0xFF;
    }
    // A multiple read queues its next block only when the previous one has been clocked out, and
    // goes on like this until a command or an error ends it. Starting that block can itself remove
    // the card, hence the second check.
    if (transfer_ == Transfer::ReadMulti && out_.empty()) {
        read_block_queue(++block_);
        if (!alive()) return 0xFF;
    }
    uint8_t miso = 0xFF;
    if (!out_.empty()) {
        miso = out_.front();
        out_.pop_front();
    } else if (busy_) {
        busy_--;
        miso = 0x00;
    }
    receive(mosi);
    return miso;
}

void SdCard::receive(uint8_t byte) {
    if (transfer_ == Transfer::WriteData) {
        data_.push_back(byte);
        // A block is complete with its two CRC bytes, 514 in all. Until then nothing is read as a
        // token or a command, whatever its value.
        if (data_.size() == kBlock + 2) write_block_finish();
        return;
    }
    // Tokens are recognised only between commands; the same values inside a frame are argument or
    // CRC bytes.
    if (cmd_len_ == 0 && (transfer_ == Transfer::WriteSingle || transfer_ == Transfer::WriteMulti)) {
        const bool multi = transfer_ == Transfer::WriteMulti;
        if (byte == (multi ? kTokenMultiWrite : kTokenStart)) {
            if (!block_starts()) return;
            write_multi_ = multi;
            data_.clear();
            transfer_ = Transfer::WriteData;
            return;
        }
        if (multi && byte == kTokenStop) {
            transfer_ = Transfer::None;
            busy_ = config_.busy_bytes;
            return;
        }
    }
    // A frame starts with the bits 01, so 0xFF filler is skipped. CMD17 arrives as 0x40 | 17 =
    // 0x51.
    if (cmd_len_ == 0 && (byte & 0xC0) != 0x40) return;
    cmd_[cmd_len_++] = byte;
    if (cmd_len_ < sizeof cmd_) return;
    // Only the length is reset; the frame bytes stay in place because command() computes their
    // CRC.
    cmd_len_ = 0;
    const uint32_t argument = uint32_t(cmd_[1]) << 24 | uint32_t(cmd_[2]) << 16 | uint32_t(cmd_[3]) << 8 | cmd_[4];
    command(cmd_[0] & 0x3F, argument, cmd_[5]);
}

void SdCard::respond(std::initializer_list<uint8_t> bytes) {
    // The filler stands for the time the card takes to answer; the host polls past it.
    for (unsigned i = 0; i < config_.response_delay; i++) out_.push_back(0xFF);
    out_.insert(out_.end(), bytes);
}

void SdCard::respond_block(const uint8_t* data, size_t size) {
    for (unsigned i = 0; i < config_.read_delay; i++) out_.push_back(0xFF);
    out_.push_back(kTokenStart);
    out_.insert(out_.end(), data, data + size);
    const uint16_t crc = sd_crc16(data, size);
    out_.push_back(uint8_t(crc >> 8));
    out_.push_back(uint8_t(crc));
}

void SdCard::log(uint8_t index, bool app, uint32_t argument, uint8_t first) {
    if (log_.size() == kLogLimit) log_.pop_front();
    log_.push_back({index, app, argument, first});
}

void SdCard::command(uint8_t index, uint32_t argument, uint8_t crc) {
    const bool app = app_next_;
    // The CMD55 prefix applies to the next command only, even when that command is refused.
    app_next_ = false;
    const bool crc_ok = uint8_t(sd_crc7(cmd_, 5) << 1 | 1) == crc;
    auto answer = [&](std::initializer_list<uint8_t> bytes) {
        respond(bytes);
        log(index, app, argument, *bytes.begin());
    };

    if (state_ == State::SdMode) {
        // Still in SD bus mode: only a well-formed CMD0 after the wake-up clocks switches to SPI.
        if (index != 0 || app || !crc_ok || clocks_idle_ < kWakeBytes) {
            // The log records 0xFF for a command that got no answer.
            log(index, app, argument, 0xFF);
            return;
        }
        state_ = State::Idle;
        answer({kR1Idle});
        return;
    }
    if (transfer_ == Transfer::ReadMulti && index == 12 && !app) {
        // The byte after CMD12 is a stuff byte; then R1 and busy.
        out_.clear();
        transfer_ = Transfer::None;
        out_.push_back(0xFF);
        answer({r1()});
        busy_ = config_.busy_bytes;
        return;
    }
    // Any other command also cuts short a transfer in progress and drops output not yet clocked
    // out.
    out_.clear();
    transfer_ = Transfer::None;
    // CMD8 is checked at all times, other commands only after CMD59 has turned checking on.
    if ((crc_on_ || index == 8) && !crc_ok) {
        answer({uint8_t(r1() | kR1CrcError)});
        return;
    }
    const uint8_t illegal = uint8_t(r1() | kR1Illegal);

    if (app) {
        if (index == 41) {
            // A high-capacity card stays idle, however often it is polled, unless CMD8 came first
            // and the host sets the HCS bit. The counter advances only on polls that could
            // succeed: with init_polls at 2, two of them leave the card idle and the third makes
            // it ready.
            const bool can_finish = config_.kind != SdCardKind::Sdhc || (cmd8_seen_ && (argument & kHcs));
            if (state_ == State::Idle && can_finish && ++init_polls_ > config_.init_polls) state_ = State::Ready;
            answer({r1()});
        } else if (index == 23 && state_ == State::Ready) {
            answer({r1()});
        } else {
            answer({illegal});
        }
        return;
    }

    switch (index) {
    case 0:
        // CMD0 restarts initialisation but stays in SPI mode, so no new wake-up clocks are needed.
        state_ = State::Idle;
        init_polls_ = 0;
        crc_on_ = false;
        answer({kR1Idle});
        return;
    case 8:
        if (config_.kind == SdCardKind::SdscV1) {
            answer({illegal});
            return;
        }
        cmd8_seen_ = true;
        // Echoes the voltage code and the check pattern: an argument of 0x1AA comes back as 00 00
        // 01 AA after R1. An unsupported voltage code comes back as 0.
        answer({r1(), 0x00, 0x00, uint8_t(((argument >> 8) & 0x0F) == 0x01 ? 0x01 : 0x00), uint8_t(argument)});
        return;
    case 55:
        app_next_ = true;
        answer({r1()});
        return;
    case 58: {
        uint32_t ocr = kOcrVoltages;
        // The capacity bit is reported only once the card is ready, so a host that reads the OCR
        // earlier cannot tell the kinds apart.
        if (state_ == State::Ready) ocr |= kOcrPowerUpDone | (high_capacity() ? kOcrCcs : 0);
        answer({r1(), uint8_t(ocr >> 24), uint8_t(ocr >> 16), uint8_t(ocr >> 8), uint8_t(ocr)});
        return;
    }
    case 59:
        crc_on_ = argument & 1;
        answer({r1()});
        return;
    default:
        break;
    }
    // The commands below need a finished initialisation; before it they are answered as illegal.
    if (state_ != State::Ready) {
        answer({illegal});
        return;
    }
    switch (index) {
    case 9:
    case 10: {
        const std::vector<uint8_t> reg = index == 9 ? csd() : cid();
        answer({r1()});
        respond_block(reg.data(), reg.size());
        return;
    }
    case 12:
        answer({r1()});
        return;
    case 13:
        answer({r1(), status_});
        // Error bits from failed transfers add up until this command reports them, then start
        // afresh.
        status_ = 0;
        return;
    case 16:
        // The block length is fixed at 512. A high-capacity card accepts any argument here and
        // ignores it.
        answer({uint8_t(high_capacity() || argument == kBlock ? r1() : r1() | kR1ParameterError)});
        return;
    case 17:
    case 18:
    case 24:
    case 25: {
        uint32_t block = 0;
        uint8_t error = 0;
        if (!block_address(argument, &block, &error)) {
            answer({uint8_t(r1() | error)});
            return;
        }
        answer({r1()});
        block_ = block;
        if (index == 17 || index == 18) {
            // Set before the first block is queued, because a failed read resets the transfer; in
            // the other order the card would go on streaming after the error.
            if (index == 18) transfer_ = Transfer::ReadMulti;
            read_block_queue(block);
        } else {
            transfer_ = index == 24 ? Transfer::WriteSingle : Transfer::WriteMulti;
        }
        return;
    }
    default:
        answer({illegal});
        return;
    }
}

bool SdCard::block_address(uint32_t argument, uint32_t* block, uint8_t* error) const {
    // High-capacity cards are addressed by block number, others by byte: there 1024 means block 2,
    // and 1000 is an address error.
    if (high_capacity()) {
        *block = argument;
    } else {
        if (argument % kBlock) {
            *error = kR1AddressError;
            return false;
        }
        *block = argument / kBlock;
    }
    if (*block >= blocks()) {
        *error = kR1ParameterError;
        return false;
    }
    return true;
}

bool SdCard::block_starts() {
    // The block that brings the countdown to zero is never transferred, and the host reads 0xFF
    // from then on.
    if (remove_countdown_ && --remove_countdown_ == 0) {
        present_ = false;
        pulled_out_ = true;
        drop();
        return false;
    }
    return true;
}

void SdCard::read_block_queue(uint32_t block) {
    if (!block_starts()) return;
    // Single reads were range-checked by the command; this catches a multiple read running off the
    // end, which stops with an error token.
    if (block >= blocks()) {
        for (unsigned i = 0; i < config_.read_delay; i++) out_.push_back(0xFF);
        out_.push_back(kErrorTokenOutOfRange);
        status_ |= kStatusOutOfRange;
        transfer_ = Transfer::None;
        return;
    }
    uint8_t data[kBlock];
    const ssize_t got = pread(fd_, data, kBlock, off_t(block) * off_t(kBlock));
    if (got < 0) {
        out_.push_back(kErrorTokenError);
        status_ |= kStatusError;
        transfer_ = Transfer::None;
        return;
    }
    // If the image file ends inside the block, the rest reads as zeros.
    std::fill(data + got, data + kBlock, uint8_t(0));
    respond_block(data, kBlock);
    blocks_read_++;
}

void SdCard::write_block_finish() {
    uint8_t response = kDataAccepted;
    const uint16_t crc = uint16_t(data_[kBlock] << 8 | data_[kBlock + 1]);
    // The CRC is checked first, so a corrupted block does not use up an injected rejection. A
    // refused block leaves the image unwritten unless the write itself came up short.
    if (crc_on_ && crc != sd_crc16(data_.data(), kBlock)) {
        response = kDataCrcError;
    } else if (reject_write_) {
        reject_write_ = false;
        response = kDataWriteError;
        status_ |= kStatusError;
    } else if (block_ >= blocks()) {
        response = kDataWriteError;
        status_ |= kStatusOutOfRange;
    } else if (pwrite(fd_, data_.data(), kBlock, off_t(block_) * off_t(kBlock)) != ssize_t(kBlock)) {
        response = kDataWriteError;
        status_ |= kStatusError;
    } else {
        blocks_written_++;
    }
    data_.clear();
    out_.push_back(response);
    // Only an accepted block makes the card busy; after a refusal the host can go on at once.
    busy_ = response == kDataAccepted ? config_.busy_bytes : 0;
    if (write_multi_) {
        transfer_ = Transfer::WriteMulti;
        // The position advances even past a refused block, and the card keeps waiting for the next
        // token or the stop token.
        block_++;
    } else {
        transfer_ = Transfer::None;
    }
}

std::vector<uint8_t> SdCard::csd() const {
    std::vector<uint8_t> reg(16, 0);
    const bool v2 = high_capacity();
    put_bits(reg, 127, 2, v2 ? 1 : 0);
    put_bits(reg, 119, 8, 0x0E);  // TAAC
    put_bits(reg, 103, 8, 0x32);  // TRAN_SPEED: 25 MHz
    put_bits(reg, 95, 12, 0x5B5); // command classes
    put_bits(reg, 83, 4, v2 ? 9 : read_bl_len_);
    if (v2) {
        put_bits(reg, 69, 22, c_size_);
    } else {
        put_bits(reg, 79, 1, 1); // READ_BL_PARTIAL
        // A host computes the capacity as (C_SIZE + 1) << (C_SIZE_MULT + 2) << READ_BL_LEN. For
        // the 64 MiB case that is 4096 * 32 * 512 bytes.
        put_bits(reg, 73, 12, c_size_);
        put_bits(reg, 61, 12, 0xFFF); // supply currents
        put_bits(reg, 49, 3, c_size_mult_);
    }
    put_bits(reg, 46, 1, 1);    // ERASE_BLK_EN
    put_bits(reg, 45, 7, 0x7F); // SECTOR_SIZE
    put_bits(reg, 28, 3, 2);    // R2W_FACTOR
    put_bits(reg, 25, 4, v2 ? 9 : read_bl_len_);
    finish_register(reg);
    return reg;
}

std::vector<uint8_t> SdCard::cid() const {
    const SdCardIdentity& id = config_.identity;
    std::vector<uint8_t> reg(16, 0);
    reg[0] = id.manufacturer_id;
    std::copy(id.oem_id, id.oem_id + 2, reg.begin() + 1);
    std::copy(id.product_name, id.product_name + 5, reg.begin() + 3);
    reg[8] = id.revision;
    for (int i = 0; i < 4; i++) reg[9 + i] = uint8_t(id.serial >> (24 - 8 * i));
    // The year is stored as an offset from 2000, so 2024 becomes 24; earlier years become 0.
    const unsigned year = id.year >= 2000 ? unsigned(id.year - 2000) & 0xFF : 0;
    put_bits(reg, 19, 8, year);
    put_bits(reg, 11, 4, id.month & 0x0F);
    finish_register(reg);
    return reg;
}

} // namespace sim
