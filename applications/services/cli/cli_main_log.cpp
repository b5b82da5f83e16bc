// "log": streams the system log into the terminal until Ctrl+C or hang-up.
#include <algorithm>
#include <cstdio>

#include "cli_main_commands_i.h"
#include "zarn/core/log.h"

namespace {

constexpr uint32_t kPollIntervalMs = 100;

constexpr const char* kLevelHelp =
    "<log> — start logging using the current level from the system settings\r\n"
    "<log error> — only critical errors and other important messages\r\n"
    "<log warn> — non-critical errors and warnings including <log error>\r\n"
    "<log info> — non-critical information including <log warn>\r\n"
    "<log default> — the default system log level (equivalent to <log info>)\r\n"
    "<log debug> — debug information including <log info> (may impact system performance)\r\n"
    "<log trace> — system traces including <log debug> (may impact system performance)";

// Runs under the log mutex in whatever thread logs, maybe an interrupt: it must never wait for the
// terminal, so what does not fit into the pipe now is dropped.
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    const size_t fits = std::min(size, pipe_spaces_available(pipe));
    if(fits) pipe_send(pipe, data, fits);
}

} // namespace

void cli_command_log(PipeSide* pipe, ZarnString* args, void* context) {
    const ZarnLogLevel previous = zarn_log_get_level();
    const bool change = !zarn_string_empty(args);
    if(change) {
        ZarnLogLevel level;
        if(!zarn_log_level_from_string(zarn_string_get_cstr(args), &level)) {
            printf("%s", kLevelHelp);
            return;
        }
        zarn_log_set_level(level);
    }

    const char* level_name = "";
    zarn_log_level_to_string(zarn_log_get_level(), &level_name);
    printf("Current log level: %s\r\n", level_name);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    // Added once this thread has stopped writing, so that the pipe has a single writer.
    const ZarnLogHandler handler = {log_to_pipe, pipe};
    zarn_log_add_handler(handler);
    while(cli_sleep(pipe, kPollIntervalMs)) {
    }
    zarn_log_remove_handler(handler);
    if(change) zarn_log_set_level(previous);
}
