// The line's peer: its frame format from the port, the terminal's termios or a fixed rate.
#include "uart_peer.h"

namespace sim {

namespace {

chip::UartFrame frame_of(const PtyLineCoding& coding) {
    // Indexed by the line coding's parity, where odd comes before even. The remainder keeps an
    // unknown value inside the table.
    static constexpr chip::UartParity kParity[] = {chip::UartParity::None, chip::UartParity::Odd, chip::UartParity::Even};
    chip::UartFrame frame = {coding.rate, chip::UartDataBits::Eight, kParity[coding.parity % 3],
        coding.stop_bits == 2 ? chip::UartStopBits::Two : chip::UartStopBits::One};
    // Anything other than 7 or 6 data bits stays at eight.
    if(coding.data_bits == 7) frame.data_bits = chip::UartDataBits::Seven;
    if(coding.data_bits == 6) frame.data_bits = chip::UartDataBits::Six;
    return frame;
}

} // namespace

void UartPeer::set(Source source, uint32_t baud) {
    // Source and rate change together under the lock, so frame() on another thread cannot pair a
    // new source with the old rate.
    std::lock_guard lock(mutex_);
    source_ = source;
    baud_ = baud;
}

chip::UartFrame UartPeer::frame(const chip::UartFrame& port) const {
    std::lock_guard lock(mutex_);
    switch(source_) {
    case Source::Terminal:
        return frame_of(terminal_->line_coding());
    case Source::Fixed: {
        chip::UartFrame frame = port;
        // Only the rate differs: a port at 9600 with even parity and a fixed 19200 give 19200 with
        // even parity.
        frame.baud = baud_;
        return frame;
    }
    case Source::Port:
        break;
    }
    return port;
}

} // namespace sim
