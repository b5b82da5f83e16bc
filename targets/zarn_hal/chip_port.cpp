// The installed chip port. The board that implements the port also implements HostScope.
#include "chip_port.h"

#include "zarn/core/check.h"

namespace chip {

namespace {
Port* installed;
}

Port& port() {
    zarn_check(installed);
    return *installed;
}

void install(Port* port) {
    installed = port;
}

} // namespace chip
