// Settings application "LCD and Notifications": every change goes straight into the notification
// service's settings and is previewed at once; the settings file is written when the list closes.
#include "notification_settings_app.h"

#include <array>
#include <cstddef>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/variable_item_list.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/notification/notification_app.h"
#include "applications/services/notification/notification_messages.h"
#include "lib/toolbox/value_index.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/record.h"

namespace {

// Runs a single list of rows in its own view dispatcher. Fixed tables pair each label with a
// value: while the list is built, the stored setting is turned into an index, and on a change the
// index is turned back into a value. The handlers write through the pointer obtained from the
// notification record, so that record stays open for the whole run and is closed only after the
// settings are saved. In stealth mode the volume and vibro rows show fixed text and have no
// handler.
struct NotificationAppSettings {
    NotificationApp* notification;
    Gui* gui;
    ViewDispatcher* view_dispatcher;
    VariableItemList* variable_item_list;
};

constexpr uint32_t kListViewId = 0;
constexpr const char* kStealthText = "Stealth";

// Runs in parallel with kContrastValue, where the value is the index minus 8: index 0 is -8, index
// 8 is 0 and index 16 is +8.
constexpr std::array<const char*, 17> kContrastText = {
    "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1", "0", "+1", "+2", "+3", "+4", "+5", "+6", "+7", "+8"};
constexpr std::array<int32_t, 17> kContrastValue = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Shared by the backlight, LED and volume rows. The steps are 5%, so index 13 shows 65% and stores
// 0.65.
constexpr std::array<const char*, 21> kPercentText = {"0%", "5%", "10%", "15%", "20%", "25%", "30%", "35%",
    "40%", "45%", "50%", "55%", "60%", "65%", "70%", "75%", "80%", "85%", "90%", "95%", "100%"};
constexpr std::array<float, 21> kPercentValue = {0.00f, 0.05f, 0.10f, 0.15f, 0.20f, 0.25f, 0.30f, 0.35f, 0.40f,
    0.45f, 0.50f, 0.55f, 0.60f, 0.65f, 0.70f, 0.75f, 0.80f, 0.85f, 0.90f, 0.95f, 1.00f};

// Runs in parallel with kDelayValue, which is in milliseconds: index 8 shows 5min and stores
// 300000.
constexpr std::array<const char*, 11> kDelayText = {
    "1s", "5s", "10s", "15s", "30s", "60s", "90s", "120s", "5min", "10min", "30min"};
constexpr std::array<uint32_t, 11> kDelayValue = {
    1000, 5000, 10000, 15000, 30000, 60000, 90000, 120000, 300000, 600000, 1800000};

constexpr std::array<const char*, 2> kVibroText = {"OFF", "ON"};
constexpr std::array<bool, 2> kVibroValue = {false, true};

// Re-applies the colours held on a layer at the new LED brightness.
const NotificationMessage led_brightness_apply_message = {
    .type = NotificationMessageTypeLedBrightnessSettingApply, .data = {}};
const NotificationSequence led_brightness_apply_sequence = {&led_brightness_apply_message, nullptr};

// The context is the application pointer that was given when the row was added.
NotificationAppSettings* app_of(VariableItem* item) {
    return static_cast<NotificationAppSettings*>(variable_item_get_context(item));
}

// Shows the chosen label and returns the chosen index.
uint8_t show_choice(VariableItem* item, const char* const* texts) {
    const uint8_t index = variable_item_get_current_value_index(item);
    variable_item_set_current_value_text(item, texts[index]);
    return index;
}

void contrast_changed(VariableItem* item) {
    NotificationAppSettings* app = app_of(item);
    // The table holds int32_t to suit value_index_int32; the range -8 to 8 fits the narrower
    // field.
    app->notification->settings.contrast = int8_t(kContrastValue[show_choice(item, kContrastText.data())]);
    // Sent after the setting is written, so that the new contrast is already in place when the
    // message is handled.
    notification_message(app->notification, &sequence_lcd_contrast_update);
}

void backlight_changed(VariableItem* item) {
    NotificationAppSettings* app = app_of(item);
    app->notification->settings.display_brightness = kPercentValue[show_choice(item, kPercentText.data())];
    notification_message(app->notification, &sequence_display_backlight_on);
}

void backlight_time_changed(VariableItem* item) {
    NotificationAppSettings* app = app_of(item);
    app->notification->settings.display_off_delay_ms = kDelayValue[show_choice(item, kDelayText.data())];
    notification_message(app->notification, &sequence_display_backlight_on);
}

void led_brightness_changed(VariableItem* item) {
    NotificationAppSettings* app = app_of(item);
    app->notification->settings.led_brightness = kPercentValue[show_choice(item, kPercentText.data())];
    // The sequence goes out through both message calls, since one run covers the colours of one
    // layer. The white blink that follows gives a sample of the new brightness even when no colour
    // is held.
    notification_message(app->notification, &led_brightness_apply_sequence);
    notification_internal_message(app->notification, &led_brightness_apply_sequence);
    notification_message(app->notification, &sequence_blink_white_100);
}

void volume_changed(VariableItem* item) {
    NotificationAppSettings* app = app_of(item);
    // Stored before the note is requested, so the note serves as a sample of the new volume.
    app->notification->settings.speaker_volume = kPercentValue[show_choice(item, kPercentText.data())];
    notification_message(app->notification, &sequence_note_c);
}

void vibro_changed(VariableItem* item) {
    NotificationAppSettings* app = app_of(item);
    app->notification->settings.vibro_on = kVibroValue[show_choice(item, kVibroText.data())];
    // Requested for ON and OFF alike; this handler does not look at the value it has just stored.
    notification_message(app->notification, &sequence_single_vibro);
}

// Naming no previous view makes Back leave the list, which ends view_dispatcher_run and lets the
// application save and clean up.
uint32_t exit_list(void* context) {
    return VIEW_ID_NONE;
}

// N comes from the label array, so the row has as many values as labels. The matching value table
// must have the same length, `index` must be below N, and N must fit in uint8_t.
template <size_t N>
void add_item(NotificationAppSettings* app, const char* label, const std::array<const char*, N>& texts,
    size_t index, VariableItemChangeCallback callback) {
    VariableItem* item = variable_item_list_add(app->variable_item_list, label, uint8_t(N), callback, app);
    variable_item_set_current_value_index(item, uint8_t(index));
    variable_item_set_current_value_text(item, texts[index]);
}

// With one value and no callback the row cannot change anything, so the stored volume and vibro
// settings survive stealth mode.
void add_stealth_item(NotificationAppSettings* app, const char* label) {
    VariableItem* item = variable_item_list_add(app->variable_item_list, label, 1, nullptr, app);
    variable_item_set_current_value_index(item, 0);
    variable_item_set_current_value_text(item, kStealthText);
}

void add_items(NotificationAppSettings* app) {
    const NotificationSettings& settings = app->notification->settings;
    add_item(app, "LCD Contrast", kContrastText,
        value_index_int32(settings.contrast, kContrastValue.data(), kContrastValue.size()), contrast_changed);
    add_item(app, "LCD Backlight", kPercentText,
        value_index_float(settings.display_brightness, kPercentValue.data(), kPercentValue.size()),
        backlight_changed);
    add_item(app, "Backlight Time", kDelayText,
        value_index_uint32(settings.display_off_delay_ms, kDelayValue.data(), kDelayValue.size()),
        backlight_time_changed);
    add_item(app, "LED Brightness", kPercentText,
        value_index_float(settings.led_brightness, kPercentValue.data(), kPercentValue.size()),
        led_brightness_changed);
    // Read once, while the list is built; a later change of the flag does not alter rows already
    // added.
    if(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStealthMode)) {
        add_stealth_item(app, "Volume");
        add_stealth_item(app, "Vibro");
    } else {
        add_item(app, "Volume", kPercentText,
            value_index_float(settings.speaker_volume, kPercentValue.data(), kPercentValue.size()), volume_changed);
        add_item(app, "Vibro", kVibroText, value_index_bool(settings.vibro_on, kVibroValue.data(), kVibroValue.size()),
            vibro_changed);
    }
}

