// SD card driver in SPI mode: six-byte commands, R1/R1b/R2/R3/R7 answers, data tokens, and a
// recovery loop that re-initialises the card on failed transfers.
#include "zarn_hal_sd.h"

#include <cstring>

#include "zarn_hal_cortex.h"
#include "zarn_hal_power.h"
#include "zarn_hal_resources.h"
#include "zarn_hal_spi.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

namespace {

// Drives an SD card over SPI. cmd sends one command and collects its answer, and the block and
// register transfers build on it, selecting the card again for the data that follows. They all use
// zarn_hal_sd_spi_handle, which is set while the bus is held: zarn_hal_sd_init puts the slow
// handle there, on_fast_handle the fast one, and both set it back to null before releasing the
// bus. Block reads and writes run inside with_recovery, which initialises the card again after a
// failure. Single-sector reads go through the sector cache, which a write invalidates for its
// range and an initialisation sets up anew.
enum SdSpiCmd : uint8_t {
    SD_CMD0_GO_IDLE_STATE = 0,
    SD_CMD8_SEND_IF_COND = 8,
    SD_CMD9_SEND_CSD = 9,
    SD_CMD10_SEND_CID = 10,
    SD_CMD13_SEND_STATUS = 13,
    SD_CMD16_SET_BLOCKLEN = 16,
    SD_CMD17_READ_SINGLE_BLOCK = 17,
    SD_CMD24_WRITE_SINGLE_BLOCK = 24,
    SD_CMD41_SD_APP_OP_COND = 41,
    SD_CMD55_APP_CMD = 55,
    SD_CMD58_READ_OCR = 58,
};

enum SdSpiCmdAnswerType { SdSpiCmdAnswerTypeR1, SdSpiCmdAnswerTypeR1B, SdSpiCmdAnswerTypeR2,
    SdSpiCmdAnswerTypeR3, SdSpiCmdAnswerTypeR4R5, SdSpiCmdAnswerTypeR7 };

// Bytes in order of arrival. In R3 and R7 answers r2 to r5 carry the 32-bit payload, highest byte
// first.
struct SdSpiCmdAnswer {
    uint8_t r1, r2, r3, r4, r5;
};

constexpr uint8_t kDataToken = 0xFE;
constexpr uint32_t kBlockSize = 512;
// How long the card may take to send a data token, release its busy line or report a clean status.
constexpr uint32_t kCardTimeoutMs = 1000;
// Bounds of one bus transfer: a few bytes by hand, a block by DMA.
constexpr uint32_t kBusTimeoutMs = 1000;
constexpr uint32_t kDmaTimeoutMs = 2000;
constexpr int kRecoveryTries = 10;

bool sd_high_capacity = false;
// A transfer found the card silent (no answer at all to its first command), as a card is after
// power-up until it is initialised: it lost its power or was swapped since.
bool card_went_silent = false;
// Set when such a card answered again once re-initialised: what the file system holds about the
// card may be stale (another card, or one written elsewhere), so transfers fail and the card state
// reads "not ready" until the card is initialised again from scratch (a new mount).
bool card_replaced = false;
// Null whenever no operation holds the bus, so the helpers below may be called only between
// acquire and release.
ZarnHalSpiBusHandle* zarn_hal_sd_spi_handle = nullptr;

void tx(const uint8_t* data, size_t size) {
    zarn_check(zarn_hal_spi_bus_tx(zarn_hal_sd_spi_handle, data, size, kBusTimeoutMs));
}

uint8_t rx_byte() {
    uint8_t byte;
    zarn_check(zarn_hal_spi_bus_rx(zarn_hal_sd_spi_handle, &byte, 1, kBusTimeoutMs));
    return byte;
}

void select_card() {
    // Chip select is active low.
    zarn_hal_gpio_write(zarn_hal_sd_spi_handle->cs, false);
    zarn_hal_cortex_delay_us(10);
}

void deselect_card() {
    zarn_hal_cortex_delay_us(10);
    zarn_hal_gpio_write(zarn_hal_sd_spi_handle->cs, true);
}

// Eight clocks with the data line high. Sent after deselecting, they give the card the clock edges
// it needs to let go of its output.
void send_dummy_byte() {
    const uint8_t dummy = 0xFF;
    tx(&dummy, 1);
}

// First non-0xFF byte within eight reads (0xFF when none came).
uint8_t read_first_answer_byte() {
    uint8_t byte = 0xFF;
    for(int i = 0; i < 8 && byte == 0xFF; i++) byte = rx_byte();
    return byte;
}

// Discards other bytes until the expected one comes. It reads at least once, even with a zero
// timeout, and the unsigned subtraction stays right when the tick counter wraps. The timeout is
// compared with ticks, so it means milliseconds as long as a tick lasts one.
bool wait_byte(uint8_t expected, uint32_t timeout_ms) {
    const uint32_t start = zarn_get_tick();
    do {
        if(rx_byte() == expected) return true;
    } while(zarn_get_tick() - start < timeout_ms);
    return false;
}

SdSpiCmdAnswer cmd(SdSpiCmd command, uint32_t arg, SdSpiCmdAnswerType type) {
    select_card();
    const uint8_t crc = command == SD_CMD0_GO_IDLE_STATE ? 0x95 : command == SD_CMD8_SEND_IF_COND ? 0x87 : 0xFF;
    const uint8_t frame[6] = {uint8_t(0x40 | command), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8),
        uint8_t(arg), crc};
    tx(frame, sizeof(frame));

