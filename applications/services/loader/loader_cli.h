// Argument parsing of the "loader" command.
#pragma once

#include <cstdint>

#include "zarn/core/zarn_string.h"

enum class LoaderCliOpenParse {
    Ok,
    NoName,
    BadArguments,
};

// `args` holds what follows "open": the name (quoted or not), then the argument text. An argument
// starting with a quote is the quoted text, and any text after the closing quote follows it after
// a space. `args` is consumed.
LoaderCliOpenParse loader_cli_parse_open(ZarnString* args, ZarnString* name, ZarnString* app_args);

// "<decimal signal> <hex argument>", blanks before each, "0x" allowed on the argument.
bool loader_cli_parse_signal(const char* text, uint32_t* signal, uintptr_t* arg);
