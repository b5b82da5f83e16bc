// Plug-in manager: loads an application's own plug-ins (".kal" packages) and checks that each
// belongs to the application and speaks the plug-in API version it expects.
#pragma once

#include <stdint.h>

#include "elf_api_interface.h"
#include "plugin_descriptor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PluginManagerErrorNone = 0,
    PluginManagerErrorLoaderError = 1,
    PluginManagerErrorApplicationIdMismatch = 2,
    PluginManagerErrorAPIVersionMismatch = 3,
} PluginManagerError;

typedef struct PluginManager PluginManager;

// `api_interface` resolves the plug-ins' imports; null means the firmware's own table.
PluginManager* plugin_manager_alloc(const char* application_id, uint32_t api_version, const ElfApiInterface* api_interface);

// Frees every loaded plug-in.
void plugin_manager_free(PluginManager* manager);

PluginManagerError plugin_manager_load_single(PluginManager* manager, const char* path);

// Loads every ".kal" file of the folder in directory order and stops at the first that fails;
// those loaded before stay loaded. Always answers PluginManagerErrorNone: callers that need to know
// compare plugin_manager_get_count before and after.
PluginManagerError plugin_manager_load_all(PluginManager* manager, const char* path);

uint32_t plugin_manager_get_count(PluginManager* manager);

const KorvexAppPluginDescriptor* plugin_manager_get(PluginManager* manager, uint32_t index);

// The interface object of the plug-in at `index`.
const void* plugin_manager_get_ep(PluginManager* manager, uint32_t index);

#ifdef __cplusplus
}
#endif