    SdSpiCmdAnswer answer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    switch(type) {
    case SdSpiCmdAnswerTypeR1:
        answer.r1 = read_first_answer_byte();
        break;
    case SdSpiCmdAnswerTypeR1B:
        answer.r1 = read_first_answer_byte();
        deselect_card();
        zarn_delay_ms(1);
        deselect_card();
        // A card that stays busy has not done the command: answer as a card that never answered.
        if(!wait_byte(0xFF, kCardTimeoutMs)) answer.r1 = 0xFF;
        break;
    case SdSpiCmdAnswerTypeR2:
        answer.r1 = read_first_answer_byte();
        answer.r2 = rx_byte();
        break;
    case SdSpiCmdAnswerTypeR3:
    case SdSpiCmdAnswerTypeR7:
        answer.r1 = read_first_answer_byte();
        answer.r2 = rx_byte();
        answer.r3 = rx_byte();
        answer.r4 = rx_byte();
        answer.r5 = rx_byte();
        break;
    case SdSpiCmdAnswerTypeR4R5:
        break;
    }
    deselect_card();
    send_dummy_byte();
    return answer;
}

// Switches the card's supply off and holds its signal lines low meanwhile, so that they don't feed
// the card through its inputs. It reconfigures the bus pins, so it must run before the bus is
// acquired.
void power_cycle() {
    zarn_hal_power_disable_external_3_3v();
    const GpioPin* lines[] = {&gpio_spi_d_sck, &gpio_spi_d_mosi, &gpio_spi_d_miso};
    for(const GpioPin* line : lines) {
        // The level is set before the pin becomes an output, so the line doesn't start out high.
        zarn_hal_gpio_write(line, false);
        zarn_hal_gpio_init_simple(line, GpioModeOutputPushPull);
    }
    zarn_hal_gpio_write(&gpio_sdcard_cs, false);
    zarn_hal_gpio_write(&gpio_sdcard_cd, false);
    zarn_hal_gpio_init_simple(&gpio_sdcard_cd, GpioModeOutputOpenDrain);
    zarn_delay_ms(250);
    zarn_hal_gpio_write(&gpio_sdcard_cs, true);
    // The lines return to their bus function before the supply comes back.
    for(const GpioPin* line : lines) {
        zarn_hal_gpio_init_ex(line, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, 5);
    }
    // Card detect was driven as an output above and has to be an input again before
    // zarn_hal_sd_is_present can read it.
    zarn_hal_sd_presence_init();
    zarn_hal_power_enable_external_3_3v();
    zarn_delay_ms(100);
}

// CMD55 + ACMD41 until the card leaves the idle state; the answer, or 0x01 after 100 rounds.
uint8_t app_op_cond(uint32_t arg, bool check_cmd55) {
    for(int round = 0; round < 100; round++) {
        const SdSpiCmdAnswer app = cmd(SD_CMD55_APP_CMD, 0, SdSpiCmdAnswerTypeR1);
        // With checking on, a refused CMD55 is reported as 0xFF, which the caller treats as
        // failure.
        if(check_cmd55 && app.r1 != 0x01) return 0xFF;
        const uint8_t r1 = cmd(SD_CMD41_SD_APP_OP_COND, arg, SdSpiCmdAnswerTypeR1).r1;
        // Any answer other than idle ends the loop, be it 0x00 for ready or 0x05 for an unknown
        // command; the caller judges it.
        if(r1 != 0x01) return r1;
    }
    return 0x01;
}