// The records are opened first, because add_items reads the current values through
// app->notification. The rows keep `app` as their context, so it has to outlive the list.
NotificationAppSettings* alloc_settings() {
    NotificationAppSettings* app = new NotificationAppSettings{};
    app->notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->variable_item_list = variable_item_list_alloc();
    View* view = variable_item_list_get_view(app->variable_item_list);
    view_set_previous_callback(view, exit_list);
    add_items(app);

    app->view_dispatcher = view_dispatcher_alloc();
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);
    view_dispatcher_add_view(app->view_dispatcher, kListViewId, view);
    view_dispatcher_switch_to_view(app->view_dispatcher, kListViewId);
    return app;
}

// The view leaves the dispatcher before the list that owns it is freed, and the dispatcher is
// freed before the GUI record it is attached to is closed.
void free_settings(NotificationAppSettings* app) {
    view_dispatcher_remove_view(app->view_dispatcher, kListViewId);
    variable_item_list_free(app->variable_item_list);
    view_dispatcher_free(app->view_dispatcher);
    zarn_record_close(RECORD_GUI);
    zarn_record_close(RECORD_NOTIFICATION);
    delete app;
}

} // namespace

int32_t notification_settings_app(void* p) {
    NotificationAppSettings* app = alloc_settings();
    view_dispatcher_run(app->view_dispatcher);
    // Runs once after the loop has ended, whether or not a value was changed, and needs the
    // notification record still open.
    notification_message_save_settings(app->notification);
    free_settings(app);
    return 0;
}
