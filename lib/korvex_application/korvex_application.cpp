// External application packages: preload (file, sections, assets, manifest checks in order),
// mapping, the application thread body, plug-in descriptors and the loaded-package list.
#include "korvex_application_i.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "application_assets.h"
#include "applications/services/notification/notification.h"
#include "applications/services/notification/notification_messages.h"
#include "firmware_api.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

#define TAG "Kap"

KorvexApplication* volatile korvex_application_loaded_app_list = nullptr;

namespace {

struct AssetsContext {
    const char* path;
};

bool load_assets(File* file, size_t offset, size_t size, void* context) {
    return korvex_application_assets_load(file, static_cast<AssetsContext*>(context)->path, offset, size);
}

bool read_manifest(File* file, size_t offset, size_t size, void* context) {
    KorvexApplicationManifest* manifest = static_cast<KorvexApplicationManifest*>(context);
    return size >= sizeof(*manifest) && storage_file_seek(file, uint32_t(offset), true) &&
           storage_file_read(file, manifest, sizeof(*manifest)) == sizeof(*manifest);
}

KorvexApplicationPreloadStatus check_manifest(KorvexApplication* app) {
    const KorvexApplicationManifest* manifest = &app->manifest;
    const ElfApiInterface* api_interface = elf_file_get_api_interface(app->elf);
    if(!korvex_application_manifest_is_valid(manifest)) return KorvexApplicationPreloadStatusInvalidManifest;
    if(!korvex_application_manifest_is_target_compatible(manifest)) return KorvexApplicationPreloadStatusTargetMismatch;
    if(!korvex_application_manifest_is_too_old(manifest, api_interface)) return KorvexApplicationPreloadStatusApiTooOld;
    if(!korvex_application_manifest_is_too_new(manifest, api_interface)) return KorvexApplicationPreloadStatusApiTooNew;
    return KorvexApplicationPreloadStatusSuccess;
}

KorvexApplicationPreloadStatus korvex_application_load(KorvexApplication* app, const char* path, bool full) {
    if(!elf_file_open(app->elf, path)) return KorvexApplicationPreloadStatusInvalidFile;
    if(full) {
        switch(elf_file_load_section_table(app->elf)) {
        case ElfLoadSectionTableResultError:
            return KorvexApplicationPreloadStatusInvalidFile;
        case ElfLoadSectionTableResultNoMemory:
            return KorvexApplicationPreloadStatusNotEnoughMemory;
        case ElfLoadSectionTableResultSuccess:
            break;
        }
        AssetsContext assets = {path};
        if(elf_process_section(app->elf, ".kapassets", load_assets, &assets) == ElfProcessSectionResultCannotProcess) {
            return KorvexApplicationPreloadStatusInvalidFile;
        }
    }
    if(elf_process_section(app->elf, ".kapmeta", read_manifest, &app->manifest) != ElfProcessSectionResultSuccess) {
        return KorvexApplicationPreloadStatusInvalidFile;
    }
    // The name becomes a thread name and a label: it ends inside its field whatever the file holds.
    app->manifest.name[KORVEX_APPLICATION_NAME_LENGTH - 1] = '\0';
    return check_manifest(app);
}

void loaded_list_add(KorvexApplication* app) {
    const int32_t lock = zarn_kernel_lock();
    app->next_loaded = korvex_application_loaded_app_list;
    korvex_application_loaded_app_list = app;
    zarn_kernel_restore_lock(lock);
}

void loaded_list_remove(KorvexApplication* app) {
    const int32_t lock = zarn_kernel_lock();
    for(KorvexApplication* volatile* link = &korvex_application_loaded_app_list; *link; link = &(*link)->next_loaded) {
        if(*link == app) {
            *link = app->next_loaded;
            break;
        }
    }
    app->next_loaded = nullptr;
    zarn_kernel_restore_lock(lock);
}

int32_t korvex_application_thread(void* context) {
    KorvexApplication* app = static_cast<KorvexApplication*>(context);
    elf_file_call_init(app->elf);
    using Entry = int32_t (*)(void*);
    const Entry entry = reinterpret_cast<Entry>(elf_file_get_entry_point(app->elf));
    const int32_t result = entry(app->ep_thread_args);
    elf_file_call_fini(app->elf);
    // Whatever the application left on the LED, vibration and display goes back to the defaults.
    if(zarn_record_exists(RECORD_NOTIFICATION)) {
        NotificationApp* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
        notification_message_block(notification, &sequence_empty);
        zarn_record_close(RECORD_NOTIFICATION);
    }
    return result;
}

} // namespace

KorvexApplication* korvex_application_alloc(Storage* storage, const ElfApiInterface* api_interface) {
    zarn_check(storage && api_interface);
    KorvexApplication* app = new KorvexApplication{};
    app->elf = elf_file_alloc(storage, api_interface);
    return app;
}

