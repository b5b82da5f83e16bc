// Power service internals: the service object, its queue entries and the charging state.
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/gui/view_holder.h"
#include "applications/services/notification/notification.h"
#include "power.h"
#include "views/power_off.h"
#include "views/power_unplug_usb.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/mutex.h"

#define POWER_OFF_TIMEOUT_S 90
#define POWER_MESSAGE_QUEUE_SIZE 4
#define POWER_TICK_PERIOD_MS 1000

typedef enum {
    PowerStateNotCharging = 0,
    PowerStateCharging = 1,
    PowerStateCharged = 2,
} PowerState;

typedef enum {
    PowerMessageTypeShutdown = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsBatteryHealthy = 3,
    PowerMessageTypeShowBatteryLowWarning = 4,
    PowerMessageTypeSwitchOTG = 5,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    union {
        PowerBootMode boot_mode;
        PowerInfo* power_info;
        bool* bool_param;
    };
    // Set (bit 0) once the message is handled; null when the caller does not wait.
    ZarnEventFlag* lock;
} PowerMessage;

#define POWER_API_LOCK_DONE (1U << 0)

struct Power {
    ViewHolder* view_holder;
    ZarnPubSub* event_pubsub;
    ZarnEventLoop* event_loop;
    ZarnMessageQueue* message_queue;

    ViewPort* battery_view_port;
    PowerOff* view_power_off;
    PowerUnplugUsb* view_power_unplug_usb;

    NotificationApp* notification;

    PowerEvent event;
    PowerState state;
    // Written by the service thread, read by the status-bar drawing on the GUI thread.
    PowerInfo info;
    ZarnMutex* info_mutex;

    bool battery_low;
    bool show_battery_low_warning;
    bool is_otg_requested;
    uint8_t battery_level;
    uint8_t power_off_timeout;
};

// The status-bar slot: the battery outline with the charge, charging and limit marks.
void power_draw_battery_callback(Canvas* canvas, void* context);
