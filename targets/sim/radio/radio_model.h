// The radio co-processor: a separate chip with its own firmware (the upgrade service or the wireless
// stack), its own flash (DIR/radio/), the mailbox the application core reaches it through, and the
// air, which here is the link socket DIR/ble.sock where a host central connects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "radio_gatt.h"
#include "targets/zarn_hal/chip_port_radio.h"

namespace sim {

// What the co-processor's flash holds about its own firmware; kept in DIR/radio/firmware.
struct RadioFirmwareState {
    bool boot_fus = false; // the upgrade service runs instead of the wireless stack
    bool stack_installed = true;
    uint8_t stack_type = 1; // 1 full, 3 light, other codes for tests
    uint8_t stack_major = 1, stack_minor = 17, stack_sub = 3;
    bool send_ready = true; // false: the chip stays silent after boot (a fault for tests)
};

RadioFirmwareState radio_firmware_load(const std::string& path);
void radio_firmware_save(const std::string& path, const RadioFirmwareState& state);

// One bonded central, as the model keeps it in the shared bonding area.
struct RadioBond {
    uint8_t address[6];
    uint8_t ltk[16];
};

// What a protocol analyser on the air would see of the serial flow control (for tests).
struct RadioCreditMonitor {
    uint32_t credit = 0; // bytes the peer may still send after the last published credit
    uint64_t received = 0; // bytes written into the serial RX characteristic
    uint32_t overruns = 0; // writes beyond the published credit
};

struct RadioAdvertising {
    bool discoverable = false;
    uint16_t interval_min = 0, interval_max = 0;
    std::vector<uint8_t> data, scan_response;
    bool beacon = false;
};

class RadioModel final : public chip::RadioPort {
public:
    RadioModel(std::string data_dir, std::function<void()> raise_irq);

    // The link socket: frames from the central and the function that sends frames back.
    void central_attached(std::function<void(uint8_t type, const std::vector<uint8_t>& payload)> send);
    void central_frame(uint8_t type, const std::vector<uint8_t>& payload);
    void central_detached();
    // Called about once a second by the link thread: the ATT transaction time-out.
    void tick();

    // Test probes and faults.
    uint32_t last_passkey();
    uint32_t last_numeric();
    RadioAdvertising advertising();
    RadioCreditMonitor credit_monitor();
    bool connected();
    size_t bond_count();
    void inject_error();
    void inject_crash(uint32_t pc, uint32_t lr, uint32_t sp);
    RadioFirmwareState firmware_state();
    void set_firmware_state(const RadioFirmwareState& state);

