// Helpers for command implementations: interruptible sleep and the usage line.
#include "cli_command.h"

#include <algorithm>
#include <cstdio>

#include "lib/toolbox/cli/cli_ansi.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

namespace {

// Lets a running command stop early: cli_sleep waits in short steps and checks the pipe between
// them, so this step bounds how long Ctrl+C goes unnoticed.
constexpr uint32_t kSleepStepMs = 100;

} // namespace

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    zarn_check(pipe);
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    // A byte was reported as available, so failing to get it is treated like a broken pipe.
    if(pipe_receive(pipe, &c, 1) != 1) return true;
    return c == CliKeyETX;
}

bool cli_sleep(PipeSide* pipe, uint32_t duration_in_ms) {
    // Checked before any waiting, so even a zero duration reports an interruption.
    if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
    uint32_t remaining = duration_in_ms;
    while(remaining > 0) {
        // 250 ms runs as 100, 100 and 50; the minimum keeps the unsigned remainder from wrapping.
        const uint32_t step = std::min(remaining, kSleepStepMs);
        zarn_delay_ms(step);
        remaining -= step;
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
    }
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    zarn_check(cmd);
    zarn_check(usage);
    zarn_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}
