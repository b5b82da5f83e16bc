// The microSD card model: command answers by state, initialisation of each kind, registers,
// single and multi-block transfers with tokens and busy, addressing, faults and power.
#include "targets/sim/models/sd_card.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using sim::SdCard;
using sim::SdCardConfig;
using sim::SdCardKind;

namespace {

using Bytes = std::vector<uint8_t>;

// Owns a card image file under /tmp and deletes it on destruction. read() and write() open the
// file by path on each call, so tests look at what is really in the image and not at the card's
// view of it. Where a card attaches successfully, the image is declared before the card and so
// outlives it.
class TempImage {
public:
    explicit TempImage(uint64_t bytes) {
        // mkstemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/korvex-sd-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        path_ = pattern;
        EXPECT_TRUE(SdCard::create_image(path_, bytes));
    }
    ~TempImage() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

    // A short read fails the expectation but the test carries on, with the rest of the buffer left
    // at zero.
    Bytes read(uint64_t offset, size_t size) const {
        Bytes out(size);
        const int fd = open(path_.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, out.data(), size, off_t(offset)), ssize_t(size));
        close(fd);
        return out;
    }
    void write(uint64_t offset, const Bytes& data) const {
        const int fd = open(path_.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, data.data(), data.size(), off_t(offset)), ssize_t(data.size()));
        close(fd);
    }

private:
    std::string path_;
};

// Byte i is seed * 31 + i * 7 modulo 256, so seed 1 starts 31, 38, 45. Because 31 is odd, two
// different seeds give blocks that differ in every byte, and a mixed-up block cannot pass a
// comparison.
Bytes block_pattern(uint8_t seed) {
    Bytes b(512);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(seed * 31 + i * 7);
    return b;
}

// An SPI host speaking to the card the way a driver does.
class Host {
public:
    // Keeps only a reference, so the card must outlive the host.
    explicit Host(SdCard& card) : card_(card) {}

    // SPI moves a byte each way at once. Reading therefore means sending something, and 0xFF keeps
    // the data line high so that the card sees no command or token.
    uint8_t x(uint8_t mosi = 0xFF) { return card_.exchange(mosi); }
    void select(bool on) { card_.set_chip_select(on); }

    // Ten bytes are 80 clocks with the card deselected; an SD card needs at least 74 before it
    // accepts CMD0.
    void wake() {
        select(false);
        for (int i = 0; i < 10; i++) x();
    }

