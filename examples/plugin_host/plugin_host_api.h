/* The interface between the plug-in host example and its plug-ins: what a plug-in's descriptor
 * points at. A change of this structure is a new PLUGIN_HOST_API_VERSION. */
#pragma once

#include <stdint.h>

#define PLUGIN_HOST_APPID "plugin_host"
#define PLUGIN_HOST_API_VERSION 1
#define PLUGIN_HOST_FOLDER "/ext/apps_data/plugin_host"

typedef struct {
    const char* name;
    int32_t (*transform)(int32_t value);
} PluginHostOperation;
