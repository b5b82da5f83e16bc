// The main commands: their registration, and the small ones (uptime, date, free, echo, sleep).
#include "cli_main_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli_main_commands_i.h"
#include "cli_main_notification.h"
#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/cli_ansi.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/kernel.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"

namespace {

// Binds command names to their callbacks and carries out the short commands itself. At start-up
// the table is walked once and every row is handed to the registry; later a callback gets the
// terminal's pipe and the text after the command name. Output goes through printf, while echo
// works on the pipe directly. Argument readers consume the text they parse, so a command that
// wants to quote the input in its usage message copies it first.
struct MainCommand {
    const char* name;
    CliCommandFlag flags;
    CliCommandExecuteCallback callback;
};

// The names "!" and "device_info" share one callback. The rows without the ParallelSafe flag are
// sysctl, vibro, led, gpio and i2c, which change settings or drive hardware.
constexpr MainCommand kMainCommands[] = {
    {"!", CliCommandFlagParallelSafe, cli_command_device_info},
    {"info", CliCommandFlagParallelSafe, cli_command_info},
    {"device_info", CliCommandFlagParallelSafe, cli_command_device_info},
    {"uptime", CliCommandFlagParallelSafe, cli_command_uptime},
    {"date", CliCommandFlagParallelSafe, cli_command_date},
    {"log", CliCommandFlagParallelSafe, cli_command_log},
    {"sysctl", CliCommandFlagDefault, cli_command_sysctl},
    {"top", CliCommandFlagParallelSafe, cli_command_top},
    {"free", CliCommandFlagParallelSafe, cli_command_free},
    {"free_blocks", CliCommandFlagParallelSafe, cli_command_free_blocks},
    {"echo", CliCommandFlagParallelSafe, cli_command_echo},
    {"sleep", CliCommandFlagParallelSafe, cli_command_sleep},
    {"vibro", CliCommandFlagDefault, cli_command_vibro},
    {"led", CliCommandFlagDefault, cli_command_led},
    {"gpio", CliCommandFlagDefault, cli_command_gpio},
    {"i2c", CliCommandFlagDefault, cli_command_i2c},
};

// Size of a buffer on the stack of the thread that runs echo, so raising it costs that thread
// stack.
constexpr size_t kEchoChunk = 256;

void print_datetime(const char* prefix, const DateTime& datetime) {
    printf("%s%.4d-%.2d-%.2d %.2d:%.2d:%.2d %d", prefix, datetime.year, datetime.month, datetime.day,
        datetime.hour, datetime.minute, datetime.second, datetime.weekday);
}

} // namespace

void cli_main_commands_init(CliRegistry* registry) {
    for(const MainCommand& command : kMainCommands) {
        // The last argument is the callback context; none of these commands uses one, hence null.
        cli_registry_add_command(registry, command.name, command.flags, command.callback, nullptr);
    }
}

void cli_command_uptime(PipeSide* pipe, ZarnString* args, void* context) {
    // Whole seconds, rounded down. For 3725 seconds the line reads 1h2m5s: 3725 / 3600 is 1, 3725
    // / 60 is 62 and 62 % 60 is 2, and 3725 % 60 is 5.
    const uint32_t seconds = zarn_get_tick() / zarn_kernel_get_tick_frequency();
    printf("Uptime: %" PRIu32 "h%" PRIu32 "m%" PRIu32 "s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

void cli_command_date(PipeSide* pipe, ZarnString* args, void* context) {
    DateTime datetime;
    if(zarn_string_empty(args)) {
        zarn_hal_rtc_get_datetime(&datetime);
        print_datetime("", datetime);
        return;
    }

    uint16_t year, month, day, hour, minute, second, weekday;
    // The %hu conversions write unsigned shorts, so the variables must stay uint16_t. The result
    // counts the fields converted: a date without a weekday gives 6 and is refused below.
    const int fields = sscanf(zarn_string_get_cstr(args), "%hu-%hu-%hu %hu:%hu:%hu %hu", &year, &month, &day,
        &hour, &minute, &second, &weekday);
    if(fields != 7) {
        // The format hint is passed as an argument, because printf would otherwise take its
        // percent signs for conversions.
        printf("Invalid datetime format, use `%s`. sscanf %d %s", "%Y-%m-%d %H:%M:%S %u", fields,
            zarn_string_get_cstr(args));
        return;
    }
    // Days are checked against 1..31 only: the clock carries a day past the month's end forward.
    if(weekday < 1 || weekday > 7 || day < 1 || day > 31 || month < 1 || month > 12 || year < 2000 ||
       year > 2099 || hour > 23 || minute > 59 || second > 59) {
        printf("Invalid datetime data");
        return;
    }
    // The narrowing casts lose nothing, since the range check above has already bounded these
    // values well below 256.
    datetime = DateTime{uint8_t(hour), uint8_t(minute), uint8_t(second), uint8_t(day), uint8_t(month), year,
        uint8_t(weekday)};
    zarn_hal_rtc_set_datetime(&datetime);
    // Reads the clock back, so the line shows what it now holds and not merely what was typed.
    zarn_hal_rtc_get_datetime(&datetime);
    print_datetime("New datetime is: ", datetime);
}

void cli_command_free(PipeSide* pipe, ZarnString* args, void* context) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, ZarnString* args, void* context) {
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, ZarnString* args, void* context) {
    uint8_t buffer[kEchoChunk];
    while(true) {
        // Waits for one byte, then takes what came with it, so a packet goes back as one piece.
        if(pipe_receive(pipe, buffer, 1) != 1) return;
        // Leaves room for the byte already received: at most 255 more, 256 in total.
        const size_t more = std::min(pipe_bytes_available(pipe), sizeof(buffer) - 1);
        if(pipe_receive(pipe, buffer + 1, more) != more) return;
        const size_t received = 1 + more;
        const uint8_t* etx = static_cast<const uint8_t*>(memchr(buffer, CliKeyETX, received));
        // Ctrl+C ends the echo but is not sent back. If "hi" and then ETX arrive together, etx -
        // buffer is 2, so "hi" is echoed and the command returns.
        const size_t echoed = etx ? size_t(etx - buffer) : received;
        if(echoed && pipe_send(pipe, buffer, echoed) != echoed) return;
        if(etx) return;
    }
}

void cli_command_sleep(PipeSide* pipe, ZarnString* args, void* context) {
    // args_read_duration works on args itself, so the copy keeps the full input for the usage
    // message.
    ZarnString* original = zarn_string_alloc_set(args);
    uint32_t duration_ms;
    if(args_read_duration(args, &duration_ms, "s")) {
        cli_sleep(pipe, duration_ms);
    } else {
        cli_print_usage("sleep", "[<0-...>[<ms|s|m|h>]]", zarn_string_get_cstr(original));
    }
    zarn_string_free(original);
}
