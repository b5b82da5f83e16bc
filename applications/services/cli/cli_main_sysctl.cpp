// "sysctl": the persistent debug switch and the heap-tracking mode.
#include <cstdio>

#include "cli_main_commands_i.h"
#include "lib/toolbox/cli/args.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"

namespace {

// Splits off a subcommand and stores the chosen setting through the real-time clock layer, where
// other code reads it back; the gpio command, for instance, looks at the same debug flag. The rest
// of the line must equal one of the accepted words exactly, so trailing text leads to the usage
// message and leaves the setting unchanged.
constexpr const char* kUsage = "Usage:\r\n"
                               "sysctl <cmd> <args>\r\n"
                               "Cmd list:\r\n"
                               "\tdebug <0|1>\t - Enable or disable system debug\r\n"
                               "\theap_track <none|main|tree|all>\t - Set heap allocation tracking mode";

struct HeapTrackMode {
    const char* name;
    ZarnHalRtcHeapTrackMode mode;
    const char* text;
};

// One row per mode: the typed word, the value stored and the confirmation printed. A new row is
// matched at once, but the two usage texts list the words separately and need the same edit.
constexpr HeapTrackMode kHeapTrackModes[] = {
    {"none", ZarnHalRtcHeapTrackModeNone, "Heap tracking disabled"},
    {"main", ZarnHalRtcHeapTrackModeMain, "Heap tracking enabled for application main thread"},
    {"tree", ZarnHalRtcHeapTrackModeTree, "Heap tracking enabled for application main and child threads"},
    {"all", ZarnHalRtcHeapTrackModeAll, "Heap tracking enabled for all threads"},
};

void debug(ZarnString* args) {
    if(zarn_string_equal_str(args, "1")) {
        zarn_hal_rtc_set_flag(ZarnHalRtcFlagDebug);
        printf("Debug enabled.");
    } else if(zarn_string_equal_str(args, "0")) {
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagDebug);
        printf("Debug disabled.");
    } else {
        cli_print_usage("sysctl debug", "<1|0>", zarn_string_get_cstr(args));
    }
}

void heap_track(ZarnString* args) {
    for(const HeapTrackMode& mode : kHeapTrackModes) {
        if(zarn_string_equal_str(args, mode.name)) {
            zarn_hal_rtc_set_heap_track_mode(mode.mode);
            printf("%s", mode.text);
            // Returns on the first match, so the usage line after the loop is reached only when no
            // name fits.
            return;
        }
    }
    cli_print_usage("sysctl heap_track", "<none|main|tree|all>", zarn_string_get_cstr(args));
}

} // namespace

void cli_command_sysctl(PipeSide* pipe, ZarnString* args, void* context) {
    ZarnString* cmd = zarn_string_alloc();
    const bool has_cmd = args_read_string_and_trim(args, cmd);
    if(has_cmd && zarn_string_equal_str(cmd, "debug")) {
        debug(args);
    } else if(has_cmd && zarn_string_equal_str(cmd, "heap_track")) {
        heap_track(args);
    } else {
        // Covers both a missing subcommand and an unknown one.
        printf("%s", kUsage);
    }
    zarn_string_free(cmd);
}
