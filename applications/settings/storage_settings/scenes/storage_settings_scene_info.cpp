// The two information screens: the internal storage's name and sizes, and the SD card's label,
// file system, sizes in the largest fitting unit and identity.
#include "../storage_settings_i.h"

#include <cinttypes>
#include <cstring>

#include "targets/zarn_hal/zarn_hal_version.h"

namespace {

constexpr uint32_t kKiBPerMiB = 1024;
constexpr uint32_t kKiBPerGiB = 1024 * 1024;

void append_size(ZarnString* text, const char* label, uint32_t kib) {
    if(kib < kKiBPerMiB) {
        zarn_string_cat_printf(text, "%s: %" PRIu32 " KiB\n", label, kib);
    } else if(kib >= kKiBPerGiB) {
        zarn_string_cat_printf(text, "%s: %" PRIu32 " GiB\n", label, kib / kKiBPerGiB);
    } else {
        zarn_string_cat_printf(text, "%s: %" PRIu32 " MiB\n", label, kib / kKiBPerMiB);
    }
}

bool info_on_event(StorageSettings* app, SceneManagerEvent event) {
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft || event.event == DialogExResultCenter) {
        storage_settings_back_to_start(app);
        return true;
    }
    return false;
}

void show_dialog(StorageSettings* app) {
    dialog_ex_set_result_callback(app->dialog_ex, storage_settings_dialog_callback);
    dialog_ex_set_context(app->dialog_ex, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

} // namespace

void storage_settings_sd_info_text(ZarnString* text, const SDInfo* info) {
    zarn_string_printf(text, "Label: %s\nType: %s\n", info->label, sd_api_get_fs_type_text(info->fs_type));
    append_size(text, "Total", info->kb_total);
    append_size(text, "Free", info->kb_free);
    char oem[sizeof(info->oem_id) + 1] = {};
    char product[sizeof(info->product_name) + 1] = {};
    memcpy(oem, info->oem_id, sizeof(info->oem_id));
    memcpy(product, info->product_name, sizeof(info->product_name));
    zarn_string_cat_printf(text, "%02X%s %s v%i.%i\nSN:%04" PRIX32 " %02i/%i", info->manufacturer_id, oem, product,
        info->product_revision_major, info->product_revision_minor, info->product_serial_number,
        info->manufacturing_month, info->manufacturing_year);
}

void storage_settings_scene_internal_info_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    uint64_t total = 0;
    uint64_t free = 0;
    const FS_Error error = storage_common_fs_info(app->fs_api, STORAGE_INT_PATH_PREFIX, &total, &free);
    if(error != FSE_OK) {
        dialog_ex_set_header(app->dialog_ex, "Internal Storage Error", 64, 10, AlignCenter, AlignCenter);
        dialog_ex_set_text(app->dialog_ex, storage_error_get_desc(error), 64, 32, AlignCenter, AlignCenter);
    } else {
        const char* name = zarn_hal_version_get_name_ptr();
        zarn_string_printf(app->text_string, "Name: %s\nType: Virtual\nTotal: %" PRIu32 " KiB\nFree: %" PRIu32 " KiB",
            name ? name : "Unknown", uint32_t(total / 1024), uint32_t(free / 1024));
        dialog_ex_set_text(app->dialog_ex, zarn_string_get_cstr(app->text_string), 4, 4, AlignLeft, AlignTop);
    }
    show_dialog(app);
}

bool storage_settings_scene_internal_info_on_event(void* context, SceneManagerEvent event) {
    return info_on_event(static_cast<StorageSettings*>(context), event);
}

void storage_settings_scene_internal_info_on_exit(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    dialog_ex_reset(app->dialog_ex);
    zarn_string_reset(app->text_string);
}

void storage_settings_scene_sd_info_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    SDInfo info;
    if(storage_sd_info(app->fs_api, &info) != FSE_OK) {
        storage_settings_show_not_mounted(app);
        return;
    }
    storage_settings_sd_info_text(app->text_string, &info);
    dialog_ex_set_text(app->dialog_ex, zarn_string_get_cstr(app->text_string), 4, 1, AlignLeft, AlignTop);
    show_dialog(app);
}

bool storage_settings_scene_sd_info_on_event(void* context, SceneManagerEvent event) {
    return info_on_event(static_cast<StorageSettings*>(context), event);
}

void storage_settings_scene_sd_info_on_exit(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    dialog_ex_reset(app->dialog_ex);
    zarn_string_reset(app->text_string);
}
