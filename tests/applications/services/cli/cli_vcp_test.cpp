// The command-line transport over the board's USB port: a terminal on the serial channel's
// pseudo-terminal gets a shell per session, bytes cross in 64-byte packets with an empty packet
// after a full one, and disabling gives the USB port back.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applications/services/cli/cli_vcp.h"
#include "targets/sim/board_i.h"
#include "targets/sim/usb/usb_host.h"
#include "targets/sim/usb/usb_model.h"
#include "targets/zarn_hal/chip_port.h"
#include "targets/zarn_hal/zarn_hal_interrupt.h"
#include "targets/zarn_hal/zarn_hal_usb.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

constexpr int kTimeoutMs = 5000;
constexpr const char* kPrompt = "\r\n>: ";

std::vector<std::string> take_trace() {
    chip::HostScope host;
    return sim::usb_model_host()->take_trace();
}

// Waits until the bus trace shows `line`; earlier lines are dropped.
bool wait_for_trace(const std::string& line) {
    for(uint32_t start = zarn_get_tick(); zarn_get_tick() - start < uint32_t(kTimeoutMs); zarn_delay_ms(5)) {
        for(const std::string& entry : take_trace()) {
            if(entry == line) return true;
        }
    }
    return false;
}

// The host's end of the serial channel, used from the firmware test thread.
class Terminal {
public:
    explicit Terminal(const std::string& path) {
        chip::HostScope host;
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if(fd_ < 0) return;
        termios settings;
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    // Closes the terminal and waits until the host has seen DTR go off: only then is the next
    // open a new session.
    ~Terminal() {
        take_trace();
        {
            chip::HostScope host;
            if(fd_ >= 0) close(fd_);
        }
        EXPECT_TRUE(wait_for_trace("dtr 0 off"));
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const {
        return fd_ >= 0;
    }
    void type(const std::string& bytes) {
        chip::HostScope host;
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string read_until(const std::string& suffix) {
        chip::HostScope host;
        std::string screen;
        while(!screen.ends_with(suffix)) {
            pollfd poll_fd{fd_, POLLIN, 0};
            char c;
            if(poll(&poll_fd, 1, kTimeoutMs) <= 0 || read(fd_, &c, 1) != 1) break;
            screen.push_back(c);
        }
        return screen;
    }

private:
    int fd_ = -1;
};

// IN packets of the serial channel in the trace, as their lengths.
std::vector<int> in_packets(const std::vector<std::string>& trace) {
    std::vector<int> lengths;
    for(const std::string& line : trace) {
        if(line.starts_with("in 0x82 ")) lengths.push_back(std::stoi(line.substr(8)));
    }
    return lengths;
}

CliVcp* start_transport() {
    {
        chip::HostScope host;
        sim::usb_model_init(sim::board());
    }
    zarn_hal_interrupt_init();
    zarn_hal_usb_init();
    cli_on_system_start();
    zarn_thread_start(zarn_thread_alloc_service("CliVcpSrv", 1024, cli_vcp_srv, nullptr));
    return static_cast<CliVcp*>(zarn_record_open(RECORD_CLI_VCP));
}

TEST(CliVcp, ServesAShellPerTerminalSession) {
    fw_test_run([] {
        CliVcp* cli_vcp = start_transport();
        ZarnHalUsbInterface* before = zarn_hal_usb_get_config();
        cli_vcp_enable(cli_vcp);
        ASSERT_TRUE(sim::usb_model_host()->wait_serving(kTimeoutMs));
        const std::string port = sim::board().options.data_dir + "/usb0";
        // Whatever the line state after enumeration, an answer on a first terminal means a shell
        // serves the port; closing that terminal leaves DTR off for the sessions below.
        {
            Terminal first(port);
            ASSERT_TRUE(first.ok());
            first.type("first\r");
            const std::string reply = std::string("could not find command `first`, try `help`\033[0m") + kPrompt;
            EXPECT_TRUE(first.read_until(reply).ends_with(reply));
        }

        for(int session = 0; session < 2; session++) {
            Terminal terminal(port);
            ASSERT_TRUE(terminal.ok());
            // Output of the previous session that the host had not yet taken may come first.
            const std::string welcome = "Welcome to the Korvex Lite Command Line Interface!";
            EXPECT_TRUE(terminal.read_until(welcome).ends_with(welcome));
            EXPECT_TRUE(terminal.read_until(kPrompt).ends_with(kPrompt));
            terminal.type("uptime\r");
            EXPECT_TRUE(terminal.read_until(kPrompt).starts_with("uptime\r\nUptime: "));

            // 42 characters, then Ctrl+L: the redraw is exactly one full packet, then an empty one.
            const std::string line(42, 'w');
            terminal.type(line);
            EXPECT_EQ(terminal.read_until(line), line);
            take_trace();
            terminal.type("\x0c");
            const std::string redraw = "\033[2J\033[3J\033[1;1H>: " + line + "\033[46G";
            ASSERT_EQ(redraw.size(), 64u);
            EXPECT_EQ(terminal.read_until(redraw), redraw);
            std::vector<int> packets;
            for(uint32_t start = zarn_get_tick(); zarn_get_tick() - start < uint32_t(kTimeoutMs);) {
                const std::vector<int> more = in_packets(take_trace());
                packets.insert(packets.end(), more.begin(), more.end());
                if(!packets.empty() && packets.back() == 0) break;
                zarn_delay_ms(5);
            }
            EXPECT_EQ(packets, (std::vector<int>{64, 0}));

            // Hanging up while "log" streams ends the command and the shell; the next session
            // gets a new shell and its greeting.
            terminal.type("\x03log\r");
            terminal.read_until("Press CTRL+C to stop...\r\n");
        }

        cli_vcp_disable(cli_vcp);
        EXPECT_EQ(zarn_hal_usb_get_config(), before);
        EXPECT_TRUE(sim::usb_model_host()->wait_idle(kTimeoutMs));
    });
}

} // namespace
