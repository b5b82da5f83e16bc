// Chip port of the radio co-processor as the application core sees it: the mailbox that carries its
// system and BLE commands (each answered at once with a status, 0 for success) and its events (raised
// on the mailbox's receive line, chip::kRadioIrq, until all are taken), the shared bonding area, the
// shared transport table whose first words hold the co-processor's crash record, and the inter-core
// hardware semaphores. A board implements it and installs it before the hardware layer starts the
// radio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_port.h"

namespace chip {

// Mailbox receive line (IPCC C1 RX).
constexpr Irq kRadioIrq = Irq(44);

enum class RadioChannel : uint8_t { System = 0, Ble = 1 };
constexpr unsigned kRadioChannelCount = 2;

// Status codes the co-processor answers with.
enum RadioStatus : uint8_t {
    RadioStatusOk = 0x00,
    RadioStatusUnknownCommand = 0x01,
    RadioStatusUnknownConnection = 0x02,
    RadioStatusCommandDisallowed = 0x0C,
    RadioStatusInvalidParameters = 0x12,
    RadioStatusBusy = 0x3A,
    RadioStatusInsufficientResources = 0x64,
    RadioStatusFailed = 0xFF,
};

// Event codes. System events on RadioChannel::System, the rest on RadioChannel::Ble.
enum class RadioEventCode : uint16_t {
    SysReady = 0x9200, // status: 0 the wireless stack runs, 1 the firmware-upgrade service runs
    SysError = 0x9201,
    SysNvmUpdated = 0x9202, // value: offset of the changed part in the bonding area, size: its length
    SysCommandMaySend = 0x9281, // the system channel accepts commands (first sent after Ready)

    LeConnectionComplete = 0x0301, // conn_handle, interval, latency, timeout, status
    DisconnectionComplete = 0x0302, // conn_handle, status: reason
    LeConnectionUpdateComplete = 0x0303,
    LePhyUpdateComplete = 0x0304, // status
    PassKeyRequest = 0x0401,
    NumericComparison = 0x0402, // value: the number to compare
    PairingComplete = 0x0403, // status: 0 success
    PeripheralSecurityInitiated = 0x0404,
    BondLost = 0x0405,
    LimitedDiscoverable = 0x0406,
    AuthorizationRequest = 0x0407,
    AddressNotResolved = 0x0408,
    KeyPress = 0x0409,
    ProcedureComplete = 0x040A,
    L2capConnectionUpdateResponse = 0x0501, // status: 0 accepted
    AttributeModified = 0x0601, // attr_handle, offset, data
    ServerConfirmation = 0x0602, // the peer confirmed the indication
    ExchangeMtuResponse = 0x0603, // value: the link's MTU
};

constexpr size_t kRadioEventDataMax = 512;

struct RadioEvent {
    RadioEventCode code;
    uint8_t status;
    uint16_t conn_handle;
    uint16_t attr_handle;
    uint16_t interval;
    uint16_t latency;
    uint16_t timeout;
    uint32_t value;
    uint32_t size;
    uint16_t offset;
    uint16_t data_len;
    uint8_t data[kRadioEventDataMax];
};

// The co-processor's firmware information table.
struct RadioFirmwareInfo {
    uint8_t version_major, version_minor, version_sub, version_branch, version_release_type;
    uint8_t memory_sram2b, memory_sram2a, memory_sram1, memory_flash;
    uint8_t stack_type;
    uint8_t fus_version_major, fus_version_minor, fus_version_sub;
    uint8_t fus_memory_sram2b, fus_memory_sram2a, fus_memory_flash;
};

// Radio stack configuration handed over before the BLE stack starts.
struct RadioBleConfig {
    uint16_t attribute_records, services, attribute_value_size, links, prepare_write_list, memory_blocks;
    uint16_t att_mtu, clock_accuracy_ppm, hse_startup, channels_coc, advertising_sets, advertising_length;
    bool extended_packet_length, viterbi;
};

struct RadioLocalVersion {
    uint8_t hci_version;
    uint16_t hci_revision;
    uint8_t lmp_pal_version;
    uint16_t manufacturer_name;
    uint16_t lmp_pal_subversion;
};

// UUIDs: 16-bit values, or 16 bytes in on-air (little-endian) order.
enum RadioUuidType : uint8_t { RadioUuid16 = 1, RadioUuid128 = 2 };
struct RadioUuid {
    RadioUuidType type;
    uint8_t bytes[16]; // bytes[0..1] hold a 16-bit value, low byte first
};

// Characteristic properties (ATT), permissions and the writes reported as events.
enum RadioCharProperty : uint8_t {
    RadioCharRead = 0x02,
    RadioCharWriteWithoutResponse = 0x04,
    RadioCharWrite = 0x08,
    RadioCharNotify = 0x10,
    RadioCharIndicate = 0x20,
};
enum RadioCharPermission : uint8_t {
    RadioPermAuthenticatedRead = 0x01,
    RadioPermAuthenticatedWrite = 0x02,
};
enum RadioCharEvent : uint8_t { RadioCharEventWrite = 0x01 };
// A characteristic's handles: declaration `handle`, value handle + 1, its CCCD (when it notifies or
// indicates) handle + 2.
enum class RadioUpdate : uint8_t { Local = 0, Notify = 1, Indicate = 2 };

// Configuration data offsets of aci_hal_write_config_data.
enum RadioConfigOffset : uint8_t {
    RadioConfigPublicAddress = 0x00, // 6 bytes
    RadioConfigIrk = 0x18, // 16 bytes
    RadioConfigErk = 0x08, // 16 bytes
    RadioConfigStaticRandomAddress = 0x2E, // 6 bytes
};

enum RadioIoCapability : uint8_t {
    RadioIoDisplayOnly = 0,
    RadioIoDisplayYesNo = 1,
    RadioIoKeyboardOnly = 2,
    RadioIoNoInputNoOutput = 3,
    RadioIoKeyboardDisplay = 4,
};

class RadioPort {
public:
    virtual ~RadioPort() = default;

