// Debug console: a log handler that writes every byte to the console transmit line.
#include "zarn_hal_console.h"

#include "chip_port.h"
#include "zarn/core/log.h"

namespace {

void console_tx(const uint8_t* data, size_t size, void* context) {
    (void)context;
    chip::port().console_write(data, size);
}

} // namespace

void zarn_hal_console_init(void) {
    const ZarnLogHandler handler = {.callback = console_tx, .context = nullptr};
    zarn_log_add_handler(handler);
}
