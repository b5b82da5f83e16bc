/* Example command-line plug-in: "hello [words]" in the main shell, from
 * /ext/apps_data/cli/plugins/cli_hello.kal. */
#include <korvex/korvex.h>

static void hello_execute(PipeSide* pipe, ZarnString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("Hello from a plug-in! args: [%s]\r\n", zarn_string_get_cstr(args));
}

static const CliCommandDescriptor command = {"hello", hello_execute, CliCommandFlagParallelSafe, 0};
static const KorvexAppPluginDescriptor descriptor = {"cli", 1, &command};

const KorvexAppPluginDescriptor* cli_hello_ep(void) {
    return &descriptor;
}