    // Transport and system channel.
    // Enabling the mailbox lets the co-processor boot; its Ready event follows.
    virtual void transport_enable(bool enabled) = 0;
    // The oldest event of the channel; false when none waits.
    virtual bool take_event(RadioChannel channel, RadioEvent* event) = 0;
    virtual void firmware_info(RadioFirmwareInfo* info) = 0;
    virtual uint8_t shci_c2_config() = 0;
    virtual uint8_t shci_c2_ble_init(const RadioBleConfig& config) = 0;
    virtual uint8_t shci_c2_set_flash_activity_control(bool sem7) = 0;
    virtual uint8_t shci_c2_reinit() = 0;
    // FUS state (0xFF while the wireless stack runs) and its error code.
    virtual uint8_t shci_c2_fus_get_state(uint8_t* error) = 0;
    virtual uint8_t shci_c2_fus_start_ws() = 0;

    // Shared memory.
    virtual uint8_t* nvm_area(size_t* size) = 0;
    virtual uint32_t transport_table_word(unsigned index) = 0;
    // Hardware semaphores: true when taken by this core.
    virtual bool hsem_try_lock(uint8_t semaphore) = 0;
    virtual void hsem_unlock(uint8_t semaphore) = 0;

    // Controller.
    virtual uint8_t hci_reset() = 0;
    virtual uint8_t hci_read_local_version_information(RadioLocalVersion* version) = 0;
    virtual uint8_t hci_le_set_default_phy(uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys) = 0;
    virtual uint8_t hci_le_read_phy(uint16_t conn_handle, uint8_t* tx_phy, uint8_t* rx_phy) = 0;
    virtual uint8_t hci_le_set_scan_response_data(uint8_t length, const uint8_t* data) = 0;
    virtual uint8_t aci_hal_write_config_data(uint8_t offset, uint8_t length, const uint8_t* value) = 0;
    virtual uint8_t aci_hal_set_tx_power_level(uint8_t high_power, uint8_t level) = 0;

