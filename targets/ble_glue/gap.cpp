// GAP peripheral over the co-processor's GAP commands. Radio events arrive on the event thread,
// advertising commands run on the GAP thread; both change the state under `state_mutex`.
#include "gap.h"

#include <cstdlib>
#include <cstring>

#include "ble_glue.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/mutex.h"
#include "zarn/core/thread.h"
#include "zarn/core/timer.h"

#define TAG "BleGap"

namespace {

constexpr uint32_t kFastAdvTimeoutMs = 60000;
constexpr uint16_t kFastIntervalMin = 128, kFastIntervalMax = 160; // 80..100 ms
constexpr uint16_t kLowPowerIntervalMin = 1600, kLowPowerIntervalMax = 4000; // 1..2.5 s
constexpr uint16_t kNoConnection = 0xFFFF;
constexpr uint8_t kReasonRemoteUser = 0x13;
constexpr uint8_t kReasonAuthFailure = 0x05;
constexpr uint8_t kAdvInd = 0x00;
constexpr uint8_t kPublicAddress = 0x00;
constexpr uint8_t kPeripheralRole = 0x01;
constexpr uint8_t kTxPowerLevel = 25;

typedef enum {
    GapCommandAdvFast = 0,
    GapCommandAdvLowPower = 1,
    GapCommandAdvStop = 2,
    GapCommandKillThread = 3,
} GapCommand;

struct Gap {
    uint16_t service_handle, dev_name_char_handle, appearance_char_handle;
    uint16_t connection_handle;
    uint8_t adv_svc_uuid_len;
    uint8_t adv_svc_uuid[20];
    uint8_t mfg_data_len;
    uint8_t mfg_data[23];
    char* adv_name;
    GapConfig config;
    struct {
        uint16_t conn_interval, slave_latency, supervisor_timeout;
    } connection_params;
    GapState state;
    ZarnMutex* state_mutex;
    GapEventCallback on_event_cb;
    void* context;
    ZarnTimer* advertise_timer;
    ZarnThread* thread;
    ZarnMessageQueue* command_queue;
    bool enable_adv;
    bool is_secure;
    uint8_t negotiation_round;
};

Gap* gap = nullptr;

struct StateLock {
    StateLock() {
        zarn_check(zarn_mutex_acquire(gap->state_mutex, ZarnWaitForever) == ZarnStatusOk);
    }
    ~StateLock() {
        zarn_check(zarn_mutex_release(gap->state_mutex) == ZarnStatusOk);
    }
};

void report(GapEventType type, GapEventData data = {}) {
    if(gap->on_event_cb) gap->on_event_cb(GapEvent{type, data}, gap->context);
}

void post(GapCommand command) {
    const uint8_t byte = command;
    zarn_check(zarn_message_queue_put(gap->command_queue, &byte, ZarnWaitForever) == ZarnStatusOk);
}

void advertise_timer_callback(void*) {
    // From the timer task: never wait there. With a full queue the switch to low power is dropped,
    // as the commands ahead of it change the advertising anyway.
    const uint8_t byte = GapCommandAdvLowPower;
    (void)zarn_message_queue_put(gap->command_queue, &byte, 0);
}

void verify_connection_parameters() {
    const GapConnectionParamsRequest& wanted = gap->config.conn_param;
    const uint16_t interval = gap->connection_params.conn_interval;
    ZARN_LOG_I(TAG, "Connection parameters: Connection Interval: %d (%d ms), Slave Latency: %d, Supervision Timeout: %d",
        interval, int(interval * 1.25), gap->connection_params.slave_latency,
        gap->connection_params.supervisor_timeout);
    const uint16_t acceptable_max = gap->negotiation_round == 0 ? wanted.conn_int_min : wanted.conn_int_max;
    if(interval < wanted.conn_int_min || (gap->is_secure && interval > acceptable_max)) {
        ZARN_LOG_W(TAG, "Connection interval doesn't suite us. Trying to negotiate, round %u",
            unsigned(gap->negotiation_round + 1));
        const uint8_t status = chip::radio().aci_l2cap_connection_parameter_update_req(gap->connection_handle,
            wanted.conn_int_min, acceptable_max, gap->connection_params.slave_latency,
            gap->connection_params.supervisor_timeout);
        if(status == 0) {
            gap->negotiation_round++;
        } else {
            ZARN_LOG_E(TAG, "Failed to request connection parameters update");
            gap->negotiation_round = 0;
        }
    } else {
        ZARN_LOG_I(TAG, "Connection interval suits us. Spent %u rounds to negotiate", unsigned(gap->negotiation_round));
        gap->negotiation_round = 0;
    }
}

void store_parameters(const chip::RadioEvent& event) {
    gap->connection_params.conn_interval = event.interval;
    gap->connection_params.slave_latency = event.latency;
    gap->connection_params.supervisor_timeout = event.timeout;
}

void advertise(bool fast) {
    chip::RadioPort& radio = chip::radio();
    zarn_timer_stop(gap->advertise_timer);
    if(!fast && (gap->state == GapStateAdvFast || gap->state == GapStateAdvLowPower)) {
        radio.aci_gap_set_non_discoverable();
    }
    if(gap->mfg_data_len) radio.hci_le_set_scan_response_data(gap->mfg_data_len, gap->mfg_data);
    const uint8_t status = radio.aci_gap_set_discoverable(kAdvInd, fast ? kFastIntervalMin : kLowPowerIntervalMin,
        fast ? kFastIntervalMax : kLowPowerIntervalMax, kPublicAddress, reinterpret_cast<uint8_t*>(gap->adv_name),
        uint8_t(strlen(gap->adv_name)), gap->adv_svc_uuid, gap->adv_svc_uuid_len);
    if(status) ZARN_LOG_E(TAG, "set_discoverable failed %d", status);
    report(GapEventTypeStartAdvertising);
    gap->state = fast ? GapStateAdvFast : GapStateAdvLowPower;
    zarn_check(zarn_timer_start(gap->advertise_timer, zarn_ms_to_ticks(kFastAdvTimeoutMs)) == ZarnStatusOk);
}

void stop_advertising() {
    ZARN_LOG_I(TAG, "Stop");
    if(gap->state == GapStateIdle) return;
    chip::RadioPort& radio = chip::radio();
    if(gap->state == GapStateConnected) {
        const uint8_t status = radio.aci_gap_terminate(gap->connection_handle, kReasonRemoteUser);
        if(status) {
            ZARN_LOG_E(TAG, "terminate failed %d", status);
        } else {
            ZARN_LOG_I(TAG, "terminate success");
        }
    }
    zarn_timer_stop(gap->advertise_timer);
    const uint8_t status = radio.aci_gap_set_non_discoverable();
    if(status) {
        ZARN_LOG_E(TAG, "set_non_discoverable failed %d", status);
    } else {
        ZARN_LOG_D(TAG, "set_non_discoverable success");
    }
    gap->state = GapStateIdle;
    report(GapEventTypeStopAdvertising);
}

int32_t gap_app(void*) {
    uint8_t command;
    while(true) {
        const ZarnStatus status = zarn_message_queue_get(gap->command_queue, &command, ZarnWaitForever);
        if(status != ZarnStatusOk) {
            ZARN_LOG_E(TAG, "Message queue get error: %d", status);
            continue;
        }
        if(command == GapCommandKillThread) break;
        StateLock lock;
        if(command == GapCommandAdvFast || command == GapCommandAdvLowPower) {
            // A command queued before the link came up or advertising was stopped is stale.
            if(gap->state == GapStateConnected || !gap->enable_adv) continue;
            advertise(command == GapCommandAdvFast);
        } else if(command == GapCommandAdvStop) {
            stop_advertising();
        }
    }
    return 0;
}

void build_advertising_data(const GapConfig* config) {
    if(config->mfg_data_len) {
        gap->mfg_data_len = uint8_t(config->mfg_data_len + 2);
        gap->mfg_data[0] = uint8_t(config->mfg_data_len + 1);
        gap->mfg_data[1] = 0xFF;
        memcpy(gap->mfg_data + 2, config->mfg_data, config->mfg_data_len);
    }
    // The list goes to the chip with its AD type first; the chip adds the length byte.
    if(config->adv_service.UUID_Type == 1) {
        gap->adv_svc_uuid[0] = 0x02;
        gap->adv_svc_uuid[1] = uint8_t(config->adv_service.Service_UUID_16);
        gap->adv_svc_uuid[2] = uint8_t(config->adv_service.Service_UUID_16 >> 8);
        gap->adv_svc_uuid_len = 3;
    } else if(config->adv_service.UUID_Type == 2) {
        gap->adv_svc_uuid[0] = 0x07;
        memcpy(gap->adv_svc_uuid + 1, config->adv_service.Service_UUID_128, 16);
        gap->adv_svc_uuid_len = 17;
    } else {
        zarn_crash("Invalid UUID type");
    }
}

void init_security(const GapConfig* config) {
    chip::RadioPort& radio = chip::radio();
    uint8_t io = chip::RadioIoDisplayYesNo;
    bool mitm = false;
    bool keypress = true;
    if(config->pairing_method == GapPairingPinCodeShow) {
        io = chip::RadioIoDisplayOnly;
        mitm = true;
        keypress = false;
    } else if(config->pairing_method == GapPairingPinCodeVerifyYesNo) {
        mitm = true;
    }
    radio.aci_gap_set_io_capability(io);
    radio.aci_gap_set_authentication_requirement(config->bonding_mode, mitm, 1 /* secure connections supported */,
        keypress, 8, 16, mitm ? 0 : 1, 0, kPublicAddress);
    radio.aci_gap_configure_filter_accept_list();
}

} // namespace

