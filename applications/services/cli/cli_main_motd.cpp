// The greeting: an orange banner, a welcome naming the model, pointers to help, and the build.
#include <cstdio>

#include "cli_main_commands.h"
#include "lib/toolbox/version.h"
#include "targets/zarn_hal/zarn_hal_version.h"

namespace {

// Prints the banner and welcome text in colour, then the build line in the terminal's normal
// colour. The colour sequences are part of the printed text, so their order matters.
constexpr const char* kBanner = "\r\n"
                                "  #   #   ###   ####   #   #  #####  #   #\r\n"
                                "  #  #   #   #  #   #  #   #  #       # #\r\n"
                                "  ###    #   #  ####   #   #  ####     #\r\n"
                                "  #  #   #   #  #  #    # #   #       # #\r\n"
                                "  #   #   ###   #   #    #    #####  #   #\r\n"
                                "\r\n";

} // namespace

void cli_main_motd(void* context) {
    printf("\033[38;2;255;130;0m%s", kBanner);
    printf("\033[97mWelcome to the %s Command Line Interface!\r\n", zarn_hal_version_get_model_name());
    printf("Read the manual: https://docs.korvex.dev/cli\r\n");
    printf("Run `help` or `?` to list available commands\r\n");
    printf("\r\n");
    // Resets the colours set above; without it the version line and everything typed later would
    // stay bright white.
    printf("\033[0m");

    const Version* version = version_get();
    // With no version data the build line is left out. A build with the dirty flag gets "-dirty"
    // straight after its hash.
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
            version_get_version(version), version_get_githash(version),
            version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}
