// Expansion service control thread "ExpansionSrv": every state change (disabled, listening on a
// port, a worker running) happens here, one message at a time; callers wait on their message's lock.
#include "expansion.h"

#include "applications/services/storage/storage.h"
#include "expansion_settings.h"
#include "expansion_worker.h"
#include "targets/zarn_hal/zarn_hal_serial_control.h"
#include "zarn/core/check.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

constexpr const char* TAG = "ExpansionSrv";
constexpr uint32_t kStackSize = 768;
constexpr uint32_t kQueueSize = 8;
constexpr uint32_t kApiLockDone = 1u << 0;

typedef enum {
    ExpansionStateDisabled = 0,
    ExpansionStateEnabled = 1,
    ExpansionStateRunning = 2,
} ExpansionState;

typedef enum {
    ExpansionMessageTypeEnable = 0,
    ExpansionMessageTypeDisable = 1,
    ExpansionMessageTypeSetListenSerial = 2,
    ExpansionMessageTypeReloadSettings = 3,
    ExpansionMessageTypeModuleConnected = 4,
    ExpansionMessageTypeModuleDisconnected = 5,
} ExpansionMessageType;

struct ExpansionMessage {
    ExpansionMessageType type;
    // SetListenSerial: the port to listen on. ModuleConnected: the port that saw the module.
    ZarnHalSerialId serial_id;
    ZarnEventFlag* api_lock;
};

const char* serial_name(ZarnHalSerialId id) {
    return id == ZarnHalSerialIdLpuart ? "LPUART" : "USART";
}

} // namespace

struct Expansion {
    ZarnThread* thread;
    ZarnMessageQueue* queue;
    ZarnHalSerialId serial_id;
    ExpansionWorker* worker;
    ExpansionState state;
};