// One pass through the start-up sequence: reset to idle, find out the card's version, wait until
// it is ready, then read its addressing mode. On false, zarn_hal_sd_init starts over from CMD0.
bool init_attempt() {
    bool idle = false;
    // CMD0 with chip select low puts the card in SPI mode; 0x01 is the idle answer.
    for(int i = 0; i < 100 && !idle; i++) idle = cmd(SD_CMD0_GO_IDLE_STATE, 0, SdSpiCmdAnswerTypeR1).r1 == 0x01;
    if(!idle) return false;

    // 0x1AA announces a supply of 2.7 to 3.6 V and the check pattern 0xAA.
    const SdSpiCmdAnswer if_cond = cmd(SD_CMD8_SEND_IF_COND, 0x1AA, SdSpiCmdAnswerTypeR7);
    // Bit 0x04 is the illegal-command flag: CMD8 came in with version 2, so older cards reject it.
    if(if_cond.r1 & 0x04) {
        // Version 1 card: byte addressing.
        if(app_op_cond(0, false) == 0x01) return false;
        sd_high_capacity = false;
        return true;
    }
    if(if_cond.r1 != 0x01) return false;

    // Bit 30 of the argument tells the card that the host can handle high capacity.
    uint8_t r1 = app_op_cond(0x40000000, false);
    if(r1 == 0x01) return false;
    // A card that rejects the command with that argument is asked again with argument 0, this time
    // with the CMD55 answers checked.
    if(r1 & 0x04) {
        r1 = app_op_cond(0, true);
        if(r1 == 0x01 || r1 == 0xFF) return false;
    }
    const SdSpiCmdAnswer ocr = cmd(SD_CMD58_READ_OCR, 0, SdSpiCmdAnswerTypeR3);
    if(ocr.r1 != 0) return false;
    // r2 holds bits 31 to 24 of the OCR, so 0x40 is bit 30, the card capacity status.
    sd_high_capacity = (ocr.r2 & 0x40) != 0;
    return true;
}

ZarnStatus wait_card_clean() {
    const uint32_t start = zarn_get_tick();
    do {
        const SdSpiCmdAnswer status = cmd(SD_CMD13_SEND_STATUS, 0, SdSpiCmdAnswerTypeR2);
        if(status.r1 == 0 && status.r2 == 0) return ZarnStatusOk;
    } while(zarn_get_tick() - start < kCardTimeoutMs);
    return ZarnStatusErrorTimeout;
}

// Block 100 is address 100 on a high-capacity card and 51200 on others. The 32-bit product holds
// for blocks below 8388608, which is 4 GiB.
uint32_t card_address(uint32_t block) {
    return sd_high_capacity ? block : block * kBlockSize;
}

// CMD16 opens every transfer; its answer tells a silent card from one that refuses.
bool set_block_length() {
    const uint8_t r1 = cmd(SD_CMD16_SET_BLOCKLEN, kBlockSize, SdSpiCmdAnswerTypeR1).r1;
    if(r1 == 0xFF) card_went_silent = true;
    return r1 == 0;
}

ZarnStatus device_read(uint32_t* buff, uint32_t sector, uint32_t count) {
    if(!set_block_length()) return ZarnStatusError;
    auto* bytes = reinterpret_cast<uint8_t*>(buff);
    for(uint32_t i = 0; i < count; i++) {
        if(cmd(SD_CMD17_READ_SINGLE_BLOCK, card_address(sector + i), SdSpiCmdAnswerTypeR1).r1 != 0) return ZarnStatusError;
        select_card();
        if(!wait_byte(kDataToken, kCardTimeoutMs)) {
            deselect_card();
            return ZarnStatusError;
        }
        zarn_check(zarn_hal_spi_bus_trx_dma(zarn_hal_sd_spi_handle, nullptr, bytes + i * kBlockSize, kBlockSize, kDmaTimeoutMs));
        rx_byte();
        rx_byte();
        deselect_card();
    }
    return wait_card_clean();
}

