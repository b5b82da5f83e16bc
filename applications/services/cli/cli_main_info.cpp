// "!", "device_info" and "info": the device and power information walks, one pair per line.
#include <cstdio>

#include "cli_main_commands_i.h"
#include "targets/zarn_hal/zarn_hal_info.h"
#include "targets/zarn_hal/zarn_hal_power_chips.h"

namespace {

// Prints key and value pairs that the hardware layer produces one at a time through this callback,
// with keys padded to 30 columns so the values line up. The separator passed to a walk differs by
// command: device_info uses an underscore, while info uses a dot for its device and power walks.
void print_pair(const char* key, const char* value, bool last, void* context) {
    printf("%-30s: %s\r\n", key, value);
}

} // namespace

void cli_command_device_info(PipeSide* pipe, ZarnString* args, void* context) {
    zarn_hal_info_get(print_pair, '_', nullptr);
}

void cli_command_info(PipeSide* pipe, ZarnString* args, void* context) {
    if(zarn_string_equal_str(args, "device")) {
        zarn_hal_info_get(print_pair, '.', nullptr);
    } else if(zarn_string_equal_str(args, "power")) {
        zarn_hal_power_info_get(print_pair, '.', nullptr);
    } else if(zarn_string_equal_str(args, "power_debug")) {
        zarn_hal_power_debug_get(print_pair, nullptr);
    } else {
        cli_print_usage("info", "<device|power|power_debug>", zarn_string_get_cstr(args));
    }
}
