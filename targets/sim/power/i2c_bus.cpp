// The board's I2C wires: address decoding, acknowledge bits and the transaction log.
#include "i2c_bus.h"

#include <cstdio>
#include <utility>

#include "targets/zarn_hal/chip_port.h"

namespace sim {

namespace {

// Carries controller transactions to the simulated devices and logs them as text. A start looks up
// the address and makes that device active on its wire; writes and reads then go to it until a
// stop or another start. The bus mutex is held during device calls, so a device must not call back
// into the bus. RegisterDevice turns the byte stream into register accesses.
std::string hex(uint8_t byte) {
    char text[4];
    snprintf(text, sizeof(text), "%02X", unsigned(byte));
    return text;
}

constexpr size_t kLogLimit = 100000;

} // namespace

void I2cBusModel::attach(chip::I2cController controller, uint8_t address, I2cDevice* device) {
    std::lock_guard lock(mutex_);
    wire(controller).slots[address].device = device;
}

void I2cBusModel::set_answering(chip::I2cController controller, uint8_t address, bool answering) {
    std::lock_guard lock(mutex_);
    // Indexing creates a missing slot, so this may run before or after attach. It takes effect at
    // the next start.
    wire(controller).slots[address].answering = answering;
}

void I2cBusModel::set_logging(bool logging) {
    std::lock_guard lock(mutex_);
    logging_ = logging;
    log_.clear();
}

std::vector<std::string> I2cBusModel::take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
}

I2cBusModel::Wire& I2cBusModel::wire(chip::I2cController controller) {
    return wires_[controller == chip::I2cController::I2c1 ? 0 : 1];
}

void I2cBusModel::note(Wire& wire, const std::string& token) {
    if(!logging_) return;
    if(!wire.line.empty()) wire.line += ' ';
    wire.line += token;
}

bool I2cBusModel::start(chip::I2cController controller, uint8_t address_byte) {
    chip::HostScope host;
    std::lock_guard lock(mutex_);
    Wire& w = wire(controller);
    note(w, w.held ? "Sr" : "S");
    w.held = true;
    auto slot = w.slots.find(uint8_t(address_byte >> 1));
    I2cDevice* next = slot != w.slots.end() && slot->second.answering ? slot->second.device : nullptr;
    // A repeated start to the same device does not end its transaction, as when a register pointer
    // is written and then read from.
    if(w.active && w.active != next) w.active->end();
    w.active = next;
    if(next) next->begin(address_byte & 1);
    note(w, hex(address_byte) + (next ? "" : "!"));
    return next != nullptr;
}

bool I2cBusModel::write(chip::I2cController controller, const uint8_t* data, size_t size) {
    chip::HostScope host;
    std::lock_guard lock(mutex_);
    Wire& w = wire(controller);
    for(size_t i = 0; i < size; i++) {
        const bool acknowledged = w.active && w.active->receive(data[i]);
        note(w, hex(data[i]) + (acknowledged ? "" : "!"));
        // Stops at the first refused byte; the rest is neither delivered nor logged.
        if(!acknowledged) return false;
    }
    return true;
}

void I2cBusModel::read(chip::I2cController controller, uint8_t* data, size_t size, bool nack_last) {
    chip::HostScope host;
    std::lock_guard lock(mutex_);
    Wire& w = wire(controller);
    for(size_t i = 0; i < size; i++) {
        // Nobody drives the data line: the pull-up reads as ones.
        data[i] = w.active ? w.active->transmit() : 0xFF;
        note(w, "r" + hex(data[i]));
    }
    (void)nack_last;
}

void I2cBusModel::stop(chip::I2cController controller) {
    chip::HostScope host;
    std::lock_guard lock(mutex_);
    Wire& w = wire(controller);
    if(w.active) w.active->end();
    w.active = nullptr;
    w.held = false;
    note(w, "P");
    if(logging_) {
        // A full log drops its oldest transaction.
        if(log_.size() == kLogLimit) log_.erase(log_.begin());
        log_.push_back(std::exchange(w.line, {}));
    }
}

void RegisterDevice::begin(bool read) {
    // The pointer itself is kept, so a read continues where the last transfer left it: writing
    // 0x08 and then reading two bytes returns registers 0x08 and 0x09.
    expect_pointer_ = !read;
}

bool RegisterDevice::receive(uint8_t byte) {
    if(expect_pointer_) {
        pointer_ = byte;
        expect_pointer_ = false;
    } else {
        // The pointer is 8 bits wide and wraps from 0xFF to 0x00.
        write_register(pointer_++, byte);
    }
    return true;
}

uint8_t RegisterDevice::transmit() {
    return read_register(pointer_++);
}

void RegisterDevice::end() {
    transaction_ended();
}

} // namespace sim