ZarnStatus device_write(const uint32_t* buff, uint32_t sector, uint32_t count) {
    if(!set_block_length()) return ZarnStatusError;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buff);
    for(uint32_t i = 0; i < count; i++) {
        if(cmd(SD_CMD24_WRITE_SINGLE_BLOCK, card_address(sector + i), SdSpiCmdAnswerTypeR1).r1 != 0) return ZarnStatusError;
        select_card();
        const uint8_t start[3] = {0xFF, 0xFF, kDataToken};
        tx(start, sizeof(start));
        zarn_check(zarn_hal_spi_bus_trx_dma(zarn_hal_sd_spi_handle, bytes + i * kBlockSize, nullptr, kBlockSize, kDmaTimeoutMs));
        rx_byte();
        rx_byte();
        const uint8_t response = rx_byte();
        rx_byte();
        if((response & 0x1F) != 0x05) {
            deselect_card();
            return ZarnStatusError;
        }
        deselect_card();
        select_card();
        const bool released = wait_byte(0xFF, kCardTimeoutMs);
        deselect_card();
        if(!released) return ZarnStatusError;
    }
    return wait_card_clean();
}

// Holds the bus for one operation. The operation must not acquire the bus itself, which is why
// with_recovery calls zarn_hal_sd_init between two runs and not inside one.
template <typename Operation>
ZarnStatus on_fast_handle(Operation operation) {
    zarn_hal_spi_acquire(&zarn_hal_spi_bus_handle_sd_fast);
    zarn_hal_sd_spi_handle = &zarn_hal_spi_bus_handle_sd_fast;
    const ZarnStatus status = operation();
    zarn_hal_sd_spi_handle = nullptr;
    zarn_hal_spi_release(&zarn_hal_spi_bus_handle_sd_fast);
    return status;
}

ZarnStatus card_init(bool power_reset);

// Retries a failed transfer up to ten times, re-initialising the card (with a power cycle on every
// other try, starting with the first) and stopping once the card is gone. A card that had gone
// silent and answers once re-initialised has been swapped or lost its power: the transfer is not
// retried on it (see card_replaced).
template <typename Transfer>
ZarnStatus with_recovery(Transfer transfer) {
    if(card_replaced) return ZarnStatusError;
    card_went_silent = false;
    ZarnStatus status = on_fast_handle(transfer);
    for(int attempt = 0; status != ZarnStatusOk && attempt < kRecoveryTries; attempt++) {
        if(!zarn_hal_sd_is_present()) return status;
        if(card_init(attempt % 2 == 0) != ZarnStatusOk) continue;
        if(card_went_silent) {
            card_replaced = true;
            return ZarnStatusError;
        }
        status = on_fast_handle(transfer);
    }
    return status;
}

// Reads a CSD or CID register: 16 bytes after the data token.
bool read_register(SdSpiCmd command, uint8_t out[16]) {
    if(cmd(command, 0, SdSpiCmdAnswerTypeR1).r1 != 0) return false;
    select_card();
    const bool token = wait_byte(kDataToken, kCardTimeoutMs);
    if(token) {
        zarn_check(zarn_hal_spi_bus_rx(zarn_hal_sd_spi_handle, out, 16, kBusTimeoutMs));
        rx_byte();
        rx_byte();
    }
    deselect_card();
    return token;
}

// The registers arrive highest bit first, so bit 127 is the top bit of byte 0. Bits 83 to 80 lie
// in byte 15 - 10 = 5, its lower half. At most 32 bits fit the result.
uint32_t bits(const uint8_t* reg, unsigned msb, unsigned lsb) {
    uint32_t value = 0;
    // The test comes before the decrement, so the loop covers msb down to lsb inclusive and also
    // ends properly for lsb 0.
    for(unsigned bit = msb + 1; bit-- > lsb;) {
        const unsigned byte = 15 - bit / 8;
        value = (value << 1) | ((reg[byte] >> (bit % 8)) & 1);
    }
    return value;
}

} // namespace

// The pull-up holds the line high in an empty slot; a card pulls it low, which
// zarn_hal_sd_is_present reads as present.
void zarn_hal_sd_presence_init(void) {
    zarn_hal_gpio_init(&gpio_sdcard_cd, GpioModeInput, GpioPullUp, GpioSpeedLow);
}

bool zarn_hal_sd_is_present(void) {
    return !zarn_hal_gpio_read(&gpio_sdcard_cd);
}

