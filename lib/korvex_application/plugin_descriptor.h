// What a plug-in's entry point returns: whose plug-in it is, its interface version and object.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* appid;
    uint32_t ep_api_version;
    const void* entry_point;
} KorvexAppPluginDescriptor;

#ifdef __cplusplus
}
#endif
