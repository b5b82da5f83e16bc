// Main menu thread: a menu of shortcuts, main-menu applications, "Settings" and "Apps", and the list
// of settings applications; every start goes through the loader.
#include "loader_menu.h"

#include "applications/main/archive/favorites/archive_favorites.h"
#include "applications/services/gui/icon_layout.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/view_dispatcher.h"
#include "assets/assets_icons.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

// Runs the main menu on a thread of its own and turns chosen items into start requests. The loader
// thread creates this object and starts the thread, which builds the primary and the settings list
// and runs the dispatcher. A chosen item comes back as an index, its one link to the tables, so
// the code that fills a list and the code that reads its index must count alike. When the
// dispatcher ends, the thread frees its views and posts MenuClosed; the loader thread then joins
// it and deletes the object.
struct LoaderMenu {
    Loader* loader;
    ZarnThread* thread;
    ViewDispatcher* view_dispatcher;
};

namespace {

constexpr uint32_t kMenuStackSize = 1024;

enum LoaderMenuView : uint32_t {
    LoaderMenuViewPrimary = 0,
    LoaderMenuViewSettings = 1,
};

// Items whose picture is not among the firmware's assets show a blank 14x14 icon (a raw frame:
// a zero header byte, then 2 bytes per row). Menu icons are animations, so it has a frame rate.
constexpr uint8_t kBlankIconFrame[1 + 2 * 14] = {};
constexpr const uint8_t* kBlankIconFrames[] = {kBlankIconFrame};
constexpr Icon kBlankIcon = {14, 14, 1, 1, kBlankIconFrames};

const Icon* icon_or_blank(const Icon* icon) {
    return icon ? icon : &kBlankIcon;
}

void start_with_gui_error(LoaderMenu* menu, const char* name) {
    (void)loader_start_with_gui_error(menu->loader, name, nullptr);
}

void primary_callback(void* context, uint32_t index) {
    LoaderMenu* menu = static_cast<LoaderMenu*>(context);
    const LoaderMenuChoice choice = loader_menu_choice(menu->loader->tables, index);
    switch(choice.kind) {
    case LoaderMenuChoice::Kind::Start:
        start_with_gui_error(menu, choice.name);
        break;
    case LoaderMenuChoice::Kind::OpenSettings:
        view_dispatcher_switch_to_view(menu->view_dispatcher, LoaderMenuViewSettings);
        break;
    case LoaderMenuChoice::Kind::Ignore:
        break;
    }
}

// A short press starts the settings application, a long one pins or unpins it as a favourite.
void settings_callback(void* context, InputType input_type, uint32_t index) {
    LoaderMenu* menu = static_cast<LoaderMenu*>(context);
    const LoaderTables* tables = menu->loader->tables;
    if(index >= tables->settings_apps_count) return;
    if(input_type == InputTypeShort) {
        start_with_gui_error(menu, tables->settings_apps[index].name);
    } else if(input_type == InputTypeLong) {
        archive_favorites_handle_setting_pin_unpin(tables->settings_apps[index].name, nullptr);
    }
}

// No view lies behind the primary list, while settings_previous leads back to it.
uint32_t primary_previous(void* context) {
    return VIEW_ID_NONE;
}

uint32_t settings_previous(void* context) {
    return LoaderMenuViewPrimary;
}

// Numbers the items without gaps across the sections. With 2 shortcuts and 3 main-menu
// applications, the shortcuts get 0 and 1, the applications 2 to 4, "Settings" 5 and "Apps" 6. A
// new section or another order needs the same change in loader_menu_choice.
void fill_primary(Menu* menu_view, LoaderMenu* menu) {
    const LoaderTables* tables = menu->loader->tables;
    uint32_t index = 0;
    for(size_t i = 0; i < tables->external_apps_count; i++) {
        const KorvexExternalApplication& shortcut = tables->external_apps[i];
        menu_add_item(menu_view, shortcut.name, icon_or_blank(shortcut.icon), index++, primary_callback, menu);
    }
    for(size_t i = 0; i < tables->menu_apps_count; i++) {
        const KorvexInternalApplication& app = tables->menu_apps[i];
        menu_add_item(menu_view, app.name, icon_or_blank(app.icon), index++, primary_callback, menu);
    }
    menu_add_item(menu_view, "Settings", &A_Settings_14, index++, primary_callback, menu);
    menu_add_item(menu_view, "Apps", &A_Plugins_14, index, primary_callback, menu);
}

void fill_settings(Submenu* submenu, LoaderMenu* menu) {
    const LoaderTables* tables = menu->loader->tables;
    for(size_t i = 0; i < tables->settings_apps_count; i++) {
        submenu_add_item_ex(submenu, tables->settings_apps[i].name, uint32_t(i), settings_callback, menu);
    }
}

int32_t loader_menu_thread(void* context) {
    LoaderMenu* menu = static_cast<LoaderMenu*>(context);
    Gui* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    menu->view_dispatcher = view_dispatcher_alloc();
    view_dispatcher_attach_to_gui(menu->view_dispatcher, gui, ViewDispatcherTypeFullscreen);

    Menu* primary = menu_alloc();
    fill_primary(primary, menu);
    view_set_previous_callback(menu_get_view(primary), primary_previous);
    view_dispatcher_add_view(menu->view_dispatcher, LoaderMenuViewPrimary, menu_get_view(primary));

    Submenu* settings = submenu_alloc();
    fill_settings(settings, menu);
    view_set_previous_callback(submenu_get_view(settings), settings_previous);
    view_dispatcher_add_view(menu->view_dispatcher, LoaderMenuViewSettings, submenu_get_view(settings));

    view_dispatcher_switch_to_view(menu->view_dispatcher, LoaderMenuViewPrimary);
    view_dispatcher_run(menu->view_dispatcher);

    // Views leave the dispatcher before it is freed, and the modules that own them are freed after
    // it, so the dispatcher is not left with a dangling view.
    view_dispatcher_remove_view(menu->view_dispatcher, LoaderMenuViewPrimary);
    view_dispatcher_remove_view(menu->view_dispatcher, LoaderMenuViewSettings);
    view_dispatcher_free(menu->view_dispatcher);
    menu->view_dispatcher = nullptr;
    menu_free(primary);
    submenu_free(settings);
    zarn_record_close(RECORD_GUI);
    // The last use of `menu` in this thread: the loader thread answers by joining the thread and
    // then deleting the object.
    loader_post(menu->loader, LoaderMessageTypeMenuClosed);
    return 0;
}

} // namespace

