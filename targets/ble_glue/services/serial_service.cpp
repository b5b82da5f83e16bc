// Serial service (vendor UUID) over the GATT support layer. Writes arrive on the radio event thread;
// the owner reports a drained buffer from its own thread, so the credit counter has its own mutex.
#include "serial_service.h"

#include <cstdlib>
#include <cstring>

#include "targets/ble_glue/ble_event_dispatcher.h"
#include "targets/ble_glue/ble_gatt.h"
#include "targets/ble_glue/gap.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/mutex.h"

#define TAG "BtSerialSvc"

namespace {

constexpr char kServiceUuid[] = "8fe5b3d5-2e7f-4a98-2a48-7acc60fe0000";
constexpr char kRxUuid[] = "19ed82ae-ed21-4c9d-4145-228e62fe0000";
constexpr char kTxUuid[] = "19ed82ae-ed21-4c9d-4145-228e61fe0000";
constexpr char kFlowControlUuid[] = "19ed82ae-ed21-4c9d-4145-228e63fe0000";
constexpr char kRpcStatusUuid[] = "19ed82ae-ed21-4c9d-4145-228e64fe0000";

enum { CharRx, CharTx, CharFlowControl, CharRpcStatus, CharCount };

} // namespace

struct BleServiceSerial {
    uint16_t svc_handle;
    BleGattCharacteristicParams params[CharCount];
    BleGattCharacteristicInstance chars[CharCount];
    ZarnMutex* buff_size_mtx;
    uint32_t buff_size;
    uint16_t bytes_ready_to_receive;
    SerialServiceEventCallback callback;
    void* context;
    BleSvcEventHandler* event_handler;
    uint8_t flow_control[4];
    uint8_t rpc_status[4];
};

namespace {

struct Held {
    explicit Held(ZarnMutex* mutex) : mutex(mutex) {
        zarn_check(zarn_mutex_acquire(mutex, ZarnWaitForever) == ZarnStatusOk);
    }
    ~Held() {
        zarn_check(zarn_mutex_release(mutex) == ZarnStatusOk);
    }
    ZarnMutex* mutex;
};

void publish_credit(BleServiceSerial* serial, uint32_t credit) {
    for(int i = 0; i < 4; i++) serial->flow_control[i] = uint8_t(credit >> (8 * (3 - i)));
    ble_gatt_characteristic_update(serial->svc_handle, &serial->chars[CharFlowControl], nullptr);
}

BleEventAckStatus event_handler(const chip::RadioEvent* event, void* context) {
    auto* serial = static_cast<BleServiceSerial*>(context);
    if(event->code == chip::RadioEventCode::ServerConfirmation) {
        ZARN_LOG_T(TAG, "Ack received");
        if(serial->callback) {
            serial->callback(SerialServiceEvent{SerialServiceEventTypeDataSent, {nullptr, 0}}, serial->context);
        }
        return BleEventAckFlowEnable;
    }
    if(event->code != chip::RadioEventCode::AttributeModified) return BleEventNotAck;
    const uint16_t rx_value = uint16_t(serial->chars[CharRx].handle + 1);
    if(event->attr_handle == uint16_t(serial->chars[CharRx].handle + 2)) {
        ZARN_LOG_D(TAG, "RX descriptor event");
        return BleEventAckFlowEnable;
    }
    if(event->attr_handle == rx_value) {
        ZARN_LOG_D(TAG, "Received %d bytes", event->data_len);
        if(!serial->callback) return BleEventAckFlowEnable;
        {
            Held held(serial->buff_size_mtx);
            if(event->data_len > serial->bytes_ready_to_receive) {
                ZARN_LOG_W(TAG, "Received %d, while was ready to receive %d bytes. Can lead to buffer overflow!",
                    event->data_len, serial->bytes_ready_to_receive);
            }
            serial->bytes_ready_to_receive -= event->data_len < serial->bytes_ready_to_receive ?
                                                  event->data_len :
                                                  serial->bytes_ready_to_receive;
        }
        SerialServiceEvent serial_event = {SerialServiceEventTypeDataReceived,
            {const_cast<uint8_t*>(event->data), event->data_len}};
        const uint16_t available = serial->callback(serial_event, serial->context);
        ZARN_LOG_D(TAG, "Available buff size: %ld", long(available));
        return BleEventAckFlowEnable;
    }
    if(event->attr_handle == uint16_t(serial->chars[CharRpcStatus].handle + 1)) {
        bool zero = event->data_len > 0;
        for(uint16_t i = 0; i < event->data_len; i++) zero = zero && event->data[i] == 0;
        if(!zero) return BleEventNotAck;
        if(serial->callback) {
            serial->callback(
                SerialServiceEvent{SerialServiceEventTypesBleResetRequest, {nullptr, 0}}, serial->context);
        }
        return BleEventAckFlowEnable;
    }
    return BleEventNotAck;
}

} // namespace

