// Rename scene: the name (a file's without its extension) in the text input, refused when the folder
// already holds that name; the file and its favourites entry take the new name.
#include <cstdio>
#include <cstring>

#include "applications/main/archive/archive_i.h"
#include "applications/main/archive/favorites/archive_favorites.h"
#include "applications/services/gui/modules/validators.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

#define TAG "ArchiveRename"

namespace {

constexpr uint32_t kRenameDone = 0;

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void text_input_callback(void* context) {
    view_dispatcher_send_custom_event(static_cast<ArchiveApp*>(context)->view_dispatcher, kRenameDone);
}

} // namespace

void archive_scene_rename_on_enter(void* context) {
    auto* app = static_cast<ArchiveApp*>(context);
    const ArchiveFile_t& file = app->target;
    std::string name = archive_file_name(file.path);
    app->file_extension.clear();
    if(file.type != ArchiveFileTypeFolder) {
        const size_t dot = name.rfind('.');
        if(dot != std::string::npos && dot > 0) {
            app->file_extension = name.substr(dot);
            name.resize(dot);
        }
    }
    snprintf(app->text_store, ARCHIVE_RENAME_LENGTH, "%s", name.c_str());

    TextInput* text_input = app->text_input;
    text_input_set_header_text(text_input, "Rename:");
    text_input_set_result_callback(
        text_input, text_input_callback, app, app->text_store, ARCHIVE_RENAME_LENGTH, false);
    ValidatorIsFile* validator = validator_is_file_alloc_init(
        folder_of(file.path).c_str(), app->file_extension.c_str(), name.c_str());
    text_input_set_validator(text_input, validator_is_file_callback, validator);
    view_dispatcher_switch_to_view(app->view_dispatcher, ArchiveViewTextInput);
}

bool archive_scene_rename_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<ArchiveApp*>(context);
    if(event.type != SceneManagerEventTypeCustom || event.event != kRenameDone) return false;
    const std::string old_path = app->target.path;
    const std::string new_path = folder_of(old_path) + "/" + app->text_store + app->file_extension;
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const FS_Error error =
        new_path == old_path ? FSE_OK : storage_common_rename(storage, old_path.c_str(), new_path.c_str());
    if(error == FSE_OK) {
        (void)archive_favorites_rename(storage, old_path.c_str(), new_path.c_str());
        snprintf(app->text_store, sizeof(app->text_store), "%s", new_path.c_str());
    } else {
        ZARN_LOG_E(TAG, "%s: %s", old_path.c_str(), storage_error_get_desc(error));
        snprintf(app->text_store, sizeof(app->text_store), "%s", old_path.c_str());
    }
    zarn_record_close(RECORD_STORAGE);
    scene_manager_set_scene_state(app->scene_manager, ArchiveAppSceneBrowser, ARCHIVE_SCENE_STATE_RETURNED);
    scene_manager_previous_scene(app->scene_manager);
    return true;
}

void archive_scene_rename_on_exit(void* context) {
    auto* app = static_cast<ArchiveApp*>(context);
    void* validator = text_input_get_validator_callback_context(app->text_input);
    text_input_set_validator(app->text_input, nullptr, nullptr);
    if(validator) validator_is_file_free(static_cast<ValidatorIsFile*>(validator));
    text_input_reset(app->text_input);
}
