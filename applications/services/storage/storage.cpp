// Storage service: owns every file access and maps "/ext", "/int" and app paths to the card.
#include "storage.h"

#include "storage_i.h"
#include "applications/services/gui/gui.h"
#include "assets/assets_icons.h"
#include "storages/storage_ext.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

// Runs the service thread: it builds the shared state, offers it to clients as a record, then
// loops on a message queue. A message is processed as soon as it arrives; when the queue stays
// empty for a whole tick period, the backends get their ticks and the card's status is compared
// with what the icon last showed. That comparison drives the icon, the log and the card events.
// Messages and ticks run in the same loop, so one never interrupts the other.
constexpr char TAG[] = "Storage";

void sd_icon_draw(Canvas* canvas, void* context) {
    const auto* app = static_cast<const Storage*>(context);
    canvas_draw_icon(canvas, 0, 0, app->sd_gui.mounted ? &I_SDcardMounted_11x8 : &I_SDcardFail_11x8);
}

// The status-bar card icon: mounted, failed, or hidden.
void sd_icon_update(Storage* app) {
    view_port_enabled_set(app->sd_gui.view_port, app->sd_gui.enabled);
    view_port_update(app->sd_gui.view_port);
}

// The GUI service starts before this one on the device; the icon waits for it all the same.
void sd_icon_attach(Storage* app) {
    // The flag makes repeated calls harmless, so the tick can retry until the GUI record exists.
    if(app->sd_gui.in_gui || !zarn_record_exists(RECORD_GUI)) return;
    gui_add_view_port(
        static_cast<Gui*>(zarn_record_open(RECORD_GUI)), app->sd_gui.view_port, GuiLayerStatusBarLeft);
    app->sd_gui.in_gui = true;
}

Storage* storage_app_alloc() {
    auto* app = new Storage{};
    app->message_queue = zarn_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = zarn_pubsub_alloc();
    // The general setup covers the whole array first, so it cannot overwrite what the card's own
    // setup stores afterwards.
    for(StorageData& storage : app->storage) storage_data_init(&storage);
    storage_ext_init(&app->storage[ST_EXT]);

    app->sd_gui.view_port = view_port_alloc();
    view_port_set_width(app->sd_gui.view_port, uint8_t(icon_get_width(&I_SDcardMounted_11x8)));
    view_port_draw_callback_set(app->sd_gui.view_port, sd_icon_draw, app);
    view_port_enabled_set(app->sd_gui.view_port, false);
    sd_icon_attach(app);
    return app;
}

// Backend ticks, then one event and one log line per change of the card icon's visibility.
void storage_tick(Storage* app) {
    sd_icon_attach(app);
    for(StorageData& storage : app->storage) {
        if(storage.api.tick) storage.api.tick(&storage);
    }

    const StorageData& ext = app->storage[ST_EXT];
    // A card that is present but failed to mount counts as ready, which is how the failed icon
    // comes to be shown.
    const bool ready = ext.status != StorageStatusNotReady;
    const bool mounted = ext.status == StorageStatusOK;
    if(!ready && app->sd_gui.enabled) {
        app->sd_gui.enabled = false;
        sd_icon_update(app);
        ZARN_LOG_I(TAG, "SD card unmount");
        storage_publish(app, StorageEventTypeCardUnmount);
    } else if(ready && !app->sd_gui.enabled) {
        app->sd_gui.enabled = true;
        app->sd_gui.mounted = mounted;
        sd_icon_update(app);
        ZARN_LOG_I(TAG, mounted ? "SD card mount" : "SD card mount error");
        storage_publish(app, mounted ? StorageEventTypeCardMount : StorageEventTypeCardMountError);
    } else if(ready && app->sd_gui.mounted != mounted) {
        // Changing between mounted and failed while the icon is visible only redraws it, with no
        // event.
        app->sd_gui.mounted = mounted;
        sd_icon_update(app);
    }
}

} // namespace

void storage_publish(Storage* app, StorageEventType type) {
    StorageEvent event = {type};
    zarn_pubsub_publish(app->pubsub, &event);
}

int32_t storage_srv(void* p) {
    Storage* app = storage_app_alloc();
    // Created after the setup, so a client that opens the record finds the queue in place.
    zarn_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for(;;) {
        if(zarn_message_queue_get(app->message_queue, &message, STORAGE_TICK_PERIOD_MS) == ZarnStatusOk) {
            storage_process_message(app, &message);
        } else {
            storage_tick(app);
        }
    }
}