BleServiceSerial* ble_svc_serial_start() {
    auto* serial = static_cast<BleServiceSerial*>(malloc(sizeof(BleServiceSerial)));
    serial->event_handler = ble_event_dispatcher_register_svc_handler(event_handler, serial);
    const chip::RadioUuid service_uuid = ble_uuid128(kServiceUuid);
    if(!ble_gatt_service_add(chip::RadioUuid128, service_uuid.bytes, 1, 12, &serial->svc_handle)) {
        ble_event_dispatcher_unregister_svc_handler(serial->event_handler);
        free(serial);
        return nullptr;
    }
    const struct {
        const char* name;
        const char* uuid;
        uint8_t properties, permissions, events;
        const void* fixed;
        uint16_t length;
        bool variable;
    } rows[CharCount] = {
        {"RX", kRxUuid, chip::RadioCharRead | chip::RadioCharWrite | chip::RadioCharWriteWithoutResponse,
            chip::RadioPermAuthenticatedRead | chip::RadioPermAuthenticatedWrite, chip::RadioCharEventWrite, nullptr,
            BLE_SVC_SERIAL_DATA_LEN_MAX, true},
        {"TX", kTxUuid, chip::RadioCharRead | chip::RadioCharIndicate, chip::RadioPermAuthenticatedRead, 0, nullptr,
            BLE_SVC_SERIAL_DATA_LEN_MAX, true},
        {"Flow control", kFlowControlUuid, chip::RadioCharRead | chip::RadioCharNotify,
            chip::RadioPermAuthenticatedRead, 0, serial->flow_control, 4, false},
        {"RPC status", kRpcStatusUuid, chip::RadioCharRead | chip::RadioCharWrite | chip::RadioCharNotify,
            chip::RadioPermAuthenticatedRead | chip::RadioPermAuthenticatedWrite, chip::RadioCharEventWrite,
            serial->rpc_status, 4, false},
    };
    for(int i = 0; i < CharCount; i++) {
        BleGattCharacteristicParams& params = serial->params[i];
        params.name = rows[i].name;
        params.uuid = ble_uuid128(rows[i].uuid);
        params.data_prop_type = BleGattCharacteristicDataFixed;
        params.data.fixed.ptr = rows[i].fixed;
        params.data.fixed.length = rows[i].length;
        params.char_properties = rows[i].properties;
        params.security_permissions = rows[i].permissions;
        params.gatt_evt_mask = rows[i].events;
        params.is_variable = rows[i].variable;
        ble_gatt_characteristic_init(serial->svc_handle, &params, &serial->chars[i]);
    }
    ble_svc_serial_set_rpc_active(serial, false);
    serial->buff_size_mtx = zarn_mutex_alloc(ZarnMutexTypeNormal);
    return serial;
}

void ble_svc_serial_set_callbacks(
    BleServiceSerial* serial, uint16_t buff_size, SerialServiceEventCallback callback, void* context) {
    zarn_check(serial);
    serial->callback = callback;
    serial->context = context;
    serial->buff_size = buff_size;
    serial->bytes_ready_to_receive = buff_size;
    publish_credit(serial, buff_size);
}

void ble_svc_serial_notify_buffer_is_empty(BleServiceSerial* serial) {
    zarn_check(serial);
    Held held(serial->buff_size_mtx);
    if(serial->bytes_ready_to_receive == 0) {
        ZARN_LOG_D(TAG, "Buffer is empty. Notifying client");
        serial->bytes_ready_to_receive = uint16_t(serial->buff_size);
        publish_credit(serial, serial->buff_size);
    }
}

void ble_svc_serial_set_rpc_active(BleServiceSerial* serial, bool active) {
    zarn_check(serial);
    const uint32_t value = active ? 1 : 0;
    for(int i = 0; i < 4; i++) serial->rpc_status[i] = uint8_t(value >> (8 * i));
    ble_gatt_characteristic_update(serial->svc_handle, &serial->chars[CharRpcStatus], nullptr);
}

bool ble_svc_serial_update_tx(BleServiceSerial* serial, const uint8_t* data, uint16_t data_len) {
    zarn_check(serial);
    if(data_len > BLE_SVC_SERIAL_DATA_LEN_MAX) return false;
    for(uint16_t offset = 0; offset < data_len;) {
        const uint16_t piece =
            data_len - offset < BLE_SVC_SERIAL_CHAR_VALUE_LEN_MAX ? data_len - offset : BLE_SVC_SERIAL_CHAR_VALUE_LEN_MAX;
        const bool last = offset + piece == data_len;
        const uint8_t status = chip::radio().aci_gatt_update_char_value_ext(gap_get_connection_handle(),
            serial->svc_handle, serial->chars[CharTx].handle,
            last ? chip::RadioUpdate::Indicate : chip::RadioUpdate::Local, data_len, offset, piece, data + offset);
        if(status) {
            ZARN_LOG_E(TAG, "Failed updating TX characteristic: %d", status);
            return false;
        }
        offset = uint16_t(offset + piece);
    }
    return true;
}

void ble_svc_serial_stop(BleServiceSerial* serial) {
    zarn_check(serial);
    ble_event_dispatcher_unregister_svc_handler(serial->event_handler);
    for(int i = 0; i < CharCount; i++) ble_gatt_characteristic_delete(serial->svc_handle, &serial->chars[i]);
    ble_gatt_service_delete(serial->svc_handle);
    zarn_mutex_free(serial->buff_size_mtx);
    free(serial);
}
