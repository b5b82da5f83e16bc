// Debug console: the log's output on the serial transmit line until the serial layer owns the port.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void zarn_hal_console_init(void);

#ifdef __cplusplus
}
#endif
