// Bluetooth settings: the item list (start scene), the unpair confirmation and the "Done" popup.
#include "bt_settings_app.h"

#include "applications/services/bt/bt.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/gui/modules/popup.h"
#include "applications/services/gui/modules/variable_item_list.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "assets/assets_icons.h"
#include "targets/zarn_hal/zarn_hal_bt.h"
#include "zarn/core/record.h"

namespace {

enum BtSettingsView { BtSettingsViewVarItemList = 0, BtSettingsViewDialog = 1, BtSettingsViewPopup = 2 };
enum BtSettingsScene { BtSettingsSceneStart = 0, BtSettingsSceneForgetDevConfirm = 1, BtSettingsSceneForgetDevSuccess = 2, BtSettingsSceneNum };
enum BtSettingsEvent : uint32_t {
    BtSettingsEventOff = 0,
    BtSettingsEventOn = 1,
    BtSettingsEventForgetDevices = 11,
    BtSettingsEventExitView = 12,
};
constexpr uint32_t kUnpairIndex = 1;
constexpr uint32_t kPopupTimeoutMs = 1500;
constexpr const char* kOnOff[] = {"OFF", "ON"};

struct BtSettingsApp {
    BtSettings settings;
    Bt* bt;
    Gui* gui;
    SceneManager* scene_manager;
    ViewDispatcher* view_dispatcher;
    VariableItemList* var_item_list;
    DialogEx* dialog;
    Popup* popup;
};

void on_off_changed(VariableItem* item) {
    auto* app = static_cast<BtSettingsApp*>(variable_item_get_context(item));
    const uint8_t index = variable_item_get_current_value_index(item);
    variable_item_set_current_value_text(item, kOnOff[index]);
    view_dispatcher_send_custom_event(app->view_dispatcher, index);
}

void list_enter(void* context, uint32_t index) {
    auto* app = static_cast<BtSettingsApp*>(context);
    if(index == kUnpairIndex) view_dispatcher_send_custom_event(app->view_dispatcher, BtSettingsEventForgetDevices);
}

void start_on_enter(void* context) {
    auto* app = static_cast<BtSettingsApp*>(context);
    VariableItemList* list = app->var_item_list;
    if(zarn_hal_bt_is_gatt_gap_supported()) {
        VariableItem* item = variable_item_list_add(list, "Bluetooth", 2, on_off_changed, app);
        const uint8_t index = app->settings.enabled ? 1 : 0;
        variable_item_set_current_value_index(item, index);
        variable_item_set_current_value_text(item, kOnOff[index]);
        variable_item_list_add(list, "Unpair All Devices", 1, nullptr, nullptr);
        variable_item_list_set_enter_callback(list, list_enter, app);
    } else {
        VariableItem* item = variable_item_list_add(list, "Bluetooth", 1, nullptr, nullptr);
        variable_item_set_current_value_text(item, "Broken");
    }
    view_dispatcher_switch_to_view(app->view_dispatcher, BtSettingsViewVarItemList);
}

bool start_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<BtSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == BtSettingsEventOff || event.event == BtSettingsEventOn) {
        app->settings.enabled = event.event == BtSettingsEventOn;
        return true;
    }
    if(event.event == BtSettingsEventForgetDevices) {
        scene_manager_next_scene(app->scene_manager, BtSettingsSceneForgetDevConfirm);
        return true;
    }
    return false;
}

void start_on_exit(void* context) {
    variable_item_list_reset(static_cast<BtSettingsApp*>(context)->var_item_list);
}

void dialog_result(DialogExResult result, void* context) {
    auto* app = static_cast<BtSettingsApp*>(context);
    view_dispatcher_send_custom_event(app->view_dispatcher, result);
}

void confirm_on_enter(void* context) {
    auto* app = static_cast<BtSettingsApp*>(context);
    DialogEx* dialog = app->dialog;
    dialog_ex_set_header(dialog, "Unpair All Devices?", 64, 0, AlignCenter, AlignTop);
    dialog_ex_set_text(dialog, "All previous pairings\nwill be lost!", 64, 14, AlignCenter, AlignTop);
    dialog_ex_set_left_button_text(dialog, "Cancel");
    dialog_ex_set_right_button_text(dialog, "Unpair");
    dialog_ex_set_context(dialog, app);
    dialog_ex_set_result_callback(dialog, dialog_result);
    view_dispatcher_switch_to_view(app->view_dispatcher, BtSettingsViewDialog);
}