    // chip::RadioPort
    void transport_enable(bool enabled) override;
    bool take_event(chip::RadioChannel channel, chip::RadioEvent* event) override;
    void firmware_info(chip::RadioFirmwareInfo* info) override;
    uint8_t shci_c2_config() override;
    uint8_t shci_c2_ble_init(const chip::RadioBleConfig& config) override;
    uint8_t shci_c2_set_flash_activity_control(bool sem7) override;
    uint8_t shci_c2_reinit() override;
    uint8_t shci_c2_fus_get_state(uint8_t* error) override;
    uint8_t shci_c2_fus_start_ws() override;
    uint8_t* nvm_area(size_t* size) override;
    uint32_t transport_table_word(unsigned index) override;
    bool hsem_try_lock(uint8_t semaphore) override;
    void hsem_unlock(uint8_t semaphore) override;
    uint8_t hci_reset() override;
    uint8_t hci_read_local_version_information(chip::RadioLocalVersion* version) override;
    uint8_t hci_le_set_default_phy(uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys) override;
    uint8_t hci_le_read_phy(uint16_t conn_handle, uint8_t* tx_phy, uint8_t* rx_phy) override;
    uint8_t hci_le_set_scan_response_data(uint8_t length, const uint8_t* data) override;
    uint8_t aci_hal_write_config_data(uint8_t offset, uint8_t length, const uint8_t* value) override;
    uint8_t aci_hal_set_tx_power_level(uint8_t high_power, uint8_t level) override;
    uint8_t aci_gap_init(uint8_t role, uint8_t privacy, uint8_t name_length, uint16_t* service_handle,
        uint16_t* name_handle, uint16_t* appearance_handle) override;
    uint8_t aci_gap_set_io_capability(uint8_t io_capability) override;
    uint8_t aci_gap_set_authentication_requirement(uint8_t bonding, uint8_t mitm, uint8_t sc_support,
        uint8_t keypress, uint8_t min_key_size, uint8_t max_key_size, uint8_t use_fixed_pin, uint32_t fixed_pin,
        uint8_t identity_address_type) override;
    uint8_t aci_gap_configure_filter_accept_list() override;
    uint8_t aci_gap_set_discoverable(uint8_t adv_type, uint16_t interval_min, uint16_t interval_max,
        uint8_t own_address_type, const uint8_t* local_name, uint8_t local_name_length, const uint8_t* uuid_list,
        uint8_t uuid_list_length) override;
    uint8_t aci_gap_set_non_discoverable() override;
    uint8_t aci_gap_terminate(uint16_t conn_handle, uint8_t reason) override;
    uint8_t aci_gap_peripheral_security_req(uint16_t conn_handle) override;
    uint8_t aci_gap_pass_key_resp(uint16_t conn_handle, uint32_t passkey) override;
    uint8_t aci_gap_numeric_comparison_value_confirm_yesno(uint16_t conn_handle, uint8_t confirm) override;
    uint8_t aci_gap_allow_rebond(uint16_t conn_handle) override;
    uint8_t aci_gap_clear_security_db() override;
    uint8_t aci_l2cap_connection_parameter_update_req(uint16_t conn_handle, uint16_t interval_min,
        uint16_t interval_max, uint16_t latency, uint16_t timeout) override;
    uint8_t aci_gap_additional_beacon_start(uint16_t interval_min, uint16_t interval_max, const uint8_t* data,
        uint8_t length) override;
    uint8_t aci_gap_additional_beacon_stop() override;
    uint8_t aci_gatt_init() override;
    uint8_t aci_gatt_add_service(const chip::RadioUuid& uuid, uint8_t max_records, uint16_t* handle) override;
    uint8_t aci_gatt_add_char(uint16_t service, const chip::RadioUuid& uuid, uint16_t max_length, uint8_t properties,
        uint8_t permissions, uint8_t event_mask, uint8_t key_size, bool is_variable, uint16_t* handle) override;
    uint8_t aci_gatt_add_char_desc(uint16_t service, uint16_t characteristic, const chip::RadioUuid& uuid,
        uint8_t length, const uint8_t* value, uint16_t* handle) override;
    uint8_t aci_gatt_del_char(uint16_t service, uint16_t characteristic) override;
    uint8_t aci_gatt_del_service(uint16_t service) override;
    uint8_t aci_gatt_update_char_value_ext(uint16_t conn_handle, uint16_t service, uint16_t characteristic,
        chip::RadioUpdate update, uint16_t total_length, uint16_t offset, uint16_t length,
        const uint8_t* value) override;
    uint8_t aci_hal_tone_start(uint8_t channel, uint8_t power) override;
    uint8_t aci_hal_tone_stop() override;
    uint8_t hci_le_transmitter_test(uint8_t channel, uint8_t length, uint8_t pattern, uint8_t phy) override;
    uint8_t hci_le_receiver_test(uint8_t channel, uint8_t phy) override;
    uint8_t hci_le_test_end(uint16_t* packets) override;
    uint8_t aci_hal_rx_start(uint8_t channel) override;
    uint8_t aci_hal_rx_stop() override;
    uint8_t aci_hal_read_raw_rssi(uint16_t* magnitude, uint8_t* gain) override;
    uint8_t aci_hal_le_tx_test_packet_number(uint32_t* packets) override;

private:
    // Commands come on firmware threads: what the chip allocates stays on the host.
    struct Lock {
        chip::HostScope host;
        std::unique_lock<std::mutex> lock;
        explicit Lock(std::mutex& mutex) : lock(mutex) {}
    };
    void post(chip::RadioChannel channel, const chip::RadioEvent& event);
    void post_simple(chip::RadioEventCode code, uint8_t status = 0);
    void send(uint8_t type, const std::vector<uint8_t>& payload);
    void drop_link(uint8_t reason_to_firmware, uint8_t reason_to_central, bool tell_central);
    void reset_ble();
    bool stack_up() const;
    bool nvm_try_lock();
    void nvm_lock();
    void nvm_unlock();
    void load_bonds();
    void store_bonds();
    void pair_request(const std::vector<uint8_t>& payload);
    void pair_finish(bool success);
    void watch_credit_write(const std::vector<uint8_t>& pdu);

    std::string dir_;
    std::function<void()> raise_irq_;
    std::mutex mutex_;
    RadioFirmwareState firmware_;
    bool booted_ = false;
    bool stack_running_ = false;
    std::deque<chip::RadioEvent> events_[chip::kRadioChannelCount];
    uint32_t table_[4] = {};

    // The shared bonding area and the semaphore that guards it.
    static constexpr size_t kNvmSize = 2028;
    uint8_t nvm_[kNvmSize] = {};
    std::mutex hsem_mutex_;
    std::condition_variable hsem_free_;
    uint8_t hsem_owner_[32] = {}; // 0 free, 1 application core, 2 this chip
    std::vector<RadioBond> bonds_;
    // The bonds changed while the application core held the area; written when it lets go.
    std::atomic<bool> nvm_dirty_{false};

    GattDatabase gatt_;
    AttLink att_;
    RadioAdvertising adv_;
    uint8_t io_capability_ = chip::RadioIoDisplayYesNo;
    bool mitm_required_ = false, bonding_ = false;

    // The one link.
    std::function<void(uint8_t, const std::vector<uint8_t>&)> central_;
    bool connected_ = false;
    uint16_t conn_handle_ = 0;
    uint16_t next_conn_handle_ = 1;
    uint8_t peer_[6] = {};
    bool peer_bond_ = false;
    enum class Pairing { None, Passkey, Numeric } pairing_ = Pairing::None;
    bool have_device_answer_ = false, have_peer_answer_ = false;
    uint32_t device_passkey_ = 0, peer_passkey_ = 0;
    bool device_confirm_ = false, peer_confirm_ = false;
    uint32_t numeric_ = 0;
    uint32_t last_passkey_ = 0;
    RadioCreditMonitor credit_;
    uint16_t credit_rx_handle_ = 0, credit_flow_handle_ = 0;

    // Test modes.
    bool test_running_ = false;
    uint32_t test_packets_ = 0;
};

// Creates the model, installs it as the chip's radio, starts the link socket and registers the
// control command "radio".
void radio_model_init(struct Board& board);

} // namespace sim
