// The board's two serial lines on the expansion header: the chip's USART and LPUART models, each with
// a pseudo-terminal (DIR/usart, DIR/lpuart) on the other end, and the control command "uart".
#pragma once

#include "targets/zarn_hal/chip_port_uart.h"

namespace sim {

struct Board;
class UartPeripheral;

// Creates both peripherals and their terminals, installs them as the chip's serial peripherals and
// registers the control command. A second call changes nothing.
void uart_model_init(Board& board);

// The peripheral model of `uart`, for tests; null before uart_model_init.
UartPeripheral* uart_model_peripheral(chip::Uart uart);

} // namespace sim
