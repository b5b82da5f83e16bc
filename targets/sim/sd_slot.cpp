// The microSD slot: the card model on the display/SD bus (chip select PC12), its card-detect switch
// (PC10, low while a card is in) and its supply behind the external 3.3 V switch (PA3); DIR/sd.img
// is created on first start, sparse, and formatted the way the device formats a card.
#include <sys/stat.h>

#include "board_i.h"
#include "models/sd_card.h"
#include "models/sd_card_format.h"

namespace sim {

namespace {

constexpr chip::GpioPort kCsPort = chip::GpioPort::C;
constexpr uint8_t kCsPin = 12;
constexpr chip::GpioPort kDetectPort = chip::GpioPort::C;
constexpr uint8_t kDetectPin = 10;
constexpr chip::GpioPort kSupplyPort = chip::GpioPort::A;
constexpr uint8_t kSupplyPin = 3;

void update_detect(Board& b) {
    b.gpio->drive(kDetectPort, kDetectPin, b.sd_card->detect_level());
}

std::string card_command(const std::vector<std::string>& args) {
    Board& b = board();
    if(args.size() == 1 && args[0] == "remove") {
        b.sd_card->remove();
    } else if(args.size() == 1 && args[0] == "insert") {
        b.sd_card->insert();
    } else if(args.size() == 1 && args[0] == "state") {
        return b.sd_card->present() ? "ok inserted" : "ok removed";
    } else if(args.size() == 2 && args[0] == "fault") {
        if(args[1] == "noanswer") {
            b.sd_card->set_unresponsive(true);
        } else if(args[1] == "answer") {
            b.sd_card->set_unresponsive(false);
        } else if(args[1] == "writereject") {
            b.sd_card->reject_next_write();
        } else {
            return "err usage: card fault noanswer|answer|writereject|remove-at N";
        }
    } else if(args.size() == 3 && args[0] == "fault" && args[1] == "remove-at") {
        char* end = nullptr;
        const unsigned long block = strtoul(args[2].c_str(), &end, 10);
        if(args[2].empty() || *end) return "err bad block number: " + args[2];
        b.sd_card->remove_at_block(uint32_t(block));
    } else {
        return "err usage: card remove|insert|state|fault ...";
    }
    update_detect(b);
    return "ok";
}

} // namespace

void sd_slot_init(Board& b) {
    const std::string image = b.options.data_dir + "/sd.img";
    struct stat info;
    if(stat(image.c_str(), &info) != 0 &&
       !(SdCard::create_image(image, b.profile.sd_size) && sd_card_factory_format(image))) {
        b.console->note("sd card: cannot prepare a new card image");
    }
    b.sd_card = std::make_unique<SdCard>();
    std::string error;
    if(!b.sd_card->attach(image, &error)) {
        b.console->note("sd card: " + error);
        b.sd_card->remove();
    }
    update_detect(b);

    SdCard* card = b.sd_card.get();
    // Chip selects have pull-ups on the board, so a device is deselected until its pin is set up.
    b.gpio->set_board_pull(kCsPort, kCsPin, true);
    b.spi_devices.push_back({chip::SpiController::Spi2, kCsPort, kCsPin, [card, &b](uint8_t mosi) {
        const uint8_t miso = card->exchange(mosi);
        if(card->take_pulled_out()) update_detect(b);
        return miso;
    }, [card, &b](const uint8_t* mosi, uint8_t* miso, size_t size) {
        card->exchange_block(mosi, miso, size);
        if(card->take_pulled_out()) update_detect(b);
    }});
    b.gpio->observe(kCsPort, kCsPin, [card](bool level) { card->set_chip_select(!level); });
    b.gpio->observe(kSupplyPort, kSupplyPin, [card](bool level) { card->set_power(level); });
    b.control->add("card", card_command,
        "card remove|insert|state | card fault noanswer|answer|writereject|remove-at BLOCK: the microSD slot");
}

} // namespace sim
