// The "loader" command: list, open, info, close and signal the running application.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "loader_cli.h"
#include "loader_i.h"
#include "zarn/core/record.h"

namespace {

// Each command line opens the loader record, takes its first word as the subcommand and hands the
// remaining text to the matching handler; an unknown or absent word prints this usage. Listing
// reads the loader's tables directly, while the other handlers go through the loader's public
// operations and so wait for its thread. The parsers for `open` and `signal` work on text alone
// and report failure through their return value, leaving the printing to the handlers. At system
// start the command is registered with the CLI registry.
void loader_cli_print_usage() {
    printf("Usage:\r\n");
    printf("loader <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tlist\t - List available applications\r\n");
    printf("\topen <Application Name:string>\t - Open application by name\r\n");
    printf("\tinfo\t - Show loader state\r\n");
    printf("\tclose\t - Close the current application\r\n");
    printf("\tsignal <signal:number> [arg:hex]\t - Send a signal with an optional argument\r\n");
}

void loader_cli_list(Loader* loader) {
    // Reads the tables in the caller's thread without sending a message, so the list also appears
    // while an application runs.
    const LoaderTables* tables = loader->tables;
    printf("Apps:\r\n");
    for(size_t i = 0; i < tables->menu_apps_count; i++) printf("\t%s\r\n", tables->menu_apps[i].name);
    printf("Settings:\r\n");
    for(size_t i = 0; i < tables->settings_apps_count; i++) printf("\t%s\r\n", tables->settings_apps[i].name);
}

void loader_cli_open(Loader* loader, ZarnString* args) {
    ZarnString* name = zarn_string_alloc();
    ZarnString* app_args = zarn_string_alloc();
    const LoaderCliOpenParse parse = loader_cli_parse_open(args, name, app_args);
    if(parse == LoaderCliOpenParse::NoName) {
        printf("No application provided\r\n");
    } else if(parse == LoaderCliOpenParse::BadArguments) {
        printf("Invalid application arguments\r\n");
    } else {
        ZarnString* error_message = zarn_string_alloc();
        // Empty arguments are passed as null, so `open Foo` and `open Foo ""` start the
        // application the same way.
        const char* start_args = zarn_string_empty(app_args) ? nullptr : zarn_string_get_cstr(app_args);
        if(loader_start(loader, zarn_string_get_cstr(name), start_args, error_message) != LoaderStatusOk) {
            // The text was filled in by the loader during the start and serves as the whole reply;
            // a successful start prints nothing.
            printf("%s\r\n", zarn_string_get_cstr(error_message));
        }
        zarn_string_free(error_message);
    }
    zarn_string_free(app_args);
    zarn_string_free(name);
}

void loader_cli_info(Loader* loader) {
    ZarnString* name = zarn_string_alloc();
    if(loader_get_application_name(loader, name)) {
        printf("Application \"%s\" is running\r\n", zarn_string_get_cstr(name));
    } else {
        printf("No application is running\r\n");
    }
    zarn_string_free(name);
}

void loader_cli_close(Loader* loader) {
    ZarnString* name = zarn_string_alloc();
    // The name is fetched before the exit signal is sent, because the application may already be
    // gone by the time the reply is printed.
    if(!loader_get_application_name(loader, name)) {
        printf("No application is running\r\n");
    } else if(loader_signal(loader, ZarnSignalExit, nullptr)) {
        printf("Application \"%s\" was closed\r\n", zarn_string_get_cstr(name));
    } else {
        printf("Application \"%s\" has to be closed manually\r\n", zarn_string_get_cstr(name));
    }
    zarn_string_free(name);
}

void loader_cli_signal(Loader* loader, ZarnString* args) {
    uint32_t signal = 0;
    uintptr_t arg = 0;
    if(!loader_cli_parse_signal(zarn_string_get_cstr(args), &signal, &arg)) {
        printf("Signal must be a decimal number\r\n");
    } else if(!loader_is_locked(loader)) {
        printf("No application is running\r\n");
    } else {
        // A loader that is locked with no application running also gets this far; loader_signal
        // then answers false and the line reads "ignored".
        const bool handled = loader_signal(loader, signal, reinterpret_cast<void*>(arg));
        printf("Signal %" PRIu32 " with argument 0x%" PRIxPTR " was %s\r\n", signal, arg,
            handled ? "handled" : "ignored");
    }
}

void loader_cli(PipeSide* pipe, ZarnString* args, void* context) {
    // The command is registered with a null context, so the loader is looked up on each call.
    // Every branch below falls through to the end, where the record is closed again.
    Loader* loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    ZarnString* command = zarn_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        loader_cli_print_usage();
    } else if(zarn_string_equal_str(command, "list")) {
        loader_cli_list(loader);
    } else if(zarn_string_equal_str(command, "open")) {
        loader_cli_open(loader, args);
    } else if(zarn_string_equal_str(command, "info")) {
        loader_cli_info(loader);
    } else if(zarn_string_equal_str(command, "close")) {
        loader_cli_close(loader);
    } else if(zarn_string_equal_str(command, "signal")) {
        loader_cli_signal(loader, args);
    } else {
        loader_cli_print_usage();
    }
    zarn_string_free(command);
    zarn_record_close(RECORD_LOADER);
}