    // Sends a command (CRC computed unless given) and reads the first answer byte within 8
    // bytes (0xFF: none) and `extra` bytes after it. The card stays selected.
    Bytes command(uint8_t index, uint32_t arg, size_t extra = 0, int crc = -1) {
        select(true);
        // The first byte is the start bits 01 followed by the six-bit index; the argument follows,
        // highest byte first.
        uint8_t frame[6] = {uint8_t(0x40 | index), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8),
                            uint8_t(arg), 0};
        // The CRC7 sits in the upper seven bits with the end bit 1 below it. A given `crc`
        // replaces this whole byte, so 0x01 means a checksum of zero with a valid end bit.
        frame[5] = crc >= 0 ? uint8_t(crc) : uint8_t(sim::sd_crc7(frame, 5) << 1 | 1);
        for (uint8_t b : frame) x(b);
        Bytes out;
        uint8_t r = 0xFF;
        // An R1 answer has its top bit clear, so 0xFF can only mean that the card has not answered
        // yet.
        for (int i = 0; i < 8 && r == 0xFF; i++) r = x();
        out.push_back(r);
        // Without an answer the result is a single 0xFF whatever `extra` was. Element 0 is always
        // there, but the later ones exist only after an answer.
        if (r == 0xFF) return out;
        for (size_t i = 0; i < extra; i++) out.push_back(x());
        return out;
    }

    // CMD55 makes the card take the next command as an application command. Its own answer is
    // dropped, so a failure shows up only in the second answer.
    Bytes app_command(uint8_t index, uint32_t arg, size_t extra = 0) {
        command(55, 0);
        return command(index, arg, extra);
    }

    // Deselects with the trailing clock byte, as the driver does after each command.
    void release() {
        select(false);
        x();
    }

    // The initialisation sequence; returns the number of ACMD41 rounds or -1.
    int init(bool high_capacity_host = true) {
        wake();
        if (command(0, 0)[0] != 0x01) return -1;
        release();
        // The card echoes the low byte, 0xAA, in the last of the four bytes after R1.
        const Bytes r7 = command(8, 0x1AA, 4);
        release();
        // 0x04 is the illegal-command bit: a version 1 card does not know CMD8 and answers 0x05. A
        // missing answer, 0xFF, has the bit set too and takes the same path.
        const bool v1 = r7[0] & 0x04;
        // Bit 30 tells the card that the host supports high capacity. It is left out for version 1
        // cards and for hosts that are meant to lack the support.
        const uint32_t hcs = v1 || !high_capacity_host ? 0 : 0x40000000;
        // Rounds count from 1, so a card that answers idle three times finishes in round 4. The
        // limit of 100 ends the loop for a card that stays idle for ever.
        for (int round = 1; round <= 100; round++) {
            const uint8_t r = app_command(41, hcs)[0];
            release();
            if (r == 0x00) return round;
            // 0x01 means still idle and worth another round; an error bit or silence ends the
            // attempt at once.
            if (r != 0x01) return -1;
        }
        return -1;
    }

    // Needs a card that answers, since the four OCR bytes exist only after an R1. They arrive
    // highest byte first.
    uint32_t ocr() {
        const Bytes r3 = command(58, 0, 4);
        release();
        return uint32_t(r3[1]) << 24 | uint32_t(r3[2]) << 16 | uint32_t(r3[3]) << 8 | r3[4];
    }

    // Waits for a start token and reads `size` bytes and the CRC; empty when another token comes.
    Bytes data_block(size_t size, uint8_t* token = nullptr) {
        uint8_t t = 0xFF;
        for (int i = 0; i < 64 && t == 0xFF; i++) t = x();
        if (token) *token = t;
        // Nothing is read after an error token. The result is also empty when no token comes
        // within 64 bytes, and `token` then holds 0xFF, which tells the two apart.
        if (t != 0xFE) return {};
        Bytes data(size);
        for (auto& b : data) b = x();
        // The CRC arrives high byte first. Two statements fix the order of the exchanges, which
        // the operands of a single | expression would leave open.
        const uint16_t crc = uint16_t(x() << 8);
        const uint16_t crc_lo = x();
        EXPECT_EQ(uint16_t(crc | crc_lo), sim::sd_crc16(data.data(), size));
        return data;
    }

    // The CSD and CID come as a 16-byte data block with start token and CRC16, unlike the OCR,
    // which follows R1 directly.
    Bytes read_register(uint8_t index) {
        EXPECT_EQ(command(index, 0)[0], 0x00);
        Bytes reg = data_block(16);
        release();
        return reg;
    }

    // Sends a block after a write command; returns the data response and counts busy bytes.
    uint8_t send_block(uint8_t token, const Bytes& data, unsigned* busy = nullptr, int crc = -1) {
        // One idle byte separates the command answer, or the previous block, from the token.
        x();
        x(token);
        for (uint8_t b : data) x(b);
        const uint16_t c = crc >= 0 ? uint16_t(crc) : sim::sd_crc16(data.data(), data.size());
        x(uint8_t(c >> 8));
        x(uint8_t(c));
        // The response is expected in the very next byte, without polling. Callers mask it with
        // 0x1F because the upper three bits are undefined: 0x05 is accepted, 0x0B a CRC error,
        // 0x0D a write error.
        const uint8_t response = x();
        // Counts the zero bytes that directly follow the response. The loop also consumes the
        // first non-zero byte and gives up after 1000, so a stuck card cannot hang the test.
        unsigned n = 0;
        while (x() == 0x00 && n < 1000) n++;
        if (busy) *busy = n;
        return response;
    }