namespace {

// On the serial owner thread: only a notice, dropped when the queue is full.
void detected_callback(void* context) {
    Expansion* expansion = static_cast<Expansion*>(context);
    const ExpansionMessage message = {ExpansionMessageTypeModuleConnected, expansion->serial_id, nullptr};
    static_cast<void>(zarn_message_queue_put(expansion->queue, &message, 0));
}

void worker_callback(void* context) {
    Expansion* expansion = static_cast<Expansion*>(context);
    const ExpansionMessage message = {ExpansionMessageTypeModuleDisconnected, ZarnHalSerialIdMax, nullptr};
    zarn_check(zarn_message_queue_put(expansion->queue, &message, ZarnWaitForever) == ZarnStatusOk);
}

void detection_install(Expansion* expansion) {
    zarn_hal_serial_control_set_expansion_callback(expansion->serial_id, detected_callback, expansion);
}

void detection_remove(Expansion* expansion) {
    zarn_hal_serial_control_set_expansion_callback(expansion->serial_id, nullptr, nullptr);
}

// Whatever listens or runs on the current port stops.
void leave_port(Expansion* expansion) {
    if(expansion->state == ExpansionStateRunning) {
        expansion_worker_stop(expansion->worker);
        expansion_worker_free(expansion->worker);
        expansion->worker = nullptr;
    } else if(expansion->state == ExpansionStateEnabled) {
        detection_remove(expansion);
    }
}

void handle_enable(Expansion* expansion) {
    if(expansion->state != ExpansionStateDisabled) return;
    ExpansionSettings settings;
    expansion_settings_load(&settings);
    if(settings.uart_index > ExpansionSettingsUartLpuart) return;
    expansion->serial_id = ZarnHalSerialId(settings.uart_index);
    expansion->state = ExpansionStateEnabled;
    detection_install(expansion);
    ZARN_LOG_D(TAG, "Detection enabled on %s", serial_name(expansion->serial_id));
}

void handle_disable(Expansion* expansion) {
    if(expansion->state == ExpansionStateDisabled) return;
    leave_port(expansion);
    expansion->state = ExpansionStateDisabled;
    ZARN_LOG_D(TAG, "Detection disabled");
}

void handle_set_listen_serial(Expansion* expansion, ZarnHalSerialId serial_id) {
    if(serial_id >= ZarnHalSerialIdMax) return;
    if(expansion->state != ExpansionStateDisabled && serial_id == expansion->serial_id) return;
    leave_port(expansion);
    expansion->state = ExpansionStateEnabled;
    expansion->serial_id = serial_id;
    detection_install(expansion);
    ZARN_LOG_D(TAG, "Listen serial changed to %s", serial_name(serial_id));
}

void handle_reload_settings(Expansion* expansion) {
    ExpansionSettings settings;
    expansion_settings_load(&settings);
    if(settings.uart_index > ExpansionSettingsUartLpuart) {
        handle_disable(expansion);
    } else {
        handle_set_listen_serial(expansion, ZarnHalSerialId(settings.uart_index));
    }
}

// A notice from a port listened on before (the listening moved while it waited in the queue) is stale.
void handle_module_connected(Expansion* expansion, ZarnHalSerialId serial_id) {
    if(expansion->state != ExpansionStateEnabled || serial_id != expansion->serial_id) return;
    detection_remove(expansion);
    expansion->state = ExpansionStateRunning;
    expansion->worker = expansion_worker_alloc(expansion->serial_id);
    expansion_worker_set_callback(expansion->worker, worker_callback, expansion);
    expansion_worker_start(expansion->worker);
}

void handle_module_disconnected(Expansion* expansion) {
    if(expansion->state != ExpansionStateRunning) return;
    expansion->state = ExpansionStateEnabled;
    expansion_worker_free(expansion->worker);
    expansion->worker = nullptr;
    detection_install(expansion);
}

int32_t expansion_control(void* context) {
    Expansion* expansion = static_cast<Expansion*>(context);
    for(;;) {
        ExpansionMessage message;
        zarn_check(zarn_message_queue_get(expansion->queue, &message, ZarnWaitForever) == ZarnStatusOk);
        switch(message.type) {
        case ExpansionMessageTypeEnable:
            handle_enable(expansion);
            break;
        case ExpansionMessageTypeDisable:
            handle_disable(expansion);
            break;
        case ExpansionMessageTypeSetListenSerial:
            handle_set_listen_serial(expansion, message.serial_id);
            break;
        case ExpansionMessageTypeReloadSettings:
            handle_reload_settings(expansion);
            break;
        case ExpansionMessageTypeModuleConnected:
            handle_module_connected(expansion, message.serial_id);
            break;
        case ExpansionMessageTypeModuleDisconnected:
            handle_module_disconnected(expansion);
            break;
        }
        if(message.api_lock) zarn_event_flag_set(message.api_lock, kApiLockDone);
    }
    return 0;
}

void send_and_wait(Expansion* expansion, ExpansionMessageType type, ZarnHalSerialId serial_id) {
    zarn_check(expansion);
    ExpansionMessage message = {type, serial_id, zarn_event_flag_alloc()};
    zarn_check(zarn_message_queue_put(expansion->queue, &message, ZarnWaitForever) == ZarnStatusOk);
    zarn_event_flag_wait(message.api_lock, kApiLockDone, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.api_lock);
}

void storage_callback(const void* message, void* context) {
    if(static_cast<const StorageEvent*>(message)->type != StorageEventTypeCardMount) return;
    Expansion* expansion = static_cast<Expansion*>(context);
    const ExpansionMessage reload = {ExpansionMessageTypeReloadSettings, ZarnHalSerialIdMax, nullptr};
    zarn_check(zarn_message_queue_put(expansion->queue, &reload, ZarnWaitForever) == ZarnStatusOk);
}

} // namespace

void expansion_enable(Expansion* expansion) {
    send_and_wait(expansion, ExpansionMessageTypeEnable, ZarnHalSerialIdMax);
}

void expansion_disable(Expansion* expansion) {
    send_and_wait(expansion, ExpansionMessageTypeDisable, ZarnHalSerialIdMax);
}

void expansion_set_listen_serial(Expansion* expansion, ZarnHalSerialId serial_id) {
    zarn_check(serial_id < ZarnHalSerialIdMax);
    send_and_wait(expansion, ExpansionMessageTypeSetListenSerial, serial_id);
}

void expansion_on_system_start(void) {
    Expansion* expansion = new Expansion{};
    expansion->queue = zarn_message_queue_alloc(kQueueSize, sizeof(ExpansionMessage));
    expansion->thread = zarn_thread_alloc_ex("ExpansionSrv", kStackSize, expansion_control, expansion);
    expansion->serial_id = ZarnHalSerialIdMax;
    zarn_record_create(RECORD_EXPANSION, expansion);
    zarn_thread_start(expansion->thread);

    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    zarn_pubsub_subscribe(storage_get_pubsub(storage), storage_callback, expansion);
    const bool card_ready = storage_sd_status(storage) == FSE_OK;
    zarn_record_close(RECORD_STORAGE);
    if(!card_ready) {
        ZARN_LOG_D(TAG, "SD Card not ready, skipping settings");
        return;
    }
    expansion_enable(expansion);
}
