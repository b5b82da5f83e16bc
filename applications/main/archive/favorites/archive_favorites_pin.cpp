// Pinning a setting: the question in a dialog, then the favourites entry added or removed.
#include <string>

#include "applications/services/dialogs/dialogs.h"
#include "archive_favorites.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

void archive_favorites_handle_setting_pin_unpin(const char* app_name, const char* setting) {
    zarn_check(app_name);
    std::string path = std::string("/app:setting/") + app_name;
    if(setting) path += std::string("/") + setting;

    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    DialogsApp* dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));
    DialogMessage* message = dialog_message_alloc();
    if(archive_is_favorite(storage, path.c_str())) {
        dialog_message_set_header(message, "Unpin This Setting?", 64, 0, AlignCenter, AlignTop);
        dialog_message_set_text(message, "It will no longer be\naccessible from the\nFavorites menu", 64, 32,
            AlignCenter, AlignCenter);
        dialog_message_set_buttons(message, "Unpin", nullptr, "Keep pinned");
        if(dialog_message_show(dialogs, message) == DialogMessageButtonLeft) {
            (void)archive_favorites_delete(storage, path.c_str());
        }
    } else {
        dialog_message_set_header(message, "Pin This Setting?", 64, 0, AlignCenter, AlignTop);
        dialog_message_set_text(message, "It will be accessible from the\nFavorites menu", 64, 32, AlignCenter,
            AlignCenter);
        dialog_message_set_buttons(message, "Go back", nullptr, "Pin");
        if(dialog_message_show(dialogs, message) == DialogMessageButtonRight) {
            (void)archive_favorites_add(storage, path.c_str());
        }
    }
    dialog_message_free(message);
    zarn_record_close(RECORD_DIALOGS);
    zarn_record_close(RECORD_STORAGE);
}
