// Serial lines of the board and their control command:
//   uart state                       "ok usart=S lpuart=S", S being "off" or "RATE,FRAME" (e.g.
//                                    "230400,8N1") followed by ",tx", ",rx", ",dma" for what is on,
//                                    and ",client" while a terminal holds the line open
//   uart error usart|lpuart KIND     the next frame received carries a frame|noise|parity|overrun error
//   uart peer usart|lpuart RATE|tty|port
//                                    the peer on the terminal sends and listens at RATE (8N1 as the
//                                    port's framing), with the terminal's termios, or at whatever the
//                                    port runs (the default)
//   uart low usart|lpuart MS         the peer holds the line low for MS ms (a break)
// What the firmware transmits on either line also goes to the board's console, so console.log keeps
// the log output on whichever port carries it; the terminal gets it as the peer decodes it.
#include "uart_model.h"

#include <charconv>

#include "targets/sim/board_i.h"
#include "targets/sim/pty.h"
#include "uart_bridge.h"
#include "uart_peer.h"
#include "uart_peripheral.h"
#include "uart_wire.h"

namespace sim {

namespace {

// The name serves three ends: the word in the control command, the key in the state reply and the
// file name of the pseudo-terminal. The port and pin are the input that is pulled low as a frame
// arrives.
struct LineInfo {
    const char* name;
    chip::GpioPort rx_port;
    uint8_t rx_pin;
};
// The order must follow the values of chip::Uart, because the peripheral built from entry i is
// later picked by unsigned(uart).
constexpr LineInfo kLines[chip::kUartCount] = {{"usart", chip::GpioPort::B, 7}, {"lpuart", chip::GpioPort::C, 1}};

// Passes the chip's port calls on to the peripheral model of the addressed line. Each call keeps a
// chip::HostScope open until the model returns, also where the model sleeps.
class UartPorts final : public chip::UartPort {
public:
    // Copies the pointers, so the peripherals must exist before this object is built.
    explicit UartPorts(UartPeripheral* const (&peripherals)[chip::kUartCount]) {
        for(unsigned i = 0; i < chip::kUartCount; i++) peripherals_[i] = peripherals[i];
    }

    void set_clock(chip::Uart uart, bool on) override {
        chip::HostScope host;
        at(uart).set_clock(on);
    }
    void set_enabled(chip::Uart uart, bool enabled) override {
        chip::HostScope host;
        at(uart).set_enabled(enabled);
    }
    void configure(chip::Uart uart, const chip::UartFrame& frame) override {
        chip::HostScope host;
        at(uart).configure(frame);
    }
    void set_transmitter(chip::Uart uart, bool enabled) override {
        chip::HostScope host;
        at(uart).set_transmitter(enabled);
    }
    void set_receiver(chip::Uart uart, bool enabled) override {
        chip::HostScope host;
        at(uart).set_receiver(enabled);
    }
    void set_interrupts(chip::Uart uart, uint32_t status_mask) override {
        chip::HostScope host;
        at(uart).set_interrupts(status_mask);
    }
    // May block: the model holds the caller back while the wire is too far ahead of the present.
    void transmit(chip::Uart uart, const uint8_t* data, size_t size) override {
        chip::HostScope host;
        at(uart).transmit(data, size);
    }
    void wait_transmit_complete(chip::Uart uart) override {
        chip::HostScope host;
        at(uart).wait_transmit_complete();
    }
    uint32_t status(chip::Uart uart) override {
        chip::HostScope host;
        return at(uart).status();
    }
    // Reading also empties the receive register in the model and wakes the bridge, which can then
    // deliver a frame it was holding.
    uint8_t receive(chip::Uart uart) override {
        chip::HostScope host;
        return at(uart).receive();
    }
    void clear_status(chip::Uart uart, uint32_t flags) override {
        chip::HostScope host;
        at(uart).clear_status(flags);
    }
    void dma_rx_start(chip::Uart uart, uint8_t* buffer, uint16_t size) override {
        chip::HostScope host;
        at(uart).dma_rx_start(buffer, size);
    }
    void dma_rx_stop(chip::Uart uart) override {
        chip::HostScope host;
        at(uart).dma_rx_stop();
    }
    uint16_t dma_rx_remaining(chip::Uart uart) override {
        chip::HostScope host;
        return at(uart).dma_rx_remaining();
    }
    uint32_t dma_rx_take_events(chip::Uart uart) override {
        chip::HostScope host;
        return at(uart).dma_rx_take_events();
    }

private:
    // The modulo keeps the index inside the array; a value past the last line wraps round to an
    // existing one.
    UartPeripheral& at(chip::Uart uart) {
        return *peripherals_[unsigned(uart) % chip::kUartCount];
    }