    // GAP.
    virtual uint8_t aci_gap_init(uint8_t role, uint8_t privacy, uint8_t name_length, uint16_t* service_handle,
        uint16_t* name_handle, uint16_t* appearance_handle) = 0;
    virtual uint8_t aci_gap_set_io_capability(uint8_t io_capability) = 0;
    virtual uint8_t aci_gap_set_authentication_requirement(uint8_t bonding, uint8_t mitm, uint8_t sc_support,
        uint8_t keypress, uint8_t min_key_size, uint8_t max_key_size, uint8_t use_fixed_pin, uint32_t fixed_pin,
        uint8_t identity_address_type) = 0;
    virtual uint8_t aci_gap_configure_filter_accept_list() = 0;
    virtual uint8_t aci_gap_set_discoverable(uint8_t adv_type, uint16_t interval_min, uint16_t interval_max,
        uint8_t own_address_type, const uint8_t* local_name, uint8_t local_name_length, const uint8_t* uuid_list,
        uint8_t uuid_list_length) = 0;
    virtual uint8_t aci_gap_set_non_discoverable() = 0;
    virtual uint8_t aci_gap_terminate(uint16_t conn_handle, uint8_t reason) = 0;
    virtual uint8_t aci_gap_peripheral_security_req(uint16_t conn_handle) = 0;
    virtual uint8_t aci_gap_pass_key_resp(uint16_t conn_handle, uint32_t passkey) = 0;
    virtual uint8_t aci_gap_numeric_comparison_value_confirm_yesno(uint16_t conn_handle, uint8_t confirm) = 0;
    virtual uint8_t aci_gap_allow_rebond(uint16_t conn_handle) = 0;
    virtual uint8_t aci_gap_clear_security_db() = 0;
    virtual uint8_t aci_l2cap_connection_parameter_update_req(uint16_t conn_handle, uint16_t interval_min,
        uint16_t interval_max, uint16_t latency, uint16_t timeout) = 0;
    // The second, non-connectable advertising set.
    virtual uint8_t aci_gap_additional_beacon_start(uint16_t interval_min, uint16_t interval_max,
        const uint8_t* data, uint8_t length) = 0;
    virtual uint8_t aci_gap_additional_beacon_stop() = 0;

    // GATT server.
    virtual uint8_t aci_gatt_init() = 0;
    virtual uint8_t aci_gatt_add_service(const RadioUuid& uuid, uint8_t max_records, uint16_t* handle) = 0;
    virtual uint8_t aci_gatt_add_char(uint16_t service, const RadioUuid& uuid, uint16_t max_length,
        uint8_t properties, uint8_t permissions, uint8_t event_mask, uint8_t key_size, bool is_variable,
        uint16_t* handle) = 0;
    virtual uint8_t aci_gatt_add_char_desc(uint16_t service, uint16_t characteristic, const RadioUuid& uuid,
        uint8_t length, const uint8_t* value, uint16_t* handle) = 0;
    virtual uint8_t aci_gatt_del_char(uint16_t service, uint16_t characteristic) = 0;
    virtual uint8_t aci_gatt_del_service(uint16_t service) = 0;
    // Sets bytes [offset, offset + length) of the value, whose whole length becomes `total_length`;
    // a notification or indication goes out with the whole value.
    virtual uint8_t aci_gatt_update_char_value_ext(uint16_t conn_handle, uint16_t service,
        uint16_t characteristic, RadioUpdate update, uint16_t total_length, uint16_t offset, uint16_t length,
        const uint8_t* value) = 0;

    // Test modes of the controller.
    virtual uint8_t aci_hal_tone_start(uint8_t channel, uint8_t power) = 0;
    virtual uint8_t aci_hal_tone_stop() = 0;
    virtual uint8_t hci_le_transmitter_test(uint8_t channel, uint8_t length, uint8_t pattern, uint8_t phy) = 0;
    virtual uint8_t hci_le_receiver_test(uint8_t channel, uint8_t phy) = 0;
    virtual uint8_t hci_le_test_end(uint16_t* packets) = 0;
    virtual uint8_t aci_hal_rx_start(uint8_t channel) = 0;
    virtual uint8_t aci_hal_rx_stop() = 0;
    virtual uint8_t aci_hal_read_raw_rssi(uint16_t* magnitude, uint8_t* gain) = 0;
    virtual uint8_t aci_hal_le_tx_test_packet_number(uint32_t* packets) = 0;
};

// The installed co-processor.
RadioPort& radio();
void install_radio(RadioPort* port);

} // namespace chip
