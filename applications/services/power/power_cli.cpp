// The "power" command: power-off, the two reboots, the 5 V output and (in debug mode) the external
// 3.3 V supply.
#include <cstdio>
#include <initializer_list>

#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "power.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"

namespace {

// Parses the first word of the arguments and runs one sub-command. The service's sub-commands open
// the "power" record, make one client call and close the record again. The 3.3 V switch goes
// straight to the hardware layer, without the service. A missing or unknown sub-command prints the
// usage text.
constexpr uint32_t kPowerOffDelayMs = 666;

bool debug_mode() {
    return zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug);
}

void print_usage() {
    printf("Usage:\r\n");
    printf("power <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\toff\t - shutdown power\r\n");
    printf("\treboot\t - reboot\r\n");
    printf("\treboot2dfu\t - reboot to dfu bootloader\r\n");
    printf("\t5v <0 or 1>\t - enable or disable 5v ext\r\n");
    if(debug_mode()) printf("\t3v3 <0 or 1>\t - enable or disable 3v3 ext\r\n");
}

// "0" or "1" as the whole argument.
bool read_switch(ZarnString* args, bool* on) {
    // The comparison is exact, so "01" or "on" is refused. On refusal *on keeps its old value.
    if(zarn_string_equal_str(args, "0")) {
        *on = false;
    } else if(zarn_string_equal_str(args, "1")) {
        *on = true;
    } else {
        return false;
    }
    return true;
}

void power_off_command(Power* power) {
    printf("It's now safe to disconnect USB from your korvex\r\n");
    fflush(stdout);
    // Leaves time for the flushed text to reach the terminal before the power goes.
    zarn_delay_ms(kPowerOffDelayMs);
    power_off(power);
}

void power_5v(Power* power, ZarnString* args) {
    bool on = false;
    if(!read_switch(args, &on)) {
        cli_print_usage("power_otg", "<1|0>", zarn_string_get_cstr(args));
        return;
    }
    power_enable_otg(power, on);
}

void power_3v3(ZarnString* args) {
    bool on = false;
    if(!read_switch(args, &on)) {
        cli_print_usage("power_ext", "<1|0>", zarn_string_get_cstr(args));
        return;
    }
    if(on) {
        zarn_hal_power_enable_external_3_3v();
    } else {
        zarn_hal_power_disable_external_3_3v();
    }
}

// The sub-commands served by the power service.
bool is_power_command(ZarnString* command) {
    // Each name here needs its own branch in power_cli, except "5v", which takes the final else. A
    // name added only to this list would run the 5 V command.
    for(const char* name : {"off", "reboot", "reboot2dfu", "5v"}) {
        if(zarn_string_equal_str(command, name)) return true;
    }
    return false;
}

void power_cli(PipeSide* pipe, ZarnString* args, void* context) {
    (void)pipe;
    (void)context;
    ZarnString* command = zarn_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        print_usage();
        zarn_string_free(command);
        return;
    }
    // Outside debug mode "3v3" fails this test, is not in the service list either, and so ends in
    // the usage text like an unknown word.
    if(zarn_string_equal_str(command, "3v3") && debug_mode()) {
        power_3v3(args);
    } else if(is_power_command(command)) {
        // Opened only after the name is known to be valid, so a mistyped command never touches the
        // service.
        auto* power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
        if(zarn_string_equal_str(command, "off")) {
            power_off_command(power);
        } else if(zarn_string_equal_str(command, "reboot")) {
            power_reboot(power, PowerBootModeNormal);
        } else if(zarn_string_equal_str(command, "reboot2dfu")) {
            power_reboot(power, PowerBootModeDfu);
        } else {
            power_5v(power, args);
        }
        zarn_record_close(RECORD_POWER);
    } else {
        print_usage();
    }
    zarn_string_free(command);
}

} // namespace

void power_on_system_start(void) {
    auto* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    // The callback keeps its state in locals and gets a null context.
    cli_registry_add_command(cli, "power", CliCommandFlagParallelSafe, power_cli, nullptr);
    zarn_record_close(RECORD_CLI);
}