private:
    SdCard& card_;
};

SdCardConfig config_of(SdCardKind kind) {
    SdCardConfig c;
    c.kind = kind;
    return c;
}

// Host takes its checksums from the model's own functions, so a mistake in them could go unnoticed
// in the other tests. These fixed values pin them down.
TEST(SdCrc, CommandChecksumsTheDriverSends) {
    const uint8_t cmd0[5] = {0x40, 0, 0, 0, 0};
    const uint8_t cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
    EXPECT_EQ(uint8_t(sim::sd_crc7(cmd0, 5) << 1 | 1), 0x95);
    EXPECT_EQ(uint8_t(sim::sd_crc7(cmd8, 5) << 1 | 1), 0x87);
    const Bytes ones(512, 0xFF);
    EXPECT_EQ(sim::sd_crc16(ones.data(), ones.size()), 0x7FA1);
}

// How far the card is brought before the tested command: clocked awake only, after CMD0, or after
// the full initialisation.
enum class Start { PoweredUp, Idle, Ready };

// One row of the command table. `name` becomes part of the test name, so it must be unique and use
// only letters, digits and underscores. `crc` is passed to Host::command, where -1 means compute
// it. `answer` must not be empty, as its length sets how many bytes are read.
struct CommandCase {
    const char* name;
    SdCardKind kind;
    Start start;
    uint8_t index;
    uint32_t arg;
    bool app;
    int crc;
    Bytes answer;
};

class SdCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(SdCommands, AnswerInState) {
    const CommandCase& c = GetParam();
    // The out-of-range rows depend on these sizes: 8 MiB for the high-capacity card, 4 MiB for the
    // others.
    TempImage image(c.kind == SdCardKind::Sdhc ? 8 << 20 : 4 << 20);
    SdCard card(config_of(c.kind));
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    if (c.start == Start::PoweredUp) {
        host.wake();
    } else if (c.start == Start::Idle) {
        host.wake();
        ASSERT_EQ(host.command(0, 0)[0], 0x01);
        host.release();
    } else {
        ASSERT_GT(host.init(), 0);
    }
    if (c.app) {
        // Sent separately because app_command() has no parameter for the checksum of the command
        // that follows.
        host.command(55, 0);
    }
    EXPECT_EQ(host.command(c.index, c.arg, c.answer.size() - 1, c.crc), c.answer);
}

// The first block number past an 8 MiB image: 2048 blocks of 512 bytes per MiB give 16384.
constexpr uint32_t kBeyond8MiB = 8 * 2048;