    UartPeripheral* peripherals_[chip::kUartCount] = {};
};

// Never destroyed: the firmware and its interrupt thread may use the lines until the process ends.
UartPeripheral* peripherals[chip::kUartCount];
Pty* terminals[chip::kUartCount];
UartPeer* peers[chip::kUartCount];
UartBridge* bridge;
// Doubles as the mark that initialisation has run, so it is set after the peripherals, terminals
// and bridge exist.
UartPorts* ports;

// Both tables are indexed by the enum values and must keep their order, while data_bits is printed
// as the number itself. 9600 baud with eight data bits, no parity and one stop bit gives
// "9600,8N1".
std::string frame_text(const chip::UartFrame& frame) {
    static constexpr char kParity[] = {'N', 'E', 'O'};
    static constexpr const char* kStopBits[] = {"0.5", "1", "1.5", "2"};
    return std::to_string(frame.baud) + "," + std::to_string(unsigned(frame.data_bits)) +
           kParity[unsigned(frame.parity) % 3] + kStopBits[unsigned(frame.stop_bits) % 4];
}

// Works on one copy of the settings, taken under the peripheral's lock, so the parts of the reply
// belong together. Transmitter, receiver and DMA show up only while the peripheral is enabled, but
// the client is reported regardless: a line without its clock can read "off,client".
std::string line_state(unsigned index) {
    const UartPeripheral::Settings settings = peripherals[index]->settings();
    std::string text = settings.clock ? frame_text(settings.frame) : "off";
    if(settings.clock && settings.enabled) {
        if(settings.transmitter) text += ",tx";
        if(settings.receiver) text += ",rx";
        if(settings.dma) text += ",dma";
    }
    if(terminals[index]->ok() && terminals[index]->client_open()) text += ",client";
    return text;
}

int line_index(const std::string& name) {
    for(unsigned i = 0; i < chip::kUartCount; i++) {
        if(name == kLines[i].name) return int(i);
    }
    return -1;
}

// What the terminal's peer reads of frames the port sent: as sent, or decoded at the peer's own rate,
// where a frame without its stop bit is lost.
void send_to_peer(unsigned index, const uint8_t* data, size_t size, const chip::UartFrame& port) {
    const chip::UartFrame peer = peers[index]->frame(port);
    if(uart_wire_same_format(peer, port)) {
        terminals[index]->send(data, size);
        return;
    }
    std::vector<uint8_t> decoded;
    for(const WireFrame& frame : uart_wire_resample(data, size, port, peer)) {
        if(!(frame.errors & chip::UartStatusFrameError)) decoded.push_back(frame.data);
    }
    if(!decoded.empty()) terminals[index]->send(decoded.data(), decoded.size());
}

bool parse_number(const std::string& text, uint32_t& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string peer_command(unsigned index, const std::string& source) {
    uint32_t baud = 0;
    if(source == "port") {
        peers[index]->set(UartPeer::Source::Port);
    } else if(source == "tty") {
        peers[index]->set(UartPeer::Source::Terminal);
    } else if(parse_number(source, baud) && baud > 0) {
        peers[index]->set(UartPeer::Source::Fixed, baud);
    } else {
        return "err bad rate: " + source;
    }
    return "ok";
}

std::string low_command(unsigned index, const std::string& duration) {
    uint32_t ms = 0;
    if(!parse_number(duration, ms) || ms == 0 || ms > 60000) return "err bad duration: " + duration;
    bridge->hold_low(index, std::chrono::milliseconds(ms));
    return "ok";
}

// Zero stands for an unknown kind, which the caller turns into an error reply.
uint32_t error_flag(const std::string& kind) {
    if(kind == "frame") return chip::UartStatusFrameError;
    if(kind == "noise") return chip::UartStatusNoise;
    if(kind == "parity") return chip::UartStatusParityError;
    if(kind == "overrun") return chip::UartStatusOverrun;
    return 0;
}

std::string uart_command(const std::vector<std::string>& args) {
    if(args.size() == 1 && args[0] == "state") {
        std::string reply = "ok";
        for(unsigned i = 0; i < chip::kUartCount; i++) reply += std::string(" ") + kLines[i].name + "=" + line_state(i);
        return reply;
    }
    if(args.size() == 3 && args[0] == "error") {
        const int index = line_index(args[1]);
        const uint32_t flag = error_flag(args[2]);
        if(index < 0) return "err unknown line: " + args[1];
        if(!flag) return "err unknown error: " + args[2];
        peripherals[index]->inject_errors(flag);
        return "ok";
    }
    if(args.size() == 3 && (args[0] == "peer" || args[0] == "low")) {
        const int index = line_index(args[1]);
        if(index < 0) return "err unknown line: " + args[1];
        return args[0] == "peer" ? peer_command(unsigned(index), args[2]) : low_command(unsigned(index), args[2]);
    }
    return "err usage: uart state | uart error usart|lpuart frame|noise|parity|overrun | "
           "uart peer usart|lpuart RATE|tty|port | uart low usart|lpuart MS";
}

} // namespace

void uart_model_init(Board& board) {
    if(ports) return;
    Board* b = &board;
    std::vector<UartBridge::Line> lines;
    for(unsigned i = 0; i < chip::kUartCount; i++) {
        const LineInfo& info = kLines[i];
        Pty* terminal = new Pty(board.options.data_dir + "/" + info.name);
        terminals[i] = terminal;
        peers[i] = new UartPeer(terminal);
        peripherals[i] = new UartPeripheral({
            .raise_irq = [b, i] { b->irq->raise(chip::kUartIrq[i]); },
            .raise_dma_irq = [b, i] { b->irq->raise(chip::kUartRxDmaIrq[i]); },
            .pull_rx_low =
                [b, info](bool low) {
                    b->gpio->drive(info.rx_port, info.rx_pin, low ? std::optional<bool>(false) : std::nullopt);
                },
            .wire_out =
                [b, i](const uint8_t* data, size_t size, const chip::UartFrame& frame) {
                    b->console->write(data, size);
                    send_to_peer(i, data, size, frame);
                },
        });
        lines.push_back({peripherals[i], terminal, peers[i]});
    }
    bridge = new UartBridge(std::move(lines));
    ports = new UartPorts(peripherals);
    chip::install_uart(ports);
    board.control->add("uart", uart_command);
}

UartPeripheral* uart_model_peripheral(chip::Uart uart) {
    return ports ? peripherals[unsigned(uart) % chip::kUartCount] : nullptr;
}

} // namespace sim
