// Virtual USB host: enumerates the device on the peripheral model as a real host does, then serves
// each serial (CDC ACM) channel through a pseudo-terminal DIR/usbN, with DTR following the terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "usb_peripheral.h"
#include "targets/sim/pty.h"

namespace sim {

class UsbHost {
public:
    // What the host read at the last enumeration.
    struct Enumeration {
        bool configured = false;
        std::vector<uint8_t> device_descriptor;
        std::vector<uint8_t> config_descriptor;
        std::map<uint8_t, std::string> strings; // by index; the ASCII text of each UTF-16 string
        size_t channels = 0;
        uint64_t number = 0; // 1 for the first enumeration that reached the configured state
    };

    // Channel n appears as `link_dir`/usbN while the device is configured.
    UsbHost(UsbPeripheral& device, std::string link_dir);
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // VBUS: the cable.
    void set_plugged(bool plugged);
    bool plugged();

    // A host that resets the bus after attach and then asks nothing (the device should give up and
    // re-attach on its own).
    void set_silent_after_reset(bool silent);

    Enumeration enumeration();
    // Waits until the device is configured with its channels served by an enumeration numbered above
    // `after` (true), at most `timeout_ms`.
    bool wait_serving(int timeout_ms, uint64_t after = 0);
    // Waits until no channel is served (unplugged, detached or re-enumerating).
    bool wait_idle(int timeout_ms);
    // The log of bus activity since the last call, oldest first (see README.md for its lines).
    std::vector<std::string> take_trace();

private:
    struct Channel {
        uint8_t comm_interface = 0;
        uint8_t data_interface = 0;
        uint8_t ep_out = 0;
        uint8_t ep_in = 0;
        uint16_t out_size = 0;
        std::unique_ptr<Pty> pty;
        bool dtr = false;
        PtyLineCoding coding{};
        std::vector<uint8_t> pending; // taken from the device, not yet written to the terminal
        size_t written = 0;
        std::chrono::steady_clock::time_point last_session{}; // a terminal was last seen open
    };
    enum class Transfer { Ok, Stall, Failed };

    static void* thread_main(void* self);
    void run();
    void session();
    bool enumerate();
    std::vector<Channel> find_channels(const std::vector<uint8_t>& config) const;
    void serve(std::vector<Channel>& channels);
    bool serve_channel(size_t index, Channel& channel, bool& progress);
    bool alive();
    // Resets the bus and waits (bounded) for the device to take it, as a host waits out the reset
    // recovery time.
    bool reset_bus();

    void wait_control_idle();
    UsbHandshake wait_in(uint8_t endpoint, std::vector<uint8_t>& data);
    UsbHandshake wait_out(uint8_t endpoint, const uint8_t* data, size_t size);
    Transfer control_in(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
        std::vector<uint8_t>& data);
    Transfer control_out(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& data);
    bool set_line_coding(const Channel& channel, const PtyLineCoding& coding);
    bool set_line_state(const Channel& channel, uint8_t state);

    void trace(std::string line);

    UsbPeripheral& device_;
    std::string link_dir_;
    pthread_t thread_;

    std::mutex mutex_;
    std::condition_variable state_cv_;
    bool stop_ = false;
    bool plugged_ = true;
    // Unplugs so far, and at the start of the current session: a cable pulled and put back between
    // two looks still ends the session.
    uint32_t unplugs_ = 0;
    uint32_t session_unplugs_ = 0;
    bool silent_after_reset_ = false;
    bool serving_ = false;
    Enumeration enumeration_;
    uint64_t enumerations_ = 0;
    std::deque<std::string> trace_;

    // Owned by the host thread.
    uint64_t generation_ = 0;
    uint8_t address_ = 0;
    uint8_t ep0_size_ = 64;
    uint8_t next_address_ = 1;
};

} // namespace sim
