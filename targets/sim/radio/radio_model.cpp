// The co-processor's firmware as the application core and a central see it: boot and the system
// channel, the controller, GAP (advertising, one peripheral link, passkey and numeric-comparison
// pairing, bonds kept in the shared bonding area) and the GATT server. Every command runs at once
// under the chip's lock; events wait in two queues (system, BLE) and hold the mailbox line raised.
#include "radio_model.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/random.h>

#include "radio_link.h"

namespace sim {

namespace {

// Guards the bond area against both cores: the application takes it through hsem_try_lock, the
// radio through nvm_try_lock or nvm_lock, and hsem_unlock retries a postponed bond write when this
// one is released.
constexpr uint8_t kNvmSemaphore = 8;
constexpr uint32_t kCrashMarker = 0x1170FD0F;
constexpr uint8_t kBondMagic[2] = {'K', 'B'};
// Two magic bytes, one count byte and one byte left at zero; the RadioBond records follow
// directly.
constexpr size_t kBondHeader = 4;
constexpr uint8_t kReasonRemoteTerminated = 0x13;
constexpr uint8_t kReasonLocalHost = 0x16;
constexpr uint8_t kReasonTimeout = 0x08;
constexpr uint8_t kPairingFailed = 0x02;
constexpr uint8_t kKeyMissing = 0x06;
// The ATT protocol allows 30 seconds for the confirmation of an indication, after which the link
// is no longer usable; tick() applies this.
constexpr uint64_t kAttTimeoutMs = 30000;

// The central's serial-service characteristics, watched for the credit monitor.
constexpr uint8_t kSerialRxUuid[16] = {0x00, 0x00, 0xfe, 0x62, 0x8e, 0x22, 0x45, 0x41, 0x9d, 0x4c, 0x21, 0xed,
    0xae, 0x82, 0xed, 0x19};
constexpr uint8_t kSerialFlowUuid[16] = {0x00, 0x00, 0xfe, 0x63, 0x8e, 0x22, 0x45, 0x41, 0x9d, 0x4c, 0x21, 0xed,
    0xae, 0x82, 0xed, 0x19};

// Loops because getrandom may deliver fewer bytes than asked for or be interrupted by a signal. A
// short result advances the pointer, and a failed call is simply tried again.
void random_bytes(uint8_t* out, size_t size) {
    while(size) {
        const ssize_t got = getrandom(out, size, 0);
        if(got > 0) {
            out += got;
            size -= size_t(got);
        }
    }
}

// Link frames carry integers low byte first, so 0x0123 is sent as 0x23, 0x01.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for(int i = 0; i < 4; i++) out.push_back(uint8_t(value >> (8 * i)));
}

// Reads what put16 writes. There is no bounds check here, so callers test the payload size before
// they pick an offset.
uint16_t get16(const std::vector<uint8_t>& data, size_t at) {
    return uint16_t(data[at] | data[at + 1] << 8);
}

uint32_t get32(const std::vector<uint8_t>& data, size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

Uuid wide_uuid(const uint8_t (&bytes)[16]) {
    Uuid uuid;
    uuid.wide = true;
    memcpy(uuid.bytes, bytes, 16);
    return uuid;
}

bool can_enter_passkey(uint8_t io) {
    return io == chip::RadioIoKeyboardOnly || io == chip::RadioIoKeyboardDisplay;
}

bool can_compare(uint8_t io) {
    return io == chip::RadioIoDisplayYesNo || io == chip::RadioIoKeyboardDisplay;
}

} // namespace

// Reads pairs of a word and a number until the first one that does not parse. A missing file
// leaves the default state, a missing key leaves that field at its default, and unknown keys are
// skipped.
RadioFirmwareState radio_firmware_load(const std::string& path) {
    RadioFirmwareState state;
    std::ifstream in(path);
    std::string key;
    // Values are read as unsigned and then narrowed: extracting straight into a uint8_t would read
    // one character, so "13" would become '1'.
    unsigned value;
    while(in >> key >> value) {
        if(key == "boot_fus") state.boot_fus = value;
        if(key == "stack_installed") state.stack_installed = value;
        if(key == "stack_type") state.stack_type = uint8_t(value);
        if(key == "stack_major") state.stack_major = uint8_t(value);
        if(key == "stack_minor") state.stack_minor = uint8_t(value);
        if(key == "send_ready") state.send_ready = value;
    }
    return state;
}

// Replaces the whole file. The uint8_t fields are widened to unsigned because a stream would
// otherwise print them as characters, which radio_firmware_load could not parse back.
void radio_firmware_save(const std::string& path, const RadioFirmwareState& state) {
    std::ofstream out(path, std::ios::trunc);
    out << "boot_fus " << state.boot_fus << "\nstack_installed " << state.stack_installed << "\nstack_type "
        << unsigned(state.stack_type) << "\nstack_major " << unsigned(state.stack_major) << "\nstack_minor "
        << unsigned(state.stack_minor) << "\nsend_ready " << state.send_ready << "\n";
}

RadioModel::RadioModel(std::string data_dir, std::function<void()> raise_irq)
    : dir_(std::move(data_dir)), raise_irq_(std::move(raise_irq)) {
    // Uses dir_ rather than data_dir, which has already been moved from.
    firmware_ = radio_firmware_load(dir_ + "/firmware");
    // Both callbacks capture this and take no lock themselves: the GATT server is called with
    // mutex_ held, so post() and send() run under the caller's lock. The event is copied so that
    // the handle of the current link can be filled in.
    gatt_.on_event = [this](const chip::RadioEvent& event) {
        chip::RadioEvent copy = event;
        copy.conn_handle = conn_handle_;
        post(chip::RadioChannel::Ble, copy);
    };
    gatt_.send_pdu = [this](const std::vector<uint8_t>& pdu) { send(LinkAttFromDevice, pdu); };
}

// ---- events and the central -------------------------------------------------------------------

void RadioModel::post(chip::RadioChannel channel, const chip::RadioEvent& event) {
    events_[unsigned(channel)].push_back(event);
    raise_irq_();
}

// Posts an event that has no fields beyond code, status and handle. Its queue follows from the
// code: 0x9200 and above goes to the system channel, anything lower to the BLE channel.
void RadioModel::post_simple(chip::RadioEventCode code, uint8_t status) {
    chip::RadioEvent event{};
    event.code = code;
    event.status = status;
    event.conn_handle = conn_handle_;
    const bool system = uint16_t(code) >= 0x9200;
    post(system ? chip::RadioChannel::System : chip::RadioChannel::Ble, event);
}

void RadioModel::send(uint8_t type, const std::vector<uint8_t>& payload) {
    // With no central attached the frame is dropped, so callers need not check first.
    if(central_) central_(type, payload);
}

// Removes the oldest event of one channel and hands out a copy. False means the queue is empty and
// *event is untouched, so a reader can call this until it returns false.
bool RadioModel::take_event(chip::RadioChannel channel, chip::RadioEvent* event) {
    Lock lock(mutex_);
    auto& queue = events_[unsigned(channel)];
    if(queue.empty()) return false;
    *event = queue.front();
    queue.pop_front();
    return true;
}

void RadioModel::central_attached(std::function<void(uint8_t, const std::vector<uint8_t>&)> send_frame) {
    Lock lock(mutex_);
    central_ = std::move(send_frame);
}

// The central's side of the socket is gone, so the firmware sees a timeout and no frame is sent.
// The link is dropped before the callback is cleared.
void RadioModel::central_detached() {
    Lock lock(mutex_);
    if(connected_) drop_link(kReasonTimeout, 0, false);
    central_ = nullptr;
}

// The common end of a link, whichever side caused it. The two sides can get different reasons, as
// the side that asked sees a local one and the other a remote one. Without a link it does nothing,
// so reset_ble can call it at any time.
void RadioModel::drop_link(uint8_t reason_to_firmware, uint8_t reason_to_central, bool tell_central) {
    if(!connected_) return;
    if(tell_central) send(LinkDisconnected, {reason_to_central});
    connected_ = false;
    // Authentication belongs to one link: the next one must pair or send LinkEncrypt again.
    att_ = AttLink{};
    pairing_ = Pairing::None;
    gatt_.link_lost();
    // conn_handle_ is not cleared when a link ends, so this event still names the link that was
    // lost.
    post_simple(chip::RadioEventCode::DisconnectionComplete, reason_to_firmware);
}

// Has to be called regularly, since nothing else ends a link whose central does not confirm an
// indication. A start time of 0 means that none is outstanding.
void RadioModel::tick() {
    Lock lock(mutex_);
    const uint64_t since = gatt_.indication_since();
    if(!connected_ || !since) return;
    using namespace std::chrono;
    const uint64_t now = uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    // At exactly 30000 ms the link stays up; at 30001 ms it is dropped and both sides get the
    // timeout reason.
    if(now - since > kAttTimeoutMs) drop_link(kReasonTimeout, kReasonTimeout, true);
}

// Entry point for frames from the central. A frame with the wrong size or in the wrong state is
// ignored without a reply, except for scan and connect, which get a refusal. Unknown types are
// ignored too.
void RadioModel::central_frame(uint8_t type, const std::vector<uint8_t>& payload) {
    Lock lock(mutex_);
    switch(type) {
    case LinkScan: {
        if(!stack_running_ || !adv_.discoverable || connected_) return send(LinkNoAdvertising, {});
        // Layout: a byte of 1, the two intervals, then advertising data and scan response, both
        // preceded by a length byte. The 31-byte limits in the setters keep both lengths within
        // one byte.
        std::vector<uint8_t> out{1};
        put16(out, adv_.interval_min);
        put16(out, adv_.interval_max);
        out.push_back(uint8_t(adv_.data.size()));
        out.insert(out.end(), adv_.data.begin(), adv_.data.end());
        out.push_back(uint8_t(adv_.scan_response.size()));
        out.insert(out.end(), adv_.scan_response.begin(), adv_.scan_response.end());
        return send(LinkAdvertising, out);
    }
    case LinkConnect: {
        // The payload is the 6-byte peer address followed by interval, latency and timeout at
        // offsets 6, 8 and 10, 12 bytes in total. A refusal is answered with 0x3E, the HCI code
        // for a connection that failed to be established.
        if(payload.size() != 12 || connected_ || !stack_running_ || !adv_.discoverable) {
            return send(LinkDisconnected, {0x3E});
        }
        memcpy(peer_, payload.data(), 6);
        connected_ = true;
        // Advertising ends with the connection and does not come back after a disconnect: the
        // firmware has to call aci_gap_set_discoverable again.
        adv_.discoverable = false;
        // A new number for the new link lets commands that still carry the handle of an earlier
        // link fail with an unknown connection.
        conn_handle_ = next_conn_handle_++;
        att_ = AttLink{};
        // Credit granted on an earlier link does not count here. The received and overrun totals
        // carry on across links.
        credit_.credit = 0;
        std::vector<uint8_t> out;
        put16(out, conn_handle_);
        send(LinkConnected, out);
        chip::RadioEvent event{};
        event.code = chip::RadioEventCode::LeConnectionComplete;
        event.conn_handle = conn_handle_;
        event.interval = get16(payload, 6);
        event.latency = get16(payload, 8);
        event.timeout = get16(payload, 10);
        return post(chip::RadioChannel::Ble, event);
    }
    case LinkDisconnect:
        // The central chose to leave, so it gets no frame back. The firmware sees the first
        // payload byte as the reason, or 0x13 if there is none.
        return drop_link(payload.empty() ? kReasonRemoteTerminated : payload[0], 0, false);
    case LinkPair:
        return pair_request(payload);
    case LinkPasskey:
        // The two passkeys may arrive in either order. The first is stored with its flag;
        // whichever comes second, here or in aci_gap_pass_key_resp, finds the other flag set and
        // calls pair_finish.
        if(!connected_ || pairing_ != Pairing::Passkey || payload.size() != 4) return;
        peer_passkey_ = get32(payload, 0);
        have_peer_answer_ = true;
        if(have_device_answer_) pair_finish(peer_passkey_ == device_passkey_);
        return;
    case LinkConfirm:
        // The same exchange as for the passkey, with
        // aci_gap_numeric_comparison_value_confirm_yesno as the other half. Both sides must say
        // yes.
        if(!connected_ || pairing_ != Pairing::Numeric || payload.size() != 1) return;
        peer_confirm_ = payload[0];
        have_peer_answer_ = true;
        if(have_device_answer_) pair_finish(peer_confirm_ && device_confirm_);
        return;
    case LinkEncrypt: {
        // A returning central proves its bond by sending the 16-byte key it got in LinkPairResult.
        // Address and key must both match one record.
        if(!connected_ || payload.size() != 16) return;
        for(const RadioBond& bond : bonds_) {
            if(memcmp(bond.address, peer_, 6) == 0 && memcmp(bond.ltk, payload.data(), 16) == 0) {
                att_.authenticated = true;
                send(LinkPairResult, {0});
                // To the firmware, encryption with a stored key ends with the same event as a
                // fresh pairing.
                return post_simple(chip::RadioEventCode::PairingComplete, 0);
            }
        }
        // The link stays up and the firmware is not told; the central can still send LinkPair to
        // make a new bond.
        return send(LinkPairResult, {kKeyMissing});
    }
    case LinkAtt:
        if(!connected_) return;
        // The write is counted before GATT handles it, so it is measured against the credit that
        // stood when it arrived.
        watch_credit_write(payload);
        return gatt_.receive(payload, att_);
    case LinkConnParamResponse: {
        // One byte for accepted or not, then four 16-bit values in the order of the request. The
        // value at offset 3 is not read, as the event reports a single interval, the one at offset
        // 1.
        if(!connected_ || payload.size() != 9) return;
        post_simple(chip::RadioEventCode::L2capConnectionUpdateResponse, payload[0] ? 0 : 1);
        // A rejection ends here with status 1. An acceptance gives two events in order: the
        // response with status 0, then the new parameters.
        if(!payload[0]) return;
        chip::RadioEvent event{};
        event.code = chip::RadioEventCode::LeConnectionUpdateComplete;
        event.conn_handle = conn_handle_;
        event.interval = get16(payload, 1);
        event.latency = get16(payload, 5);
        event.timeout = get16(payload, 7);
        return post(chip::RadioChannel::Ble, event);
    }
    default:
        return;
    }
}

void RadioModel::watch_credit_write(const std::vector<uint8_t>& pdu) {
    // 0x12 and 0x52 are the ATT write request and write command. Both carry the attribute handle
    // in bytes 1 and 2 and the value from byte 3, hence the minimum of 3 bytes.
    if(pdu.size() < 3 || (pdu[0] != 0x12 && pdu[0] != 0x52) || !att_.authenticated) return;
    // Handle 0 means that the characteristic has not been added since the last reset, so there is
    // nothing to watch.
    if(!credit_rx_handle_ || get16(pdu, 1) != credit_rx_handle_) return;
    const uint32_t size = uint32_t(pdu.size() - 3);
    credit_.received += size;
    // Using up the credit exactly is allowed. With a credit of 20, a 23-byte PDU carries 20 bytes
    // and leaves 0; one more byte then counts as an overrun. After an overrun the credit stays at
    // 0 until the firmware grants more.
    if(size > credit_.credit) {
        credit_.overruns++;
        credit_.credit = 0;
    } else {
        credit_.credit -= size;
    }
}

// ---- pairing and bonds --------------------------------------------------------------------------

void RadioModel::pair_request(const std::vector<uint8_t>& payload) {
    if(!connected_ || payload.size() != 3) return;
    const uint8_t peer_io = payload[0];
    peer_bond_ = payload[2];
    for(const RadioBond& bond : bonds_) {
        // The central pairs although a bond for its address exists, so the firmware learns that
        // the bond is lost. The record itself stays until pair_finish replaces it, so a failed
        // attempt does not delete it.
        if(memcmp(bond.address, peer_, 6) == 0) post_simple(chip::RadioEventCode::BondLost);
    }
    // Answers left over from an earlier attempt must not complete this one.
    have_device_answer_ = have_peer_answer_ = false;
    if(!mitm_required_) {
        // Without a man-in-the-middle requirement the link is encrypted but not authenticated.
        pairing_ = Pairing::None;
        send(LinkPairResult, {0});
        return post_simple(chip::RadioEventCode::PairingComplete, 0);
    }
    // The last term rules out KeyboardDisplay on the device, so the device must be DisplayYesNo.
    // With a KeyboardDisplay central that gives numeric comparison; a KeyboardDisplay device goes
    // on to the passkey test below.
    if(can_compare(io_capability_) && can_compare(peer_io) && io_capability_ != chip::RadioIoKeyboardDisplay) {
        pairing_ = Pairing::Numeric;
        uint32_t random;
        random_bytes(reinterpret_cast<uint8_t*>(&random), sizeof(random));
        // Limits the value to six decimal digits, 0 to 999999. The central and the firmware are
        // sent the same number, and the users compare the two displays.
        numeric_ = random % 1000000;
        std::vector<uint8_t> out;
        put32(out, numeric_);
        send(LinkNumeric, out);
        chip::RadioEvent event{};
        event.code = chip::RadioEventCode::NumericComparison;
        event.conn_handle = conn_handle_;
        event.value = numeric_;
        return post(chip::RadioChannel::Ble, event);
    }
    // The central types the number that the device supplies, so the central needs a keyboard. The
    // firmware answers the event with aci_gap_pass_key_resp.
    if(can_enter_passkey(peer_io) && io_capability_ != chip::RadioIoNoInputNoOutput) {
        pairing_ = Pairing::Passkey;
        return post_simple(chip::RadioEventCode::PassKeyRequest);
    }
    // The central can neither type nor compare a number: no pairing meets the requirement.
    pairing_ = Pairing::None;
    send(LinkPairResult, {kPairingFailed});
    post_simple(chip::RadioEventCode::PairingComplete, kPairingFailed);
}

// Ends a passkey or numeric pairing. The state is cleared first, so a repeated answer from either
// side is turned away. The result frame is one byte, or 17 bytes when a new bond adds its key.
void RadioModel::pair_finish(bool success) {
    pairing_ = Pairing::None;
    if(!success) {
        send(LinkPairResult, {kPairingFailed});
        return post_simple(chip::RadioEventCode::PairingComplete, kPairingFailed);
    }
    att_.authenticated = true;
    std::vector<uint8_t> result{0};
    // Both sides must want a bond. Otherwise the link is authenticated for as long as it lasts and
    // nothing is stored.
    if(bonding_ && peer_bond_) {
        RadioBond bond;
        memcpy(bond.address, peer_, 6);
        random_bytes(bond.ltk, sizeof(bond.ltk));
        // Removing the old record first keeps one bond per address, and frees its slot before the
        // check for room.
        std::erase_if(bonds_, [&](const RadioBond& old) { return memcmp(old.address, peer_, 6) == 0; });
        const size_t room = (kNvmSize - kBondHeader) / sizeof(RadioBond);
        // New bonds go to the end, so the front is the oldest and is the one given up when the
        // area is full.
        if(bonds_.size() == room) bonds_.erase(bonds_.begin());
        bonds_.push_back(bond);
        store_bonds();
        result.insert(result.end(), bond.ltk, bond.ltk + 16);
    }
    send(LinkPairResult, result);
    post_simple(chip::RadioEventCode::PairingComplete, 0);
}

// Semaphore owners are 0 for free, 1 for the application core and 2 for the radio. This variant
// does not wait, so store_bonds cannot block a command while the application holds the area.
bool RadioModel::nvm_try_lock() {
    std::lock_guard lock(hsem_mutex_);
    if(hsem_owner_[kNvmSemaphore]) return false;
    hsem_owner_[kNvmSemaphore] = 2;
    return true;
}

void RadioModel::nvm_lock() {
    std::unique_lock lock(hsem_mutex_);
    // The condition variable is shared by all semaphores, so the predicate checks that this
    // particular one is free after a wake-up.
    hsem_free_.wait(lock, [this] { return hsem_owner_[kNvmSemaphore] == 0; });
    hsem_owner_[kNvmSemaphore] = 2;
}

void RadioModel::nvm_unlock() {
    std::lock_guard lock(hsem_mutex_);
    hsem_owner_[kNvmSemaphore] = 0;
    hsem_free_.notify_all();
}

// Replaces the list in memory with the contents of the shared area. Without the magic bytes the
// area counts as empty.
void RadioModel::load_bonds() {
    bonds_.clear();
    // This may wait with mutex_ held. The application can still release the semaphore, because
    // hsem_unlock frees it before it asks for mutex_.
    nvm_lock();
    if(memcmp(nvm_, kBondMagic, 2) == 0) {
        // The count comes from memory that the application can write, so it is capped at the
        // number of records that fit.
        const size_t count = std::min<size_t>(nvm_[2], (kNvmSize - kBondHeader) / sizeof(RadioBond));
        for(size_t i = 0; i < count; i++) {
            RadioBond bond;
            memcpy(&bond, nvm_ + kBondHeader + i * sizeof(RadioBond), sizeof(bond));
            bonds_.push_back(bond);
        }
    }
    nvm_unlock();
}

// Writes the list to the shared area and tells the application how many bytes from offset 0 are in
// use. If the application holds the semaphore, the write is marked as pending and hsem_unlock
// carries it out.
void RadioModel::store_bonds() {
    if(!nvm_try_lock()) {
        nvm_dirty_ = true;
        return;
    }
    nvm_dirty_ = false;
    memset(nvm_, 0, kNvmSize);
    size_t used = 0;
    // With no bonds the area stays zero, without magic bytes, and the event reports size 0.
    // Otherwise the size is 4 plus the record size times the count.
    if(!bonds_.empty()) {
        memcpy(nvm_, kBondMagic, 2);
        nvm_[2] = uint8_t(bonds_.size());
        // Records are copied as raw memory, so the layout of RadioBond is also the storage format
        // that load_bonds expects.
        memcpy(nvm_ + kBondHeader, bonds_.data(), bonds_.size() * sizeof(RadioBond));
        used = kBondHeader + bonds_.size() * sizeof(RadioBond);
    }
    nvm_unlock();
    chip::RadioEvent event{};
    event.code = chip::RadioEventCode::SysNvmUpdated;
    event.value = 0;
    event.size = uint32_t(used);
    post(chip::RadioChannel::System, event);
}

// ---- system channel -----------------------------------------------------------------------------

void RadioModel::transport_enable(bool enabled) {
    Lock lock(mutex_);
    if(!enabled) {
        booted_ = false;
        stack_running_ = false;
        // Events from before the power-off must not reach the application after the next start.
        for(auto& queue : events_) queue.clear();
        return;
    }
    // Enabling twice does not announce the chip a second time.
    if(booted_) return;
    booted_ = true;
    // With send_ready off the chip counts as booted but stays silent, so an application waiting
    // for the ready event does not get it.
    if(!firmware_.send_ready) return;
    // The status tells the application which firmware started: 0 for the wireless stack, 1 for the
    // upgrade service.
    post_simple(chip::RadioEventCode::SysReady, firmware_.boot_fus ? 1 : 0);
    post_simple(chip::RadioEventCode::SysCommandMaySend);
}

void RadioModel::firmware_info(chip::RadioFirmwareInfo* info) {
    Lock lock(mutex_);
    *info = {};
    // Without an installed stack these fields stay zero, while the upgrade service below still
    // reports its own version.
    if(firmware_.stack_installed) {
        info->version_major = firmware_.stack_major;
        info->version_minor = firmware_.stack_minor;
        info->version_sub = firmware_.stack_sub;
        info->version_release_type = 2;
        info->memory_sram2b = 12;
        info->memory_sram2a = 32;
        info->memory_sram1 = 0;
        info->memory_flash = 104;
        info->stack_type = firmware_.stack_type;
    }
    info->fus_version_major = 1;
    info->fus_version_minor = 2;
    info->fus_version_sub = 0;
    info->fus_memory_sram2b = 4;
    info->fus_memory_sram2a = 0;
    info->fus_memory_flash = 20;
}

bool RadioModel::stack_up() const {
    return booted_ && !firmware_.boot_fus && firmware_.stack_installed;
}

uint8_t RadioModel::shci_c2_config() {
    Lock lock(mutex_);
    return booted_ ? chip::RadioStatusOk : chip::RadioStatusFailed;
}

// Turns the BLE stack on. It needs a booted chip that runs the stack and not the upgrade service.
// The reset leaves an empty configuration, so services and security settings must be set up after
// this call.
uint8_t RadioModel::shci_c2_ble_init(const chip::RadioBleConfig& config) {
    Lock lock(mutex_);
    if(!stack_up() || config.links == 0) return chip::RadioStatusFailed;
    reset_ble();
    stack_running_ = true;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::shci_c2_set_flash_activity_control(bool) {
    return chip::RadioStatusOk;
}

uint8_t RadioModel::shci_c2_reinit() {
    Lock lock(mutex_);
    if(!booted_) return chip::RadioStatusFailed;
    reset_ble();
    stack_running_ = false;
    return chip::RadioStatusOk;
}

// Brings BLE back to its state before setup. The link goes first, while its handle and GATT state
// are still there. The bond list is left alone; aci_gap_init reloads it.
void RadioModel::reset_ble() {
    drop_link(kReasonLocalHost, kReasonRemoteTerminated, true);
    gatt_.reset();
    adv_ = RadioAdvertising{};
    // Zero turns watch_credit_write off until aci_gatt_add_char sees the serial characteristics
    // again.
    credit_rx_handle_ = credit_flow_handle_ = 0;
    mitm_required_ = bonding_ = false;
    test_running_ = false;
}

uint8_t RadioModel::shci_c2_fus_get_state(uint8_t* error) {
    Lock lock(mutex_);
    *error = 0;
    if(!booted_) return chip::RadioStatusFailed;
    if(!firmware_.boot_fus) {
        // The stack answers for the upgrade service and restarts into it.
        firmware_.boot_fus = true;
        radio_firmware_save(dir_ + "/firmware", firmware_);
        return 0xFF;
    }
    return 0x00; // idle
}

uint8_t RadioModel::shci_c2_fus_start_ws() {
    Lock lock(mutex_);
    if(!firmware_.boot_fus || !firmware_.stack_installed) return chip::RadioStatusFailed;
    // Accepted: the chip boots the stack from the next power-on.
    firmware_.boot_fus = false;
    radio_firmware_save(dir_ + "/firmware", firmware_);
    return chip::RadioStatusOk;
}

// Hands out the memory itself and takes no lock. The radio touches it while holding semaphore 8,
// so the application must hold that semaphore while it reads or writes here.
uint8_t* RadioModel::nvm_area(size_t* size) {
    *size = kNvmSize;
    return nvm_;
}

uint32_t RadioModel::transport_table_word(unsigned index) {
    Lock lock(mutex_);
    return index < 4 ? table_[index] : 0;
}

// Does not wait and is not recursive: a second attempt by the application on a semaphore it
// already holds returns false.
bool RadioModel::hsem_try_lock(uint8_t semaphore) {
    std::lock_guard lock(hsem_mutex_);
    if(semaphore >= 32 || hsem_owner_[semaphore]) return false;
    hsem_owner_[semaphore] = 1;
    return true;
}

void RadioModel::hsem_unlock(uint8_t semaphore) {
    {
        std::lock_guard lock(hsem_mutex_);
        // The application can release only what it owns; a semaphore held by the radio stays held.
        if(semaphore < 32 && hsem_owner_[semaphore] == 1) hsem_owner_[semaphore] = 0;
        hsem_free_.notify_all();
    }
    if(semaphore == kNvmSemaphore && nvm_dirty_) {
        Lock lock(mutex_);
        // Checked again under the lock, since another thread may have written the bonds in the
        // meantime.
        if(nvm_dirty_) store_bonds();
    }
}

// ---- controller ---------------------------------------------------------------------------------

uint8_t RadioModel::hci_reset() {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    reset_ble();
    return chip::RadioStatusOk;
}

uint8_t RadioModel::hci_read_local_version_information(chip::RadioLocalVersion* version) {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    *version = {0x0B, 0x1703, 0x0B, 0x0030, 0x2012};
    return chip::RadioStatusOk;
}

uint8_t RadioModel::hci_le_set_default_phy(uint8_t, uint8_t, uint8_t) {
    Lock lock(mutex_);
    return stack_running_ ? chip::RadioStatusOk : chip::RadioStatusCommandDisallowed;
}

uint8_t RadioModel::hci_le_read_phy(uint16_t conn_handle, uint8_t* tx_phy, uint8_t* rx_phy) {
    Lock lock(mutex_);
    if(!connected_ || conn_handle != conn_handle_) return chip::RadioStatusUnknownConnection;
    *tx_phy = *rx_phy = 2;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::hci_le_set_scan_response_data(uint8_t length, const uint8_t* data) {
    Lock lock(mutex_);
    // 31 bytes is the limit for legacy advertising and scan response data.
    if(length > 31) return chip::RadioStatusInvalidParameters;
    adv_.scan_response.assign(data, data + length);
    return chip::RadioStatusOk;
}

// Checks that offset and length belong together, such as 6 bytes for an address and 16 for a key.
// The value is not kept.
uint8_t RadioModel::aci_hal_write_config_data(uint8_t offset, uint8_t length, const uint8_t*) {
    Lock lock(mutex_);
    const bool known = (offset == chip::RadioConfigPublicAddress && length == 6) ||
                       (offset == chip::RadioConfigStaticRandomAddress && length == 6) ||
                       ((offset == chip::RadioConfigIrk || offset == chip::RadioConfigErk) && length == 16);
    return known ? chip::RadioStatusOk : chip::RadioStatusInvalidParameters;
}

uint8_t RadioModel::aci_hal_set_tx_power_level(uint8_t, uint8_t level) {
    return level <= 31 ? chip::RadioStatusOk : chip::RadioStatusInvalidParameters;
}

// ---- GAP ----------------------------------------------------------------------------------------

uint8_t RadioModel::aci_gap_init(uint8_t, uint8_t, uint8_t name_length, uint16_t* service_handle,
    uint16_t* name_handle, uint16_t* appearance_handle) {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    // The security database comes from the shared area as the application core left it.
    load_bonds();
    // The GAP service needs 5 records: its declaration, plus a declaration and a value for both
    // the device name (0x2A00) and the appearance (0x2A01). The first failure skips the remaining
    // steps and is returned.
    uint8_t status = gatt_.add_service(Uuid::of16(0x1800), 5, service_handle);
    if(!status) {
        status = gatt_.add_char(*service_handle, Uuid::of16(0x2A00), name_length, chip::RadioCharRead, 0, 0,
            true, name_handle);
    }
    if(!status) {
        status = gatt_.add_char(*service_handle, Uuid::of16(0x2A01), 2, chip::RadioCharRead, 0, 0, false,
            appearance_handle);
    }
    return status;
}

uint8_t RadioModel::aci_gap_set_io_capability(uint8_t io_capability) {
    Lock lock(mutex_);
    if(io_capability > chip::RadioIoKeyboardDisplay) return chip::RadioStatusInvalidParameters;
    io_capability_ = io_capability;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_set_authentication_requirement(uint8_t bonding, uint8_t mitm, uint8_t, uint8_t,
    uint8_t min_key_size, uint8_t max_key_size, uint8_t, uint32_t, uint8_t) {
    Lock lock(mutex_);
    // Bluetooth permits encryption keys of 7 to 16 bytes.
    if(min_key_size < 7 || max_key_size > 16 || min_key_size > max_key_size) return chip::RadioStatusInvalidParameters;
    bonding_ = bonding;
    mitm_required_ = mitm;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_configure_filter_accept_list() {
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_set_discoverable(uint8_t, uint16_t interval_min, uint16_t interval_max, uint8_t,
    const uint8_t* local_name, uint8_t local_name_length, const uint8_t* uuid_list, uint8_t uuid_list_length) {
    Lock lock(mutex_);
    if(!stack_running_ || connected_) return chip::RadioStatusCommandDisallowed;
    // Intervals count in units of 0.625 ms, so the range runs from 20 ms (0x20) to 10.24 s
    // (0x4000).
    if(interval_min < 0x20 || interval_min > interval_max || interval_max > 0x4000) {
        return chip::RadioStatusInvalidParameters;
    }
    // Starts with the flags element: length 2, type 0x01, value 0x06 for general discoverable
    // without classic Bluetooth. The packet is built in a local vector, so a rejected call leaves
    // the current advertising as it was.
    std::vector<uint8_t> data{2, 0x01, 0x06};
    if(local_name_length) {
        // The length byte covers the type byte as well, so local_name must begin with its element
        // type; the same holds for uuid_list.
        data.push_back(local_name_length);
        data.insert(data.end(), local_name, local_name + local_name_length);
    }
    if(uuid_list_length) {
        data.push_back(uuid_list_length);
        data.insert(data.end(), uuid_list, uuid_list + uuid_list_length);
    }
    // With both elements present, 3 + 1 + 1 bytes are overhead and 26 remain. A name of 9 and a
    // list of 17 give 3 + 10 + 18 = 31, which just fits.
    if(data.size() > 31) return chip::RadioStatusInvalidParameters;
    adv_.data = data;
    adv_.interval_min = interval_min;
    adv_.interval_max = interval_max;
    adv_.discoverable = true;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_set_non_discoverable() {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    adv_.discoverable = false;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_terminate(uint16_t conn_handle, uint8_t reason) {
    Lock lock(mutex_);
    if(!connected_ || conn_handle != conn_handle_) return chip::RadioStatusUnknownConnection;
    // The firmware sees that its own host ended the link (0x16), while the central gets the reason
    // passed in.
    drop_link(kReasonLocalHost, reason, true);
    return chip::RadioStatusOk;
}

// Merely asks the central to secure the link. Pairing begins when the central answers with
// LinkPair, or LinkEncrypt if it has a key.
uint8_t RadioModel::aci_gap_peripheral_security_req(uint16_t conn_handle) {
    Lock lock(mutex_);
    if(!connected_ || conn_handle != conn_handle_) return chip::RadioStatusUnknownConnection;
    send(LinkSecurityRequest, {});
    post_simple(chip::RadioEventCode::PeripheralSecurityInitiated);
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_pass_key_resp(uint16_t conn_handle, uint32_t passkey) {
    Lock lock(mutex_);
    if(!connected_ || conn_handle != conn_handle_) return chip::RadioStatusUnknownConnection;
    if(pairing_ != Pairing::Passkey || passkey > 999999) return chip::RadioStatusCommandDisallowed;
    device_passkey_ = passkey;
    last_passkey_ = passkey;
    have_device_answer_ = true;
    // If the central has not typed its number yet, the call still returns OK, and the outcome
    // follows as a PairingComplete event. A wrong number is reported there and not in this status.
    if(have_peer_answer_) pair_finish(peer_passkey_ == device_passkey_);
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_numeric_comparison_value_confirm_yesno(uint16_t conn_handle, uint8_t confirm) {
    Lock lock(mutex_);
    if(!connected_ || conn_handle != conn_handle_) return chip::RadioStatusUnknownConnection;
    if(pairing_ != Pairing::Numeric) return chip::RadioStatusCommandDisallowed;
    device_confirm_ = confirm;
    have_device_answer_ = true;
    // A "no" from the device also waits for the central's answer before the pairing fails.
    if(have_peer_answer_) pair_finish(peer_confirm_ && device_confirm_);
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_allow_rebond(uint16_t conn_handle) {
    Lock lock(mutex_);
    return connected_ && conn_handle == conn_handle_ ? chip::RadioStatusOk : chip::RadioStatusUnknownConnection;
}

uint8_t RadioModel::aci_gap_clear_security_db() {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    bonds_.clear();
    // Storing an empty list wipes the shared area, or does so later if the application holds the
    // semaphore.
    store_bonds();
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_l2cap_connection_parameter_update_req(uint16_t conn_handle, uint16_t interval_min,
    uint16_t interval_max, uint16_t latency, uint16_t timeout) {
    Lock lock(mutex_);
    if(!connected_ || conn_handle != conn_handle_) return chip::RadioStatusUnknownConnection;
    // The interval counts in units of 1.25 ms, so the minimum of 6 is 7.5 ms.
    if(interval_min < 6 || interval_min > interval_max) return chip::RadioStatusInvalidParameters;
    std::vector<uint8_t> out;
    put16(out, interval_min);
    put16(out, interval_max);
    put16(out, latency);
    put16(out, timeout);
    // OK means that the request was sent. Whether the central accepts it arrives later as an
    // event, through LinkConnParamResponse.
    send(LinkConnParamRequest, out);
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_additional_beacon_start(uint16_t, uint16_t, const uint8_t*, uint8_t length) {
    Lock lock(mutex_);
    if(!stack_running_ || length > 31) return chip::RadioStatusCommandDisallowed;
    adv_.beacon = true;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_gap_additional_beacon_stop() {
    Lock lock(mutex_);
    adv_.beacon = false;
    return chip::RadioStatusOk;
}

// ---- GATT ---------------------------------------------------------------------------------------

uint8_t RadioModel::aci_gatt_init() {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    uint16_t service, changed;
    // Four records: the service declaration, the declaration and value of Service Changed
    // (0x2A05), and the descriptor with which a client turns indications on.
    uint8_t status = gatt_.add_service(Uuid::of16(0x1801), 4, &service);
    if(!status) status = gatt_.add_char(service, Uuid::of16(0x2A05), 4, chip::RadioCharIndicate, 0, 0, false, &changed);
    return status;
}

uint8_t RadioModel::aci_gatt_add_service(const chip::RadioUuid& uuid, uint8_t max_records, uint16_t* handle) {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    return gatt_.add_service(Uuid::from(uuid), max_records, handle);
}

uint8_t RadioModel::aci_gatt_add_char(uint16_t service, const chip::RadioUuid& uuid, uint16_t max_length,
    uint8_t properties, uint8_t permissions, uint8_t event_mask, uint8_t, bool is_variable, uint16_t* handle) {
    Lock lock(mutex_);
    if(!stack_running_ || max_length > chip::kRadioEventDataMax) return chip::RadioStatusInvalidParameters;
    const uint8_t status =
        gatt_.add_char(service, Uuid::from(uuid), max_length, properties, permissions, event_mask, is_variable, handle);
    // The central writes to the value attribute, which follows the declaration, so a
    // characteristic at handle 0x0010 is watched at 0x0011. The flow characteristic below keeps
    // the declaration handle, because updates from the firmware name it that way.
    if(!status && Uuid::from(uuid) == wide_uuid(kSerialRxUuid)) credit_rx_handle_ = uint16_t(*handle + 1);
    if(!status && Uuid::from(uuid) == wide_uuid(kSerialFlowUuid)) credit_flow_handle_ = *handle;
    return status;
}

uint8_t RadioModel::aci_gatt_add_char_desc(uint16_t service, uint16_t characteristic, const chip::RadioUuid& uuid,
    uint8_t length, const uint8_t* value, uint16_t* handle) {
    Lock lock(mutex_);
    return gatt_.add_desc(service, characteristic, Uuid::from(uuid), value, length, handle);
}

uint8_t RadioModel::aci_gatt_del_char(uint16_t service, uint16_t characteristic) {
    Lock lock(mutex_);
    return gatt_.del_char(service, characteristic);
}

uint8_t RadioModel::aci_gatt_del_service(uint16_t service) {
    Lock lock(mutex_);
    return gatt_.del_service(service);
}

uint8_t RadioModel::aci_gatt_update_char_value_ext(uint16_t conn_handle, uint16_t, uint16_t characteristic,
    chip::RadioUpdate update, uint16_t total_length, uint16_t offset, uint16_t length, const uint8_t* value) {
    Lock lock(mutex_);
    if(!stack_running_) return chip::RadioStatusCommandDisallowed;
    // Handle 0 addresses whichever central is connected. For another handle, or without a link,
    // the peer is not addressed.
    const bool to_peer = connected_ && (conn_handle == conn_handle_ || conn_handle == 0);
    const uint8_t status = gatt_.update(characteristic, update, total_length, offset, length, value, to_peer, att_);
    // A complete 4-byte update of the flow characteristic is a new grant, high byte first: 00 00
    // 04 00 allows 1024 bytes. It replaces the remaining credit and does not add to it.
    if(!status && characteristic == credit_flow_handle_ && total_length == 4 && offset == 0 && length == 4) {
        credit_.credit = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
    }
    return status;
}

// ---- test modes ---------------------------------------------------------------------------------

uint8_t RadioModel::aci_hal_tone_start(uint8_t channel, uint8_t) {
    Lock lock(mutex_);
    if(!stack_running_ || channel > 39) return chip::RadioStatusInvalidParameters;
    test_running_ = true;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_hal_tone_stop() {
    Lock lock(mutex_);
    test_running_ = false;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::hci_le_transmitter_test(uint8_t channel, uint8_t, uint8_t pattern, uint8_t phy) {
    Lock lock(mutex_);
    if(!stack_running_ || channel > 39 || pattern > 7 || phy < 1 || phy > 2) return chip::RadioStatusInvalidParameters;
    test_running_ = true;
    test_packets_ = 0;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::hci_le_receiver_test(uint8_t channel, uint8_t phy) {
    Lock lock(mutex_);
    if(!stack_running_ || channel > 39 || phy < 1 || phy > 2) return chip::RadioStatusInvalidParameters;
    test_running_ = true;
    test_packets_ = 0;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::hci_le_test_end(uint16_t* packets) {
    Lock lock(mutex_);
    // Nothing else transmits on the simulated air.
    *packets = 0;
    test_running_ = false;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_hal_rx_start(uint8_t channel) {
    Lock lock(mutex_);
    if(!stack_running_ || channel > 39) return chip::RadioStatusInvalidParameters;
    test_running_ = true;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_hal_rx_stop() {
    Lock lock(mutex_);
    test_running_ = false;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_hal_read_raw_rssi(uint16_t* magnitude, uint8_t* gain) {
    Lock lock(mutex_);
    if(!test_running_) return chip::RadioStatusCommandDisallowed;
    // The noise floor of a quiet channel.
    *magnitude = 40;
    *gain = 2;
    return chip::RadioStatusOk;
}

uint8_t RadioModel::aci_hal_le_tx_test_packet_number(uint32_t* packets) {
    Lock lock(mutex_);
    // There is no real transmitter, so the count grows with the polling: after a transmitter test
    // starts, the first read gives 16 and the second 32. Once the test stops, the last value
    // stays.
    if(test_running_) test_packets_ += 16;
    *packets = test_packets_;
    return chip::RadioStatusOk;
}

// ---- probes -------------------------------------------------------------------------------------

uint32_t RadioModel::last_passkey() {
    Lock lock(mutex_);
    return last_passkey_;
}

uint32_t RadioModel::last_numeric() {
    Lock lock(mutex_);
    return numeric_;
}

RadioAdvertising RadioModel::advertising() {
    Lock lock(mutex_);
    return adv_;
}

RadioCreditMonitor RadioModel::credit_monitor() {
    Lock lock(mutex_);
    return credit_;
}

bool RadioModel::connected() {
    Lock lock(mutex_);
    return connected_;
}

// Counts the list in memory, which can be ahead of the shared area while a write is pending.
size_t RadioModel::bond_count() {
    Lock lock(mutex_);
    return bonds_.size();
}

void RadioModel::inject_error() {
    Lock lock(mutex_);
    post_simple(chip::RadioEventCode::SysError);
}

// Leaves a crash record in the table that transport_table_word reads: the marker at index 0, then
// pc, lr and sp. No event is posted, so the application has to look for it.
void RadioModel::inject_crash(uint32_t pc, uint32_t lr, uint32_t sp) {
    Lock lock(mutex_);
    table_[0] = kCrashMarker;
    table_[1] = pc;
    table_[2] = lr;
    table_[3] = sp;
}

RadioFirmwareState RadioModel::firmware_state() {
    Lock lock(mutex_);
    return firmware_;
}

// Replaces the state in memory and on disk but posts nothing and restarts nothing; the ready event
// reflects it at the next transport_enable that boots the chip.
void RadioModel::set_firmware_state(const RadioFirmwareState& state) {
    Lock lock(mutex_);
    firmware_ = state;
    radio_firmware_save(dir_ + "/firmware", firmware_);
}

} // namespace sim