// Line endings do not count as blanks, so a number directly followed by one is rejected by
// loader_cli_parse_signal.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* text) {
    while(is_blank(*text)) text++;
    return text;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Splits off the name, which may be quoted, and treats what is left as the arguments. For `"My
// App" "a b" c` the name is `My App` and the arguments become `a b c`. `app_args` is cleared
// first, so it is empty whenever the parse fails.
LoaderCliOpenParse loader_cli_parse_open(ZarnString* args, ZarnString* name, ZarnString* app_args) {
    zarn_string_reset(app_args);
    if(!args_read_probably_quoted_string_and_trim(args, name)) return LoaderCliOpenParse::NoName;
    // Arguments that do not begin with a quote are taken whole, including any quotes further in:
    // `a "b"` stays as it is.
    if(zarn_string_get_char(args, 0) != '"') {
        zarn_string_set(app_args, args);
        return LoaderCliOpenParse::Ok;
    }
    // The search starts at 1 to pass over the opening quote. With `"a b" c` it finds index 4, so 3
    // characters are copied from index 1 and the rest begins at index 5.
    const size_t closing = zarn_string_search_char(args, '"', 1);
    if(closing == SIZE_MAX) return LoaderCliOpenParse::BadArguments;
    zarn_string_set_n(app_args, args, 1, closing - 1);
    ZarnString* rest = zarn_string_alloc_set(args);
    zarn_string_right(rest, closing + 1);
    zarn_string_trim(rest, " \t\r\n");
    if(!zarn_string_empty(rest)) {
        // The rest was trimmed, so exactly one space separates it from the quoted part, however
        // many were typed.
        zarn_string_push_back(app_args, ' ');
        zarn_string_cat(app_args, rest);
    }
    zarn_string_free(rest);
    return LoaderCliOpenParse::Ok;
}

// The outputs are written only after every check has passed, so a rejected text leaves the
// caller's values untouched.
bool loader_cli_parse_signal(const char* text, uint32_t* signal, uintptr_t* arg) {
    const char* cursor = skip_blanks(text);
    // strtoull would accept a sign and turn `-1` into a huge value, so the first character has to
    // be a digit.
    if(*cursor < '0' || *cursor > '9') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long signal_value = strtoull(cursor, &end, 10);
    // 4294967295 passes and 4294967296 does not. The number must also end at a blank or at the end
    // of the text, so `12x` is refused instead of being read as 12.
    if(errno == ERANGE || signal_value > UINT32_MAX || (*end != '\0' && !is_blank(*end))) return false;
    cursor = skip_blanks(end);
    if(cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X')) cursor += 2;
    if(!is_hex_digit(*cursor)) return false;
    const unsigned long long arg_value = strtoull(cursor, &end, 16);
    // errno still holds the 0 set above, since the first conversion would have returned on ERANGE.
    // The comparison with UINTPTR_MAX matters where pointers are narrower than unsigned long long:
    // with 32-bit pointers, 0x100000000 is refused and not cut down to 0.
    if(errno == ERANGE || arg_value > UINTPTR_MAX || (*end != '\0' && !is_blank(*end))) return false;
    *signal = uint32_t(signal_value);
    *arg = uintptr_t(arg_value);
    return true;
}

namespace {

// The shell's lock for commands that are not parallel-safe: the loader's own lock, taken at the
// time of the command (the loader's record may come up after this hook ran).
bool loader_cli_lock_apps(void* context) {
    Loader* loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    const bool locked = loader_lock(loader);
    zarn_record_close(RECORD_LOADER);
    return locked;
}

void loader_cli_unlock_apps(void* context) {
    Loader* loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    loader_unlock(loader);
    zarn_record_close(RECORD_LOADER);
}

} // namespace

void loader_on_system_start(void) {
    CliRegistry* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    cli_registry_add_command(cli, "loader", CliCommandFlagParallelSafe, loader_cli, nullptr);
    const CliRegistryAppLock app_lock{loader_cli_lock_apps, loader_cli_unlock_apps, nullptr};
    cli_registry_set_app_lock(cli, &app_lock);
    zarn_record_close(RECORD_CLI);
}
