// The installed chip port, and the scope that marks board code running on firmware threads.
#include "chip_port.h"

#include "port_sim.h"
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

HostScope::HostScope() {
    vPortSimHostEnter();
}

HostScope::~HostScope() {
    vPortSimHostExit();
}

} // namespace chip