uint8_t zarn_hal_sd_max_mount_retry_count(void) {
    return 10;
}

namespace {

ZarnStatus card_init(bool power_reset) {
    if(power_reset) power_cycle();
    zarn_hal_spi_acquire(&zarn_hal_spi_bus_handle_sd_slow);
    zarn_hal_sd_spi_handle = &zarn_hal_spi_bus_handle_sd_slow;

    zarn_hal_gpio_write(zarn_hal_sd_spi_handle->cs, true);
    uint8_t clocks[80];
    memset(clocks, 0xFF, sizeof(clocks));
    tx(clocks, sizeof(clocks));

    ZarnStatus status = ZarnStatusError;
    for(int attempt = 0; attempt < 128 && status != ZarnStatusOk; attempt++) {
        if(init_attempt()) status = ZarnStatusOk;
    }

    zarn_hal_sd_spi_handle = nullptr;
    zarn_hal_spi_release(&zarn_hal_spi_bus_handle_sd_slow);
    return status;
}

} // namespace

ZarnStatus zarn_hal_sd_init(bool power_reset) {
    card_replaced = false;
    return card_init(power_reset);
}

ZarnStatus zarn_hal_sd_read_blocks(uint32_t* buff, uint32_t sector, uint32_t count) {
    zarn_check(buff);
    return with_recovery([&] { return device_read(buff, sector, count); });
}

ZarnStatus zarn_hal_sd_write_blocks(const uint32_t* buff, uint32_t sector, uint32_t count) {
    zarn_check(buff);
    return with_recovery([&] { return device_write(buff, sector, count); });
}

ZarnStatus zarn_hal_sd_get_card_state(void) {
    if(card_replaced) return ZarnStatusError;
    return on_fast_handle([] {
        const SdSpiCmdAnswer status = cmd(SD_CMD13_SEND_STATUS, 0, SdSpiCmdAnswerTypeR2);
        return status.r1 == 0 && status.r2 == 0 ? ZarnStatusOk : ZarnStatusError;
    });
}

// Reads both registers in one hold of the bus, then decodes them. On failure info is left
// untouched.
ZarnStatus zarn_hal_sd_info(ZarnHalSdInfo* info) {
    zarn_check(info);
    uint8_t csd[16], cid[16];
    const ZarnStatus status = on_fast_handle([&] {
        return read_register(SD_CMD9_SEND_CSD, csd) && read_register(SD_CMD10_SEND_CID, cid) ? ZarnStatusOk :
                                                                                                 ZarnStatusError;
    });
    if(status != ZarnStatusOk) return status;

    // Also ends the two text fields: 2 and 5 bytes are copied into arrays of 3 and 6.
    memset(info, 0, sizeof(*info));
    // Structure value 1 marks the version 2 layout, where the size field counts units of 512 KiB.
    // A field of 15159 gives 15160 * 524288 = 7948206080 bytes.
    if(bits(csd, 127, 126) == 1) {
        info->capacity = uint64_t(bits(csd, 69, 48) + 1) * 524288;
        info->block_size = 512;
    } else {
        info->block_size = 1u << bits(csd, 83, 80);
        // In the version 1 layout the size is count times multiplier times block length: a size
        // field of 4095, a multiplier field of 7 and 512-byte blocks give 4096 * 512 * 512, or 1
        // GiB.
        info->capacity = uint64_t(bits(csd, 73, 62) + 1) * (1u << (bits(csd, 49, 47) + 2)) * info->block_size;
    }
    info->logical_block_size = 512;
    info->logical_block_count = uint32_t(info->capacity / 512);
    info->manufacturer_id = cid[0];
    memcpy(info->oem_id, &cid[1], 2);
    memcpy(info->product_name, &cid[3], 5);
    info->product_revision_major = cid[8] >> 4;
    info->product_revision_minor = cid[8] & 0x0F;
    info->product_serial_number = uint32_t(cid[9]) << 24 | uint32_t(cid[10]) << 16 | uint32_t(cid[11]) << 8 | cid[12];
    info->manufacturing_month = cid[14] & 0x0F;
    // The year is an eight-bit offset from 2000 split over two bytes: 0x01 and 0x4A give 20 and
    // month 10, so October 2020.
    info->manufacturing_year = 2000 + uint16_t(((cid[13] & 0x0F) << 4) | (cid[14] >> 4));
    return ZarnStatusOk;
}