void korvex_application_free(KorvexApplication* app) {
    zarn_check(app);
    if(app->thread) {
        zarn_thread_join(app->thread);
        zarn_thread_free(app->thread);
        app->thread = nullptr;
    }
    loaded_list_remove(app);
    elf_file_clear_debug_info(&app->state);
    if(elf_file_is_init_complete(app->elf)) elf_file_call_fini(app->elf);
    elf_file_free(app->elf);
    free(app->ep_thread_args);
    delete app;
}

KorvexApplicationPreloadStatus korvex_application_preload_manifest(KorvexApplication* app, const char* path) {
    zarn_check(app && path);
    return korvex_application_load(app, path, false);
}

KorvexApplicationPreloadStatus korvex_application_preload(KorvexApplication* app, const char* path) {
    zarn_check(app && path);
    return korvex_application_load(app, path, true);
}

const KorvexApplicationManifest* korvex_application_get_manifest(KorvexApplication* app) {
    zarn_check(app);
    return &app->manifest;
}

KorvexApplicationLoadStatus korvex_application_map_to_memory(KorvexApplication* app) {
    zarn_check(app);
    switch(elf_file_load_sections(app->elf)) {
    case ELFFileLoadStatusSuccess:
        break;
    case ELFFileLoadStatusMissingImports:
        return KorvexApplicationLoadStatusMissingImports;
    case ELFFileLoadStatusUnspecifiedError:
        return KorvexApplicationLoadStatusUnspecifiedError;
    }
    elf_file_init_debug_info(app->elf, &app->state);
    loaded_list_add(app);
    return KorvexApplicationLoadStatusSuccess;
}

ZarnThread* korvex_application_alloc_thread(KorvexApplication* app, const char* args) {
    zarn_check(app && !app->thread && !korvex_application_is_plugin(app));
    if(args) app->ep_thread_args = strdup(args);
    app->thread = zarn_thread_alloc_ex(app->manifest.name, app->manifest.stack_size, korvex_application_thread, app);
    return app->thread;
}

bool korvex_application_is_plugin(KorvexApplication* app) {
    zarn_check(app);
    return app->manifest.stack_size == 0;
}

const KorvexAppPluginDescriptor* korvex_application_plugin_get_descriptor(KorvexApplication* app) {
    zarn_check(app);
    if(!korvex_application_is_plugin(app)) return nullptr;
    if(!elf_file_is_init_complete(app->elf)) elf_file_call_init(app->elf);
    using Entry = const KorvexAppPluginDescriptor* (*)(void);
    const Entry entry = reinterpret_cast<Entry>(elf_file_get_entry_point(app->elf));
    zarn_check(entry);
    const KorvexAppPluginDescriptor* descriptor = entry();
    if(descriptor) {
        ZARN_LOG_D(TAG, "Library for %s, API v. %" PRIu32 " loaded", descriptor->appid, descriptor->ep_api_version);
    }
    return descriptor;
}

bool korvex_application_load_name_and_icon(ZarnString* path, Storage* storage, uint8_t** icon_data, ZarnString* name) {
    zarn_check(path && storage && icon_data && name);
    KorvexApplication* app = korvex_application_alloc(storage, firmware_api_interface);
    const bool loaded = korvex_application_preload_manifest(app, zarn_string_get_cstr(path)) ==
                        KorvexApplicationPreloadStatusSuccess;
    if(loaded) {
        if(app->manifest.has_icon) memcpy(*icon_data, app->manifest.icon, KORVEX_APPLICATION_ICON_SIZE);
        zarn_string_set_str(name, app->manifest.name);
    } else {
        ZARN_LOG_E(TAG, "Failed to preload %s", zarn_string_get_cstr(path));
    }
    korvex_application_free(app);
    return loaded;
}

const char* korvex_application_preload_status_to_string(KorvexApplicationPreloadStatus status) {
    switch(status) {
    case KorvexApplicationPreloadStatusSuccess:
        return "Success";
    case KorvexApplicationPreloadStatusInvalidFile:
        return "Invalid file";
    case KorvexApplicationPreloadStatusNotEnoughMemory:
        return "Not enough memory";
    case KorvexApplicationPreloadStatusInvalidManifest:
        return "Invalid file manifest";
    case KorvexApplicationPreloadStatusApiTooOld:
        return "Update Application to use with this Firmware (ApiTooOld)";
    case KorvexApplicationPreloadStatusApiTooNew:
        return "Update Firmware to use with this Application (ApiTooNew)";
    case KorvexApplicationPreloadStatusTargetMismatch:
        return "Hardware target mismatch";
    }
    return "Unknown error";
}

const char* korvex_application_load_status_to_string(KorvexApplicationLoadStatus status) {
    switch(status) {
    case KorvexApplicationLoadStatusSuccess:
        return "Success";
    case KorvexApplicationLoadStatusUnspecifiedError:
        return "Unknown error";
    case KorvexApplicationLoadStatusMissingImports:
        return "Update Firmware to use with this Application (MissingImports)";
    }
    return "Unknown error";
}
