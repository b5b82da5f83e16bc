// Delete scene: "Delete <name>?" with Cancel and Delete; a deleted entry also leaves the favourites,
// with everything that was pinned inside a deleted folder.
#include "applications/main/archive/archive_i.h"
#include "applications/main/archive/favorites/archive_favorites.h"
#include "applications/main/archive/helpers/archive_browser.h"
#include "zarn/core/record.h"

namespace {

void button_callback(GuiButtonType result, InputType type, void* context) {
    auto* app = static_cast<ArchiveApp*>(context);
    if(type == InputTypeShort) view_dispatcher_send_custom_event(app->view_dispatcher, result);
}

// True when nothing of the entry is left on the card.
bool delete_entry(Storage* storage, const ArchiveFile_t& file) {
    if(file.is_app) return archive_app_delete(storage, file.path.c_str());
    if(file.type == ArchiveFileTypeFolder) return storage_simply_remove_recursive(storage, file.path.c_str());
    return storage_simply_remove(storage, file.path.c_str());
}

} // namespace

void archive_scene_delete_on_enter(void* context) {
    auto* app = static_cast<ArchiveApp*>(context);
    const std::string text = "\033#Delete " + archive_file_name(app->target.path) + "?\033#";
    widget_add_text_box_element(app->widget, 0, 0, 128, 23, AlignCenter, AlignCenter, text.c_str(), false);
    widget_add_button_element(app->widget, GuiButtonTypeLeft, "Cancel", button_callback, app);
    widget_add_button_element(app->widget, GuiButtonTypeRight, "Delete", button_callback, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, ArchiveViewWidget);
}

bool archive_scene_delete_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<ArchiveApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == GuiButtonTypeRight) {
        Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
        // A failed deletion keeps the entry, in the list and in the favourites.
        if(delete_entry(storage, app->target)) {
            (void)archive_favorites_delete(storage, app->target.path.c_str());
            archive_remove_selected(app->browser);
        }
        zarn_record_close(RECORD_STORAGE);
    } else if(event.event != GuiButtonTypeLeft) {
        return false;
    }
    scene_manager_set_scene_state(app->scene_manager, ArchiveAppSceneBrowser, ARCHIVE_SCENE_STATE_RETURNED);
    scene_manager_previous_scene(app->scene_manager);
    return true;
}

void archive_scene_delete_on_exit(void* context) {
    widget_reset(static_cast<ArchiveApp*>(context)->widget);
}
