// Plug-in manager: preload, plug-in check, mapping, descriptor, appid and version checks.
#include "plugin_manager.h"

#include <cstring>
#include <string>
#include <vector>

#include "firmware_api.h"
#include "korvex_application.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

#define TAG "PluginManager"

struct PluginManager {
    const char* application_id;
    uint32_t api_version;
    Storage* storage;
    std::vector<KorvexApplication*> libs;
    const ElfApiInterface* api_interface;
};

namespace {

constexpr const char* kPluginExtension = ".kal";
constexpr size_t kMaxNameLength = 256;

bool has_plugin_extension(const char* name) {
    const size_t length = strlen(name);
    const size_t extension = strlen(kPluginExtension);
    return length >= extension && strcmp(name + length - extension, kPluginExtension) == 0;
}

PluginManagerError load(PluginManager* manager, KorvexApplication* lib, const char* path) {
    if(korvex_application_preload(lib, path) != KorvexApplicationPreloadStatusSuccess) {
        ZARN_LOG_E(TAG, "Failed to preload %s", path);
        return PluginManagerErrorLoaderError;
    }
    if(!korvex_application_is_plugin(lib)) {
        ZARN_LOG_E(TAG, "Not a plugin %s", path);
        return PluginManagerErrorLoaderError;
    }
    if(korvex_application_map_to_memory(lib) != KorvexApplicationLoadStatusSuccess) {
        ZARN_LOG_E(TAG, "Failed to load %s", path);
        return PluginManagerErrorLoaderError;
    }
    const KorvexAppPluginDescriptor* descriptor = korvex_application_plugin_get_descriptor(lib);
    if(!descriptor) {
        ZARN_LOG_E(TAG, "Failed to get descriptor %s", path);
        return PluginManagerErrorLoaderError;
    }
    if(!descriptor->appid || strcmp(descriptor->appid, manager->application_id) != 0) {
        ZARN_LOG_E(TAG, "Application id mismatch %s", path);
        return PluginManagerErrorApplicationIdMismatch;
    }
    if(descriptor->ep_api_version != manager->api_version) {
        ZARN_LOG_E(TAG, "API version mismatch %s", path);
        return PluginManagerErrorAPIVersionMismatch;
    }
    return PluginManagerErrorNone;
}

} // namespace

PluginManager* plugin_manager_alloc(const char* application_id, uint32_t api_version, const ElfApiInterface* api_interface) {
    zarn_check(application_id);
    PluginManager* manager = new PluginManager{};
    manager->application_id = application_id;
    manager->api_version = api_version;
    manager->api_interface = api_interface ? api_interface : firmware_api_interface;
    manager->storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    return manager;
}

void plugin_manager_free(PluginManager* manager) {
    zarn_check(manager);
    for(KorvexApplication* lib : manager->libs) korvex_application_free(lib);
    zarn_record_close(RECORD_STORAGE);
    delete manager;
}

PluginManagerError plugin_manager_load_single(PluginManager* manager, const char* path) {
    zarn_check(manager && path);
    KorvexApplication* lib = korvex_application_alloc(manager->storage, manager->api_interface);
    const PluginManagerError error = load(manager, lib, path);
    if(error == PluginManagerErrorNone) {
        manager->libs.push_back(lib);
    } else {
        korvex_application_free(lib);
    }
    return error;
}

PluginManagerError plugin_manager_load_all(PluginManager* manager, const char* path) {
    zarn_check(manager && path);
    File* directory = storage_file_alloc(manager->storage);
    if(!storage_dir_open(directory, path)) {
        ZARN_LOG_E(TAG, "Failed to open directory %s", path);
        storage_file_free(directory);
        return PluginManagerErrorNone;
    }
    char name[kMaxNameLength];
    FileInfo info;
    while(storage_dir_read(directory, &info, name, sizeof(name))) {
        if(!has_plugin_extension(name)) continue;
        const std::string full = std::string(path) + "/" + name;
        ZARN_LOG_D(TAG, "Loading %s", full.c_str());
        if(plugin_manager_load_single(manager, full.c_str()) != PluginManagerErrorNone) {
            ZARN_LOG_E(TAG, "Failed to load %s", full.c_str());
            break;
        }
    }
    (void)storage_dir_close(directory);
    storage_file_free(directory);
    return PluginManagerErrorNone;
}

uint32_t plugin_manager_get_count(PluginManager* manager) {
    zarn_check(manager);
    return uint32_t(manager->libs.size());
}

const KorvexAppPluginDescriptor* plugin_manager_get(PluginManager* manager, uint32_t index) {
    zarn_check(manager && index < manager->libs.size());
    return korvex_application_plugin_get_descriptor(manager->libs[index]);
}

const void* plugin_manager_get_ep(PluginManager* manager, uint32_t index) {
    const KorvexAppPluginDescriptor* descriptor = plugin_manager_get(manager, index);
    zarn_check(descriptor);
    return descriptor->entry_point;
}
