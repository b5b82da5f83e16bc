// The installed serial peripherals of the chip port.
#include "chip_port_uart.h"

#include "zarn/core/check.h"

namespace chip {

namespace {
UartPort* installed_uart;
}

UartPort& uart() {
    zarn_check(installed_uart);
    return *installed_uart;
}

void install_uart(UartPort* port) {
    installed_uart = port;
}

} // namespace chip