bool gap_init(const GapConfig* config, const GapRootSecurityKeys* root_keys, GapEventCallback on_event_cb,
    void* context) {
    if(!ble_glue_is_radio_stack_ready()) return false;
    zarn_check(!gap);
    gap = static_cast<Gap*>(malloc(sizeof(Gap)));
    gap->config = *config;
    gap->state_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    gap->advertise_timer = zarn_timer_alloc(advertise_timer_callback, ZarnTimerTypeOnce, nullptr);
    gap->on_event_cb = on_event_cb;
    gap->context = context;
    chip::RadioPort& radio = chip::radio();

    // Identity: public address, a static random one from the chip's unique id, the root keys.
    radio.aci_hal_write_config_data(chip::RadioConfigPublicAddress, GAP_MAC_ADDR_SIZE, config->mac_address);
    uint8_t static_address[6];
    memcpy(static_address, zarn_hal_version_uid(), 4);
    static_address[4] = 0x6E;
    static_address[5] = 0xED;
    radio.aci_hal_write_config_data(chip::RadioConfigStaticRandomAddress, 6, static_address);
    radio.aci_hal_write_config_data(chip::RadioConfigIrk, 16, root_keys->irk);
    radio.aci_hal_write_config_data(chip::RadioConfigErk, 16, root_keys->erk);

    radio.aci_hal_set_tx_power_level(1, kTxPowerLevel);
    radio.aci_gatt_init();
    const char* name = config->adv_name + 1;
    const uint8_t name_length = uint8_t(strlen(name));
    radio.aci_gap_init(kPeripheralRole, 0, name_length, &gap->service_handle, &gap->dev_name_char_handle,
        &gap->appearance_char_handle);
    uint8_t status = radio.aci_gatt_update_char_value_ext(0, gap->service_handle, gap->dev_name_char_handle,
        chip::RadioUpdate::Local, name_length, 0, name_length, reinterpret_cast<const uint8_t*>(name));
    if(status) ZARN_LOG_E(TAG, "Failed updating name characteristic: %d", status);
    const uint8_t appearance[2] = {uint8_t(config->appearance_char), uint8_t(config->appearance_char >> 8)};
    status = radio.aci_gatt_update_char_value_ext(
        0, gap->service_handle, gap->appearance_char_handle, chip::RadioUpdate::Local, 2, 0, 2, appearance);
    if(status) ZARN_LOG_E(TAG, "Failed updating appearence characteristic: %d", status);
    radio.hci_le_set_default_phy(0, 0x02, 0x02); // prefer the 2M PHY both ways

    init_security(config);
    gap->adv_name = gap->config.adv_name;
    build_advertising_data(config);

    gap->state = GapStateIdle;
    gap->enable_adv = true;
    gap->connection_handle = kNoConnection;
    gap->command_queue = zarn_message_queue_alloc(8, sizeof(uint8_t));
    gap->thread = zarn_thread_alloc_ex("BleGapDriver", 1024, gap_app, nullptr);
    zarn_thread_start(gap->thread);
    return true;
}

