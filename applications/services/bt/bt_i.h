// Bluetooth service internals: the service object, its queue messages and the parts shared by its
// files.
#pragma once

#include "applications/services/dialogs/dialogs.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/view_port.h"
#include "applications/services/notification/notification.h"
#include "applications/services/power/power.h"
#include "applications/services/rpc/rpc.h"
#include "applications/services/storage/storage.h"
#include "bt.h"
#include "bt_keys_storage.h"
#include "bt_settings.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/pubsub.h"

#define BT_KEYS_STORAGE_PATH "/int/.bt.keys"
#define BT_API_UNLOCK_EVENT (1UL << 0)

typedef enum {
    BtMessageTypeUpdateStatus = 0,
    BtMessageTypeUpdateBatteryLevel = 1,
    BtMessageTypeUpdatePowerState = 2,
    BtMessageTypePinCodeShow = 3,
    BtMessageTypeKeysStorageUpdated = 4,
    BtMessageTypeSetProfile = 5,
    BtMessageTypeDisconnect = 6,
    BtMessageTypeForgetBondedDevices = 7,
    BtMessageTypeGetSettings = 8,
    BtMessageTypeSetSettings = 9,
    BtMessageTypeReloadKeysSettings = 10,
} BtMessageType;

typedef struct {
    uint8_t* start_address;
    uint16_t size;
} BtKeyStorageUpdateData;

typedef union {
    uint32_t pin_code;
    uint8_t battery_level;
    bool power_state_charging;
    struct {
        const ZarnHalBleProfileTemplate* template_;
        ZarnHalBleProfileParams params;
    } profile;
    BtKeyStorageUpdateData key_storage_data;
    BtSettings* settings;
    const BtSettings* csettings;
} BtMessageData;

typedef struct {
    ZarnEventFlag* lock;
    BtMessageType type;
    BtMessageData data;
    bool* result;
    ZarnHalBleProfileBase** profile_instance;
} BtMessage;

// Bits of `rpc_event`.
#define BT_RPC_EVENT_BUFF_SENT (1UL << 0)
#define BT_RPC_EVENT_DISCONNECTED (1UL << 1)
#define BT_RPC_EVENT_ALL (BT_RPC_EVENT_BUFF_SENT | BT_RPC_EVENT_DISCONNECTED)

struct Bt {
    uint8_t* bt_keys_addr_start;
    uint16_t bt_keys_size;
    uint16_t max_packet_size;
    BtSettings bt_settings;
    BtKeysStorage* keys_storage;
    BtStatus status;
    bool beacon_active;
    ZarnHalBleProfileBase* current_profile;
    ZarnMessageQueue* message_queue;
    NotificationApp* notification;
    Gui* gui;
    ViewPort* statusbar_view_port;
    ViewPort* pin_code_view_port;
    uint32_t pin_code;
    DialogsApp* dialogs;
    DialogMessage* dialog_message;
    Power* power;
    Rpc* rpc;
    RpcSession* rpc_session;
    ZarnEventFlag* rpc_event;
    ZarnEventFlag* api_event;
    BtStatusChangedCallback status_changed_cb;
    void* status_changed_ctx;
};

// Posts without waiting for the service (the queue only makes it wait when full).
void bt_post(Bt* bt, const BtMessage& message);

// Views (bt_views.cpp).
void bt_statusbar_update(Bt* bt);
void bt_pin_code_show(Bt* bt, uint32_t pin_code);
void bt_pin_code_hide(Bt* bt);
bool bt_pin_code_verify(Bt* bt, uint32_t pin_code);
void bt_views_alloc(Bt* bt);

// Radio events and the RPC bridge (bt_gap.cpp).
bool bt_on_gap_event(GapEvent event, void* context);
void bt_close_rpc_connection(Bt* bt);
