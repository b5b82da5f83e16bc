/* A plug-in of the plug-in host example: squares its input. The appid and interface version come
 * from the build, so the same source also gives the mismatched plug-ins the tests refuse. */
#include <korvex/korvex.h>

#include "plugin_host_api.h"

static int32_t square(int32_t value) {
    return value * value;
}

static const PluginHostOperation operation = {"square", square};
static const KorvexAppPluginDescriptor descriptor = {PLUGIN_APPID, PLUGIN_API, &operation};

const KorvexAppPluginDescriptor* plugin_square_ep(void) {
    return &descriptor;
}
