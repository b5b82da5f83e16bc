// The "vibro" and "led" commands: the vibration motor and the LED channels through the notification
// service.
#pragma once

#include "lib/toolbox/cli/cli_command.h"

void cli_command_vibro(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_led(PipeSide* pipe, ZarnString* args, void* context);