bool confirm_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<BtSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft) return scene_manager_previous_scene(app->scene_manager);
    if(event.event == DialogExResultRight) {
        bt_forget_bonded_devices(app->bt);
        scene_manager_next_scene(app->scene_manager, BtSettingsSceneForgetDevSuccess);
        return true;
    }
    return false;
}

void confirm_on_exit(void* context) {
    dialog_ex_reset(static_cast<BtSettingsApp*>(context)->dialog);
}

void popup_done(void* context) {
    auto* app = static_cast<BtSettingsApp*>(context);
    view_dispatcher_send_custom_event(app->view_dispatcher, BtSettingsEventExitView);
}

void success_on_enter(void* context) {
    auto* app = static_cast<BtSettingsApp*>(context);
    Popup* popup = app->popup;
    popup_set_icon(popup, 48, 6, &I_Done_80x58);
    popup_set_header(popup, "Done", 14, 15, AlignLeft, AlignTop);
    popup_set_timeout(popup, kPopupTimeoutMs);
    popup_set_context(popup, app);
    popup_set_callback(popup, popup_done);
    popup_enable_timeout(popup);
    view_dispatcher_switch_to_view(app->view_dispatcher, BtSettingsViewPopup);
}

bool success_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<BtSettingsApp*>(context);
    if(event.type == SceneManagerEventTypeCustom && event.event == BtSettingsEventExitView) {
        return scene_manager_search_and_switch_to_previous_scene(app->scene_manager, BtSettingsSceneStart);
    }
    return false;
}

void success_on_exit(void* context) {
    popup_reset(static_cast<BtSettingsApp*>(context)->popup);
}

constexpr AppSceneOnEnterCallback kOnEnter[] = {start_on_enter, confirm_on_enter, success_on_enter};
constexpr AppSceneOnEventCallback kOnEvent[] = {start_on_event, confirm_on_event, success_on_event};
constexpr AppSceneOnExitCallback kOnExit[] = {start_on_exit, confirm_on_exit, success_on_exit};
const SceneManagerHandlers kScenes = {kOnEnter, kOnEvent, kOnExit, BtSettingsSceneNum};

bool custom_event(void* context, uint32_t event) {
    return scene_manager_handle_custom_event(static_cast<BtSettingsApp*>(context)->scene_manager, event);
}

bool back_event(void* context) {
    return scene_manager_handle_back_event(static_cast<BtSettingsApp*>(context)->scene_manager);
}

BtSettingsApp* bt_settings_app_alloc() {
    auto* app = new BtSettingsApp{};
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->bt = static_cast<Bt*>(zarn_record_open(RECORD_BT));
    app->view_dispatcher = view_dispatcher_alloc();
    app->scene_manager = scene_manager_alloc(&kScenes, app);
    view_dispatcher_set_event_callback_context(app->view_dispatcher, app);
    view_dispatcher_set_custom_event_callback(app->view_dispatcher, custom_event);
    view_dispatcher_set_navigation_event_callback(app->view_dispatcher, back_event);
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);
    app->var_item_list = variable_item_list_alloc();
    view_dispatcher_add_view(
        app->view_dispatcher, BtSettingsViewVarItemList, variable_item_list_get_view(app->var_item_list));
    app->dialog = dialog_ex_alloc();
    view_dispatcher_add_view(app->view_dispatcher, BtSettingsViewDialog, dialog_ex_get_view(app->dialog));
    app->popup = popup_alloc();
    view_dispatcher_add_view(app->view_dispatcher, BtSettingsViewPopup, popup_get_view(app->popup));
    bt_get_settings(app->bt, &app->settings);
    scene_manager_next_scene(app->scene_manager, BtSettingsSceneStart);
    return app;
}

void bt_settings_app_free(BtSettingsApp* app) {
    scene_manager_stop(app->scene_manager);
    view_dispatcher_remove_view(app->view_dispatcher, BtSettingsViewVarItemList);
    view_dispatcher_remove_view(app->view_dispatcher, BtSettingsViewDialog);
    view_dispatcher_remove_view(app->view_dispatcher, BtSettingsViewPopup);
    variable_item_list_free(app->var_item_list);
    dialog_ex_free(app->dialog);
    popup_free(app->popup);
    view_dispatcher_free(app->view_dispatcher);
    scene_manager_free(app->scene_manager);
    zarn_record_close(RECORD_BT);
    zarn_record_close(RECORD_GUI);
    delete app;
}

} // namespace

int32_t bt_settings_app(void* p) {
    (void)p;
    BtSettingsApp* app = bt_settings_app_alloc();
    view_dispatcher_run(app->view_dispatcher);
    bt_set_settings(app->bt, &app->settings);
    bt_settings_app_free(app);
    return 0;
}
