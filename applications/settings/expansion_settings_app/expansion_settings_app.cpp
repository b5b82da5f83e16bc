// Settings application "Expansion Modules": one row "Listen UART". Each change goes to the service
// at once (None stops it, a port moves the listening there); the file is saved on the way out.
#include "expansion_settings_app.h"

#include <algorithm>
#include <iterator>

#include "applications/services/expansion/expansion.h"
#include "applications/services/expansion/expansion_settings.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/variable_item_list.h"
#include "applications/services/gui/view_dispatcher.h"
#include "zarn/core/record.h"

namespace {

constexpr uint32_t kListViewId = 0;
// In the order of ExpansionSettingsUart.
constexpr const char* kUartNames[] = {"USART", "LPUART", "None"};

struct ExpansionSettingsApp {
    Gui* gui;
    Expansion* expansion;
    ViewDispatcher* view_dispatcher;
    VariableItemList* var_item_list;
    ExpansionSettings settings;
};

void uart_changed(VariableItem* item) {
    ExpansionSettingsApp* app = static_cast<ExpansionSettingsApp*>(variable_item_get_context(item));
    const uint8_t index = variable_item_get_current_value_index(item);
    variable_item_set_current_value_text(item, kUartNames[index]);
    app->settings.uart_index = index;
    if(index == ExpansionSettingsUartNone) {
        expansion_disable(app->expansion);
    } else {
        expansion_set_listen_serial(app->expansion, ZarnHalSerialId(index));
    }
}

uint32_t exit_list(void* context) {
    return VIEW_ID_NONE;
}

ExpansionSettingsApp* expansion_settings_app_alloc() {
    ExpansionSettingsApp* app = new ExpansionSettingsApp{};
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->expansion = static_cast<Expansion*>(zarn_record_open(RECORD_EXPANSION));
    expansion_settings_load(&app->settings);
    // The file comes from the card: any value past the table shows (and is saved) as None.
    app->settings.uart_index = std::min<uint8_t>(app->settings.uart_index, ExpansionSettingsUartNone);

    app->var_item_list = variable_item_list_alloc();
    VariableItem* item =
        variable_item_list_add(app->var_item_list, "Listen UART", uint8_t(std::size(kUartNames)), uart_changed, app);
    variable_item_set_current_value_index(item, app->settings.uart_index);
    variable_item_set_current_value_text(item, kUartNames[app->settings.uart_index]);
    View* view = variable_item_list_get_view(app->var_item_list);
    view_set_previous_callback(view, exit_list);

    app->view_dispatcher = view_dispatcher_alloc();
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);
    view_dispatcher_add_view(app->view_dispatcher, kListViewId, view);
    view_dispatcher_switch_to_view(app->view_dispatcher, kListViewId);
    return app;
}

void expansion_settings_app_free(ExpansionSettingsApp* app) {
    expansion_settings_save(&app->settings);
    view_dispatcher_remove_view(app->view_dispatcher, kListViewId);
    variable_item_list_free(app->var_item_list);
    view_dispatcher_free(app->view_dispatcher);
    zarn_record_close(RECORD_EXPANSION);
    zarn_record_close(RECORD_GUI);
    delete app;
}

} // namespace

int32_t expansion_settings_app(void* p) {
    ExpansionSettingsApp* app = expansion_settings_app_alloc();
    view_dispatcher_run(app->view_dispatcher);
    expansion_settings_app_free(app);
    return 0;
}
