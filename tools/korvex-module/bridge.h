// The module as a serial transport for host programs: a pseudo-terminal at LINK that answers like
// the device's command line, so korvex-rpc LINK ... runs its RPC session over the expansion port.
#pragma once

#include <cstdint>
#include <string>

#include "module_session.h"

// Serves LINK until the process is told to stop (SIGINT, SIGTERM); throws Failure when LINK cannot
// be made or the device never greets.
void bridge_run(SerialPort& port, uint32_t baud, const std::string& link);