GapState gap_get_state() {
    if(!gap) return GapStateUninitialized;
    StateLock lock;
    return gap->state;
}

uint16_t gap_get_connection_handle() {
    return gap ? gap->connection_handle : kNoConnection;
}

void gap_start_advertising() {
    StateLock lock;
    if(gap->state != GapStateIdle) return;
    gap->state = GapStateStartingAdv;
    ZARN_LOG_I(TAG, "Start advertising");
    gap->enable_adv = true;
    post(GapCommandAdvFast);
}

void gap_stop_advertising() {
    StateLock lock;
    if(gap->state < GapStateStartingAdv) return;
    ZARN_LOG_I(TAG, "Stop advertising");
    gap->enable_adv = false;
    post(GapCommandAdvStop);
}

void gap_thread_stop() {
    if(!gap) return;
    {
        StateLock lock;
        gap->enable_adv = false;
    }
    post(GapCommandKillThread);
    zarn_thread_join(gap->thread);
    zarn_thread_free(gap->thread);
    zarn_timer_free(gap->advertise_timer);
    zarn_message_queue_free(gap->command_queue);
    zarn_mutex_free(gap->state_mutex);
    free(gap);
    gap = nullptr;
}

BleEventAckStatus ble_event_app_notification(const chip::RadioEvent* event) {
    if(!gap) return BleEventNotAck;
    chip::RadioPort& radio = chip::radio();
    bool verify = false;
    uint32_t verify_value = 0;
    {
        StateLock lock;
        switch(event->code) {
        case chip::RadioEventCode::LeConnectionComplete:
            store_parameters(*event);
            zarn_timer_stop(gap->advertise_timer);
            gap->state = GapStateConnected;
            gap->connection_handle = event->conn_handle;
            verify_connection_parameters();
            if(gap->config.pairing_method != GapPairingNone) radio.aci_gap_peripheral_security_req(event->conn_handle);
            break;
        case chip::RadioEventCode::LeConnectionUpdateComplete:
            store_parameters(*event);
            ZARN_LOG_I(TAG, "Connection parameters event complete");
            verify_connection_parameters();
            break;
        case chip::RadioEventCode::LePhyUpdateComplete: {
            if(event->status) {
                ZARN_LOG_E(TAG, "Update PHY failed, status %d", event->status);
            } else {
                ZARN_LOG_I(TAG, "Update PHY succeed");
            }
            uint8_t tx = 0, rx = 0;
            const uint8_t status = radio.hci_le_read_phy(gap->connection_handle, &tx, &rx);
            if(status) {
                ZARN_LOG_E(TAG, "Read PHY failed, status: %d", status);
            } else {
                ZARN_LOG_I(TAG, "PHY Params TX = %d, RX = %d ", tx, rx);
            }
            break;
        }
        case chip::RadioEventCode::DisconnectionComplete:
            if(event->conn_handle != gap->connection_handle) break;
            gap->connection_handle = kNoConnection;
            gap->state = GapStateIdle;
            ZARN_LOG_I(TAG, "Disconnect from client. Reason: %02X", event->status);
            gap->is_secure = false;
            gap->negotiation_round = 0;
            zarn_delay_us(1332);
            if(gap->enable_adv) {
                gap->state = GapStateStartingAdv;
                post(GapCommandAdvFast);
            }
            report(GapEventTypeDisconnected);
            break;
        case chip::RadioEventCode::PassKeyRequest: {
            const uint32_t passkey = uint32_t(rand()) % 999999;
            radio.aci_gap_pass_key_resp(gap->connection_handle, passkey);
            ZARN_LOG_I(TAG, "Pass key request event. Pin: ******");
            GapEventData data;
            data.pin_code = passkey;
            report(GapEventTypePinCodeShow, data);
            break;
        }
        case chip::RadioEventCode::NumericComparison:
            // The number is pairing material: it is shown on the screen, never logged.
            ZARN_LOG_I(TAG, "Verify numeric comparison: ******");
            verify = true;
            verify_value = event->value;
            break;
        case chip::RadioEventCode::PairingComplete:
            if(event->status) {
                ZARN_LOG_E(TAG, "Pairing failed with status: %d. Terminating connection", event->status);
                radio.aci_gap_terminate(gap->connection_handle, kReasonAuthFailure);
            } else {
                ZARN_LOG_I(TAG, "Pairing complete");
                report(GapEventTypeConnected);
            }
            break;
        case chip::RadioEventCode::PeripheralSecurityInitiated:
            gap->is_secure = true;
            ZARN_LOG_D(TAG, "Slave security initiated");
            break;
        case chip::RadioEventCode::BondLost:
            ZARN_LOG_I(TAG, "Bond lost event. Start rebonding");
            radio.aci_gap_allow_rebond(gap->connection_handle);
            break;
        case chip::RadioEventCode::ExchangeMtuResponse: {
            ZARN_LOG_I(TAG, "Rx MTU size: %d", int(event->value));
            GapEventData data;
            data.max_packet_size = uint16_t(event->value - 3);
            report(GapEventTypeUpdateMTU, data);
            break;
        }
        case chip::RadioEventCode::L2capConnectionUpdateResponse:
            if(event->status) {
                ZARN_LOG_W(TAG, "Connection parameters denied");
            } else {
                ZARN_LOG_I(TAG, "Connection parameters accepted");
            }
            break;
        case chip::RadioEventCode::LimitedDiscoverable:
            ZARN_LOG_D(TAG, "Limited discoverable event");
            break;
        case chip::RadioEventCode::AuthorizationRequest:
            ZARN_LOG_D(TAG, "Authorization request event");
            break;
        case chip::RadioEventCode::AddressNotResolved:
            ZARN_LOG_D(TAG, "Address not resolved event");
            break;
        case chip::RadioEventCode::KeyPress:
            ZARN_LOG_D(TAG, "Key press notification event");
            break;
        case chip::RadioEventCode::ProcedureComplete:
            ZARN_LOG_D(TAG, "Procedure complete event");
            break;
        default:
            break;
        }
    }
    if(verify) {
        // The owner asks the user; the event thread waits for the answer, the state stays free.
        GapEventData data;
        data.pin_code = verify_value;
        const bool confirmed = gap->on_event_cb && gap->on_event_cb(GapEvent{GapEventTypePinCodeVerify, data}, gap->context);
        radio.aci_gap_numeric_comparison_value_confirm_yesno(gap->connection_handle, confirmed);
    }
    return BleEventAckFlowEnable;
}

