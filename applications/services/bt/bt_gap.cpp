// Radio events of the running profile and the bridge between the serial profile and an RPC session:
// received bytes are fed to the session and its free space goes back to the peer as credit; replies
// go out in chunks of at most one packet, each after the previous one was confirmed.
#include "bt_i.h"

#include "targets/ble_glue/profiles/serial_profile.h"
#include "targets/zarn_hal/zarn_hal_bt.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

#define TAG "BtSrv"

namespace {

constexpr uint32_t kRpcFeedTimeoutMs = 1000;
constexpr uint16_t kRpcBufferSize = 1024;

uint16_t serial_event(SerialServiceEvent event, void* context) {
    Bt* bt = static_cast<Bt*>(context);
    if(event.event == SerialServiceEventTypeDataReceived) {
        if(!bt->rpc_session) return 0;
        const size_t taken = rpc_session_feed(bt->rpc_session, event.data.buffer, event.data.size, kRpcFeedTimeoutMs);
        if(taken != event.data.size) {
            ZARN_LOG_E(TAG, "Only %zu of %u bytes processed by RPC", taken, unsigned(event.data.size));
        }
        return uint16_t(rpc_session_get_available_size(bt->rpc_session));
    }
    if(event.event == SerialServiceEventTypeDataSent) {
        zarn_event_flag_set(bt->rpc_event, BT_RPC_EVENT_BUFF_SENT);
    } else if(event.event == SerialServiceEventTypesBleResetRequest) {
        ZARN_LOG_I(TAG, "BLE restart request received");
        BtMessage message = {};
        message.type = BtMessageTypeSetProfile;
        message.data.profile.template_ = ble_profile_serial;
        bt_post(bt, message);
    }
    return 0;
}

void rpc_send_bytes(void* context, uint8_t* bytes, size_t bytes_len) {
    Bt* bt = static_cast<Bt*>(context);
    if(zarn_event_flag_get(bt->rpc_event) & BT_RPC_EVENT_DISCONNECTED) return;
    size_t sent = 0;
    while(true) {
        zarn_event_flag_clear(bt->rpc_event, BT_RPC_EVENT_BUFF_SENT);
        if(sent == bytes_len) break;
        const size_t chunk = bytes_len - sent < bt->max_packet_size ? bytes_len - sent : bt->max_packet_size;
        // A chunk the radio refuses is never confirmed: waiting for it would hold RPC for good.
        if(!ble_profile_serial_tx(bt->current_profile, bytes + sent, uint16_t(chunk))) break;
        sent += chunk;
        const uint32_t flags =
            zarn_event_flag_wait(bt->rpc_event, BT_RPC_EVENT_ALL, ZarnFlagWaitAny | ZarnFlagNoClear, ZarnWaitForever);
        if(flags & BT_RPC_EVENT_DISCONNECTED) break;
    }
}

void rpc_buffer_is_empty(void* context) {
    Bt* bt = static_cast<Bt*>(context);
    ble_profile_serial_notify_buffer_is_empty(bt->current_profile);
}

void post_simple(Bt* bt, BtMessageType type) {
    BtMessage message = {};
    message.type = type;
    bt_post(bt, message);
}

void open_rpc_connection(Bt* bt) {
    bt->rpc_session = rpc_session_open(bt->rpc, RpcOwnerBle);
    if(!bt->rpc_session) {
        ZARN_LOG_W(TAG, "RPC is busy, failed to open new session");
        return;
    }
    ZARN_LOG_I(TAG, "Open RPC connection");
    rpc_session_set_send_bytes_callback(bt->rpc_session, rpc_send_bytes);
    rpc_session_set_buffer_is_empty_callback(bt->rpc_session, rpc_buffer_is_empty);
    rpc_session_set_context(bt->rpc_session, bt);
    ble_profile_serial_set_event_callback(bt->current_profile, kRpcBufferSize, serial_event, bt);
    ble_profile_serial_set_rpc_active(bt->current_profile, true);
}

} // namespace

void bt_close_rpc_connection(Bt* bt) {
    if(!bt->rpc_session || !zarn_hal_bt_check_profile_type(bt->current_profile, ble_profile_serial)) return;
    ZARN_LOG_I(TAG, "Close RPC connection");
    ble_profile_serial_set_rpc_active(bt->current_profile, false);
    zarn_event_flag_set(bt->rpc_event, BT_RPC_EVENT_DISCONNECTED);
    rpc_session_close(bt->rpc_session);
    ble_profile_serial_set_event_callback(bt->current_profile, 0, nullptr, nullptr);
    bt->rpc_session = nullptr;
}

bool bt_on_gap_event(GapEvent event, void* context) {
    Bt* bt = static_cast<Bt*>(context);
    BtMessage message = {};
    switch(event.type) {
    case GapEventTypeConnected: {
        bt->status = BtStatusConnected;
        zarn_event_flag_clear(bt->rpc_event, BT_RPC_EVENT_DISCONNECTED);
        if(zarn_hal_bt_check_profile_type(bt->current_profile, ble_profile_serial)) open_rpc_connection(bt);
        PowerInfo info;
        power_get_info(bt->power, &info);
        message.type = BtMessageTypeUpdateBatteryLevel;
        message.data.battery_level = info.charge;
        bt_post(bt, message);
        post_simple(bt, BtMessageTypeUpdateStatus);
        return true;
    }
    case GapEventTypeDisconnected:
        bt_close_rpc_connection(bt);
        return true;
    case GapEventTypeStartAdvertising:
        bt->status = BtStatusAdvertising;
        post_simple(bt, BtMessageTypeUpdateStatus);
        return true;
    case GapEventTypeStopAdvertising:
        bt->status = BtStatusOff;
        post_simple(bt, BtMessageTypeUpdateStatus);
        return true;
    case GapEventTypePinCodeShow:
        message.type = BtMessageTypePinCodeShow;
        message.data.pin_code = event.data.pin_code;
        bt_post(bt, message);
        return true;
    case GapEventTypePinCodeVerify:
        return bt_pin_code_verify(bt, event.data.pin_code);
    case GapEventTypeUpdateMTU:
        bt->max_packet_size = event.data.max_packet_size;
        return true;
    case GapEventTypeBeaconStart:
    case GapEventTypeBeaconStop:
        bt->beacon_active = event.type == GapEventTypeBeaconStart;
        post_simple(bt, BtMessageTypeUpdateStatus);
        return true;
    }
    return false;
}
