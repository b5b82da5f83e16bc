/* A plug-in of the application "test_host": its interface is one function. The appid and the
 * plug-in API version come from the build, so one source gives the good and the mismatched ones. */
#include <korvex/korvex.h>

typedef struct {
    int (*add)(int a, int b);
} TestPluginInterface;

static int add(int a, int b) {
    return a + b + PLUGIN_BIAS;
}

static const TestPluginInterface interface = {add};
static const KorvexAppPluginDescriptor descriptor = {PLUGIN_APPID, PLUGIN_API, &interface};

const KorvexAppPluginDescriptor* test_plugin_ep(void) {
    return &descriptor;
}