// ---- the extra beacon ---------------------------------------------------------------------------

namespace {

struct ExtraBeacon {
    GapExtraBeaconConfig config = {100, 150};
    uint8_t data[EXTRA_BEACON_MAX_DATA_SIZE] = {};
    uint8_t length = 0;
    GapExtraBeaconState state = GapExtraBeaconStateUndefined;
};
ExtraBeacon beacon;

void beacon_report(GapEventType type) {
    if(gap) report(type);
}

} // namespace

void gap_extra_beacon_init() {
    beacon.state = GapExtraBeaconStateStopped;
}

bool gap_extra_beacon_set_config(const GapExtraBeaconConfig* config) {
    zarn_check(config);
    if(beacon.state == GapExtraBeaconStateStarted || config->min_adv_interval_ms > config->max_adv_interval_ms) {
        return false;
    }
    beacon.config = *config;
    return true;
}

bool gap_extra_beacon_set_data(const uint8_t* data, uint8_t length) {
    if(length > EXTRA_BEACON_MAX_DATA_SIZE || beacon.state == GapExtraBeaconStateStarted) return false;
    memcpy(beacon.data, data, length);
    beacon.length = length;
    return true;
}

uint8_t gap_extra_beacon_get_data(uint8_t* data) {
    memcpy(data, beacon.data, beacon.length);
    return beacon.length;
}

bool gap_extra_beacon_start() {
    if(beacon.state != GapExtraBeaconStateStopped) return false;
    const uint16_t min = uint16_t(beacon.config.min_adv_interval_ms * 1000 / 625);
    const uint16_t max = uint16_t(beacon.config.max_adv_interval_ms * 1000 / 625);
    if(chip::radio().aci_gap_additional_beacon_start(min, max, beacon.data, beacon.length)) return false;
    beacon.state = GapExtraBeaconStateStarted;
    beacon_report(GapEventTypeBeaconStart);
    return true;
}

bool gap_extra_beacon_stop() {
    if(beacon.state != GapExtraBeaconStateStarted) return false;
    chip::radio().aci_gap_additional_beacon_stop();
    beacon.state = GapExtraBeaconStateStopped;
    beacon_report(GapEventTypeBeaconStop);
    return true;
}

GapExtraBeaconState gap_extra_beacon_get_state() {
    return beacon.state;
}