// R1 is a set of flags: 0x01 idle, 0x04 illegal command, 0x08 CRC error, 0x20 address error, 0x40
// parameter error. An illegal command while idle is thus 0x05, and a bad CRC while idle 0x09. CMD0
// and CMD8 have their CRC checked even while checking is off; the last row shows that CMD13 does
// not.
INSTANTIATE_TEST_SUITE_P(Table, SdCommands,
    testing::Values(
        CommandCase{"first_command_must_be_cmd0", SdCardKind::Sdhc, Start::PoweredUp, 8, 0x1AA, false, -1, {0xFF}},
        CommandCase{"cmd0_with_bad_crc_unanswered", SdCardKind::Sdhc, Start::PoweredUp, 0, 0, false, 0x01, {0xFF}},
        CommandCase{"cmd8_echo", SdCardKind::Sdhc, Start::Idle, 8, 0x1AA, false, -1, {0x01, 0x00, 0x00, 0x01, 0xAA}},
        CommandCase{"cmd8_other_pattern", SdCardKind::Sdsc, Start::Idle, 8, 0x155, false, -1, {0x01, 0x00, 0x00, 0x01, 0x55}},
        CommandCase{"cmd8_illegal_on_v1", SdCardKind::SdscV1, Start::Idle, 8, 0x1AA, false, -1, {0x05}},
        CommandCase{"cmd8_crc_checked", SdCardKind::Sdhc, Start::Idle, 8, 0x1AA, false, 0x01, {0x09}},
        CommandCase{"ocr_while_idle", SdCardKind::Sdhc, Start::Idle, 58, 0, false, -1, {0x01, 0x00, 0xFF, 0x80, 0x00}},
        CommandCase{"ocr_sdhc_ready", SdCardKind::Sdhc, Start::Ready, 58, 0, false, -1, {0x00, 0xC0, 0xFF, 0x80, 0x00}},
        CommandCase{"ocr_sdsc_ready", SdCardKind::Sdsc, Start::Ready, 58, 0, false, -1, {0x00, 0x80, 0xFF, 0x80, 0x00}},
        CommandCase{"read_before_init_illegal", SdCardKind::Sdhc, Start::Idle, 17, 0, false, -1, {0x05}},
        CommandCase{"block_length_512", SdCardKind::Sdsc, Start::Ready, 16, 512, false, -1, {0x00}},
        CommandCase{"block_length_other_sdsc", SdCardKind::Sdsc, Start::Ready, 16, 1024, false, -1, {0x40}},
        CommandCase{"block_length_ignored_sdhc", SdCardKind::Sdhc, Start::Ready, 16, 1024, false, -1, {0x00}},
        CommandCase{"status_clean", SdCardKind::Sdhc, Start::Ready, 13, 0, false, -1, {0x00, 0x00}},
        CommandCase{"unknown_command", SdCardKind::Sdhc, Start::Ready, 6, 0, false, -1, {0x04}},
        CommandCase{"unknown_app_command", SdCardKind::Sdhc, Start::Ready, 51, 0, true, -1, {0x04}},
        CommandCase{"acmd41_without_cmd55", SdCardKind::Sdhc, Start::Ready, 41, 0, false, -1, {0x04}},
        CommandCase{"sdhc_read_out_of_range", SdCardKind::Sdhc, Start::Ready, 17, kBeyond8MiB, false, -1, {0x40}},
        CommandCase{"sdsc_read_misaligned", SdCardKind::Sdsc, Start::Ready, 17, 513, false, -1, {0x20}},
        CommandCase{"sdsc_read_out_of_range", SdCardKind::Sdsc, Start::Ready, 17, 4 << 20, false, -1, {0x40}},
        CommandCase{"sdsc_write_out_of_range", SdCardKind::SdscV1, Start::Ready, 24, 4 << 20, false, -1, {0x40}},
        CommandCase{"crc_ignored_while_off", SdCardKind::Sdhc, Start::Ready, 13, 0, false, 0x00, {0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdInit, EachKindInitialisesWithItsAddressing) {
    struct Case {
        SdCardKind kind;
        bool high_capacity_host;
        unsigned polls;
        int rounds;
        uint32_t ocr;
    };
    // `polls` is how many ACMD41 rounds are answered with idle, so success comes in round polls +
    // 1. In the OCR, bit 31 marks power-up as finished and bit 30 high capacity: 0xC0 on top for
    // SDHC, 0x80 for the others, 0x00 while unfinished.
    const Case cases[] = {
        {SdCardKind::Sdhc, true, 3, 4, 0xC0FF8000},
        {SdCardKind::Sdhc, true, 0, 1, 0xC0FF8000},
        {SdCardKind::Sdsc, true, 2, 3, 0x80FF8000},
        {SdCardKind::Sdsc, false, 2, 3, 0x80FF8000},
        {SdCardKind::SdscV1, true, 5, 6, 0x80FF8000},
        // A high-capacity card never finishes for a host that does not announce support.
        {SdCardKind::Sdhc, false, 3, -1, 0x00FF8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " polls " << c.polls);
        TempImage image(8 << 20);
        SdCardConfig config = config_of(c.kind);
        config.init_polls = c.polls;
        SdCard card(config);
        ASSERT_TRUE(card.attach(image.path()));
        Host host(card);
        EXPECT_EQ(host.init(c.high_capacity_host), c.rounds);
        EXPECT_EQ(host.ocr(), c.ocr);
    }
}

TEST(SdInit, NeedsWakeUpClocksBeforeCmd0) {
    TempImage image(8 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    // The card is silent without the wake-up clocks, and the failed try does no lasting harm: the
    // same command works after wake().
    EXPECT_EQ(host.command(0, 0)[0], 0xFF);
    host.release();
    host.wake();
    EXPECT_EQ(host.command(0, 0)[0], 0x01);
}

// Decodes the CSD as a driver does.
uint64_t csd_capacity(const Bytes& csd, bool high_capacity) {
    // CSD bits are numbered from 127, the top bit of byte 0, down to 0. Bit 69, for example, is
    // bit 5 of byte 15 - 8 = 7.
    auto bits = [&](unsigned msb, unsigned width) {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; i++) {
            const unsigned bit = msb - i;
            v = v << 1 | ((csd[15 - bit / 8] >> (bit % 8)) & 1);
        }
        return v;
    };
    EXPECT_EQ(bits(127, 2), high_capacity ? 1u : 0u);
    // Version 2 layout: the 22-bit size counts units of 512 KiB less one, so 8 MiB is stored as
    // 15.
    if (high_capacity) return (bits(69, 22) + 1) * 524288;
    // Version 1 layout: size plus one, times a power-of-two multiplier, times the read block
    // length. The largest case, 2 GiB, is 4096 << 9 << 10, which needs a block length of 1024 in
    // the register although transfers stay at 512 bytes.
    return (bits(73, 12) + 1) << (bits(49, 3) + 2) << bits(83, 4);
}

TEST(SdRegisters, CsdGivesTheImageCapacity) {
    struct Case {
        SdCardKind kind;
        uint64_t image;
        uint64_t capacity;
    };
    // Capacity is rounded down to what the CSD can express: the extra 300 KiB is less than one 512
    // KiB unit and disappears, as do the extra 3072 bytes on the version 1 card. The count 60001
    // does not fit in the 12 bits of the older layout.
    const Case cases[] = {
        {SdCardKind::Sdhc, 8 << 20, 8 << 20},
        {SdCardKind::Sdhc, (8 << 20) + 300 * 1024, 8 << 20},
        {SdCardKind::Sdhc, 60001ull * 524288, 60001ull * 524288},
        {SdCardKind::Sdsc, 32 << 20, 32 << 20},
        {SdCardKind::Sdsc, 2ull << 30, 2ull << 30},
        {SdCardKind::SdscV1, (10 << 20) + 3072, 10 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        TempImage image(c.image);
        SdCard card(config_of(c.kind));
        ASSERT_TRUE(card.attach(image.path()));
        EXPECT_EQ(card.capacity(), c.capacity);
        Host host(card);
        ASSERT_GT(host.init(), 0);
        const Bytes csd = host.read_register(9);
        ASSERT_EQ(csd.size(), 16u);
        // The register ends in its own CRC7 and end bit, in addition to the CRC16 that
        // data_block() checks for the transfer.
        EXPECT_EQ(csd[15], uint8_t(sim::sd_crc7(csd.data(), 15) << 1 | 1));
        EXPECT_EQ(csd_capacity(csd, c.kind == SdCardKind::Sdhc), c.capacity);
    }
}

TEST(SdRegisters, CidCarriesTheIdentity) {
    TempImage image(8 << 20);
    SdCardConfig config;
    config.identity.serial = 0xCAFEF00D;
    config.identity.month = 11;
    config.identity.year = 2023;
    SdCard card(config);
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    const Bytes cid = host.read_register(10);
    ASSERT_EQ(cid.size(), 16u);
    // Only serial, month and year are set above, so this byte, the two strings and the revision
    // are the defaults of the configuration.
    EXPECT_EQ(cid[0], 0x4B);
    EXPECT_EQ(std::string(cid.begin() + 1, cid.begin() + 3), "KV");
    EXPECT_EQ(std::string(cid.begin() + 3, cid.begin() + 8), "KRVSD");
    EXPECT_EQ(cid[8], 0x10);
    EXPECT_EQ(uint32_t(cid[9]) << 24 | uint32_t(cid[10]) << 16 | uint32_t(cid[11]) << 8 | cid[12], 0xCAFEF00Du);
    // The year is an offset from 2000 split over two bytes. For 2023 it is 23, or 0x17: the 1 is
    // in the low half of byte 13 and the 7 in the high half of byte 14, which with month 11
    // becomes 0x7B.
    EXPECT_EQ(((cid[13] & 0x0F) << 4 | cid[14] >> 4) + 2000, 2023);
    EXPECT_EQ(cid[14] & 0x0F, 11);
    EXPECT_EQ(cid[15], uint8_t(sim::sd_crc7(cid.data(), 15) << 1 | 1));
}

TEST(SdRegisters, AttachRefusesImagesTheCardCannotDescribe) {
    SdCard sdhc;
    std::string why;
    EXPECT_FALSE(sdhc.attach("/nonexistent/card.img", &why));
    EXPECT_FALSE(why.empty());
    // Less than a single 512 KiB unit of the high-capacity CSD.
    TempImage tiny(100 * 1024);
    EXPECT_FALSE(sdhc.attach(tiny.path(), &why));
    // Above the 2 GiB that the version 1 CSD layout can express.
    TempImage huge(3ull << 30);
    SdCard sdsc(config_of(SdCardKind::Sdsc));
    EXPECT_FALSE(sdsc.attach(huge.path(), &why));
}

TEST(SdData, SingleBlocksUseByteOrBlockAddresses) {
    for (SdCardKind kind : {SdCardKind::Sdhc, SdCardKind::Sdsc, SdCardKind::SdscV1}) {
        SCOPED_TRACE(int(kind));
        TempImage image(4 << 20);
        const Bytes old = block_pattern(1);
        // Written before the card attaches, so the later read must fetch data that did not pass
        // through the card.
        image.write(4 * 512, old);
        SdCard card(config_of(kind));
        ASSERT_TRUE(card.attach(image.path()));
        Host host(card);
        ASSERT_GT(host.init(), 0);
        // SDHC counts in blocks and the other kinds in bytes, so block 3 is argument 3 or 1536.
        const uint32_t address3 = kind == SdCardKind::Sdhc ? 3 : 3 * 512;
        const uint32_t address4 = kind == SdCardKind::Sdhc ? 4 : 4 * 512;

        const Bytes data = block_pattern(9);
        ASSERT_EQ(host.command(24, address3)[0], 0x00);
        host.release();
        host.select(true);
        unsigned busy = 0;
        EXPECT_EQ(host.send_block(0xFE, data, &busy) & 0x1F, 0x05);
        EXPECT_GT(busy, 0u) << "the card signals busy while it writes";
        host.release();
        // Read from the file while the card is still attached: the block must have reached the
        // image by the end of busy.
        EXPECT_EQ(image.read(3 * 512, 512), data);

        ASSERT_EQ(host.command(17, address4)[0], 0x00);
        // Deselecting between the answer and the data only pauses the card.
        host.release();
        host.select(true);
        EXPECT_EQ(host.data_block(512), old);
        host.release();

        // The log keeps arguments as sent, not converted to block numbers. The entries before the
        // last two come from the initialisation.
        auto log = card.take_command_log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2].command, 24);
        EXPECT_EQ(log[log.size() - 2].argument, address3);
        EXPECT_EQ(log.back().command, 17);
        EXPECT_EQ(log.back().argument, address4);
        EXPECT_EQ(card.blocks_written(), 1u);
    }
}

TEST(SdData, MultiBlockWriteAndReadWithTokens) {
    TempImage image(8 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    std::vector<Bytes> blocks;
    for (uint8_t i = 0; i < 4; i++) blocks.push_back(block_pattern(uint8_t(20 + i)));

    ASSERT_EQ(host.command(25, 100)[0], 0x00);
    // Blocks of a multi-block write start with 0xFC, not the 0xFE of single writes and reads, so
    // that the stop token 0xFD can be told from another block.
    for (const Bytes& b : blocks) EXPECT_EQ(host.send_block(0xFC, b) & 0x1F, 0x05);
    host.x(0xFD);
    // Busy has to start in the byte right after the stop token, since the loop ends at the first
    // non-zero byte.
    unsigned busy = 0;
    while (host.x() == 0x00 && busy < 1000) busy++;
    EXPECT_GT(busy, 0u) << "busy after the stop token";
    host.release();
    for (size_t i = 0; i < blocks.size(); i++) EXPECT_EQ(image.read((100 + i) * 512, 512), blocks[i]);

    ASSERT_EQ(host.command(18, 100)[0], 0x00);
    for (const Bytes& b : blocks) EXPECT_EQ(host.data_block(512), b);
    // CMD12 is sent while data still streams: a stuff byte, then R1, then busy.
    const uint8_t frame[5] = {0x4C, 0, 0, 0, 0};
    // The frame is sent by hand because command() would take the first byte after it that is not
    // 0xFF as the answer, and here that byte is the stuff byte.
    for (uint8_t b : frame) host.x(b);
    host.x(uint8_t(sim::sd_crc7(frame, 5) << 1 | 1));
    host.x();
    uint8_t r1 = 0xFF;
    for (int i = 0; i < 8 && r1 == 0xFF; i++) r1 = host.x();
    EXPECT_EQ(r1, 0x00);
    unsigned stop_busy = 0;
    while (host.x() == 0x00 && stop_busy < 1000) stop_busy++;
    EXPECT_EQ(host.x(), 0xFF) << "the stream has ended";
    host.release();
    EXPECT_EQ(card.blocks_written(), 4u);
}

TEST(SdData, MultiBlockReadStopsAtTheEnd) {
    TempImage image(1 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    // A 1 MiB image has 2048 blocks, so 2047 is the last one: the first block succeeds and the
    // next is past the end.
    ASSERT_EQ(host.command(18, 2047)[0], 0x00);
    EXPECT_EQ(host.data_block(512).size(), 512u);
    uint8_t token = 0;
    EXPECT_TRUE(host.data_block(512, &token).empty());
    EXPECT_EQ(token, 0x08) << "out-of-range error token";
    host.release();
    // The second status byte carries the out-of-range flag, 0x80. The card takes CMD13 without a
    // CMD12 first, as the error token already ended the read.
    EXPECT_EQ(host.command(13, 0, 1), (Bytes{0x00, 0x80}));
}

TEST(SdData, CrcCheckedOnceEnabled) {
    TempImage image(8 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    // CMD59 with argument 1 turns CRC checking on, for commands and for data blocks.
    ASSERT_EQ(host.command(59, 1)[0], 0x00);
    host.release();
    EXPECT_EQ(host.command(13, 0, 0, 0x01)[0], 0x08) << "bad command CRC";
    host.release();
    ASSERT_EQ(host.command(24, 5)[0], 0x00);
    EXPECT_EQ(host.send_block(0xFE, block_pattern(3), nullptr, 0x1234) & 0x1F, 0x0B);
    host.release();
    // The same block with a correct checksum is accepted, so a CRC error ends only that write and
    // not the session.
    ASSERT_EQ(host.command(24, 5)[0], 0x00);
    EXPECT_EQ(host.send_block(0xFE, block_pattern(3)) & 0x1F, 0x05);
    host.release();
}

TEST(SdFaults, NoAnswerRejectedWriteAndRemoval) {
    TempImage image(8 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);

    card.set_unresponsive(true);
    EXPECT_EQ(host.command(13, 0)[0], 0xFF);
    host.release();
    // The card keeps its state while it is silent: the write below works without a new
    // initialisation.
    card.set_unresponsive(false);

    card.reject_next_write();
    ASSERT_EQ(host.command(24, 7)[0], 0x00);
    EXPECT_EQ(host.send_block(0xFE, block_pattern(5)) & 0x1F, 0x0D);
    host.release();
    EXPECT_EQ(image.read(7 * 512, 512), Bytes(512, 0)) << "a refused block is not written";
    // The refused write leaves 0x04 in the second status byte, and reading the status clears it.
    EXPECT_EQ(host.command(13, 0, 1), (Bytes{0x00, 0x04}));
    host.release();
    EXPECT_EQ(host.command(13, 0, 1), (Bytes{0x00, 0x00})) << "the error is reported once";
    host.release();

    // The count starts at this call, whatever was transferred before: the first block still
    // arrives and the second does not.
    card.remove_at_block(2);
    ASSERT_EQ(host.command(18, 0)[0], 0x00);
    EXPECT_EQ(host.data_block(512).size(), 512u);
    EXPECT_TRUE(host.data_block(512).empty()) << "the card is gone mid-transfer";
    host.release();
    EXPECT_FALSE(card.present());
    EXPECT_TRUE(card.detect_level()) << "card detect is high without a card";
    EXPECT_EQ(host.command(0, 0)[0], 0xFF);
    host.release();

    card.insert();
    EXPECT_FALSE(card.detect_level());
    // Initialisation is lost with the removal, so a read gets no answer until init() has run
    // again.
    EXPECT_EQ(host.command(17, 0)[0], 0xFF) << "a new card starts in SD mode";
    host.release();
    EXPECT_GT(host.init(), 0);
}

TEST(SdFaults, RemovalDuringAWriteLeavesTheImageAlone) {
    TempImage image(8 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    card.remove_at_block(2);
    ASSERT_EQ(host.command(25, 10)[0], 0x00);
    EXPECT_EQ(host.send_block(0xFC, block_pattern(1)) & 0x1F, 0x05);
    // Compared without the 0x1F mask, because the whole byte must be that of an undriven line.
    EXPECT_EQ(host.send_block(0xFC, block_pattern(2)), 0xFF) << "no data response from a removed card";
    host.release();
    // The write began at block 10, so the second block would have landed in block 11.
    EXPECT_EQ(image.read(11 * 512, 512), Bytes(512, 0));
    EXPECT_EQ(card.blocks_written(), 1u);
}

TEST(SdPower, SwitchingTheSupplyResetsTheCard) {
    TempImage image(8 << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    card.set_power(false);
    EXPECT_EQ(host.command(13, 0)[0], 0xFF);
    host.release();
    card.set_power(true);
    // Restoring the supply is not enough: the card stays silent until it gets wake-up clocks and
    // CMD0 through init().
    EXPECT_EQ(host.command(13, 0)[0], 0xFF) << "back in SD mode after power-up";
    host.release();
    EXPECT_GT(host.init(), 0);
    EXPECT_EQ(host.command(13, 0, 1), (Bytes{0x00, 0x00}));
}

TEST(SdData, SparseImageReadsAsZeros) {
    TempImage image(64ull << 20);
    SdCard card;
    ASSERT_TRUE(card.attach(image.path()));
    Host host(card);
    ASSERT_GT(host.init(), 0);
    // Block 100000 starts at byte 51,200,000, well inside the 64 MiB image, in an area that was
    // never written.
    ASSERT_EQ(host.command(17, 100000)[0], 0x00);
    EXPECT_EQ(host.data_block(512), Bytes(512, 0));
}

} // namespace