// Walks the sections by subtracting the length of each one passed. With 2 shortcuts and 3
// applications, index 6 becomes 4, then 1, which is "Apps"; 7 ends as 2 and is ignored. Each
// subtraction follows a failed `<` test, so the unsigned index cannot wrap.
LoaderMenuChoice loader_menu_choice(const LoaderTables* tables, uint32_t index) {
    if(index < tables->external_apps_count) {
        return {LoaderMenuChoice::Kind::Start, tables->external_apps[index].name};
    }
    index -= uint32_t(tables->external_apps_count);
    if(index < tables->menu_apps_count) return {LoaderMenuChoice::Kind::Start, tables->menu_apps[index].name};
    index -= uint32_t(tables->menu_apps_count);
    if(index == 0) return {LoaderMenuChoice::Kind::OpenSettings, nullptr};
    if(index == 1) return {LoaderMenuChoice::Kind::Start, "Apps"};
    return {LoaderMenuChoice::Kind::Ignore, nullptr};
}

void loader_menu_show(Loader* loader) {
    if(loader->loader_menu) return;
    LoaderMenu* menu = new LoaderMenu{loader, nullptr, nullptr};
    menu->thread = zarn_thread_alloc_ex("LoaderMenu", kMenuStackSize, loader_menu_thread, menu);
    // Stored before the thread starts; a non-null loader_menu is what marks the menu as open.
    loader->loader_menu = menu;
    zarn_thread_start(menu->thread);
}

void loader_menu_closed(Loader* loader) {
    LoaderMenu* menu = loader->loader_menu;
    zarn_check(menu);
    // MenuClosed is posted just before the thread function returns, so the thread may still be
    // running; the join has to come before the free and the delete.
    zarn_thread_join(menu->thread);
    zarn_thread_free(menu->thread);
    delete menu;
    loader->loader_menu = nullptr;
}
