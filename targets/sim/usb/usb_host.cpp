// Virtual host thread: attach detection, enumeration by control transfers on endpoint 0, and the
// CDC ACM data path between bulk endpoints and pseudo-terminals with flow control both ways.
#include "usb_host.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// Bounds each wait by itself: a bus reset, the address change, or one IN or OUT repeated through
// NAKs. A control transfer of several packets can therefore take longer than this in total.
constexpr int kTransactionTimeoutMs = 2000;
// Longest sleep between two looks at alive() and the deadline while a session is on.
constexpr int kPollMs = 10;
// Waits while unplugged or detached, or while no terminal has been open for kSessionPace: plug,
// unplug, device changes and a terminal opening wake the host at once, and the time-out only bounds
// how late a new line coding is seen. While a terminal is open, and for a while after it closed, the
// host looks at the terminals every kPollMs instead, so that a terminal reopened at once is seen
// up to kPollMs later, as a polling host sees it.
constexpr int kIdlePollMs = 250;
constexpr auto kSessionPace = std::chrono::seconds(2);
constexpr int kControlGapMs = 100;
constexpr int kEnumerationAttempts = 3;
constexpr size_t kTraceLimit = 20000;

constexpr uint8_t kStdIn = 0x80;
constexpr uint8_t kStdOut = 0x00;
// Host to device, class request, addressed to an interface, so the index field of the SETUP packet
// carries the interface number.
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kSetAddress = 0x05;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kSetLineCoding = 0x20;
constexpr uint8_t kSetControlLineState = 0x22;
// Bit 0 is DTR and bit 1 is RTS; the two lines are raised and dropped together.
constexpr uint8_t kLineDtrRts = 0x03;
constexpr uint16_t kLanguage = 0x0409;

constexpr uint8_t kDtypeConfiguration = 0x02;
constexpr uint8_t kDtypeInterface = 0x04;
constexpr uint8_t kDtypeEndpoint = 0x05;
constexpr uint8_t kDtypeCsInterface = 0x24;
constexpr uint8_t kCdcUnion = 0x06;
constexpr uint8_t kClassComm = 0x02;
constexpr uint8_t kSubclassAcm = 0x02;
constexpr uint8_t kClassData = 0x0A;
constexpr uint8_t kEpBulk = 0x02;

using Clock = std::chrono::steady_clock;

std::string hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// The ASCII view of a UTF-16LE string descriptor; other characters become '?'.
std::string string_text(const std::vector<uint8_t>& descriptor) {
    std::string text;
    // The descriptor's own length byte counts only as far as bytes really arrived, and an empty
    // answer gives an empty text.
    const size_t length = descriptor.empty() ? 0 : std::min<size_t>(descriptor[0], descriptor.size());
    // Starts behind the length and type bytes. An odd byte at the end is left out: with length 5
    // only the unit at 2 and 3 is read.
    for(size_t i = 2; i + 1 < length; i += 2) {
        const unsigned unit = descriptor[i] | descriptor[i + 1] << 8;
        text += unit < 0x80 ? char(unit) : '?';
    }
    return text;
}

} // namespace

// The thread starts in the constructor's body, when the members are already initialised, because
// run() uses them at once.
UsbHost::UsbHost(UsbPeripheral& device, std::string link_dir) : device_(device), link_dir_(std::move(link_dir)) {
    pthread_create(&thread_, nullptr, thread_main, this);
}

// The thread may be asleep in wait_change(), so the stop flag is set first and the poke then wakes
// it to see the flag. The device has to outlive the host, which uses it until the join returns.
UsbHost::~UsbHost() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    device_.poke();
    pthread_join(thread_, nullptr);
}

void* UsbHost::thread_main(void* self) {
    static_cast<UsbHost*>(self)->run();
    return nullptr;
}

void UsbHost::set_plugged(bool plugged) {
    {
        std::lock_guard lock(mutex_);
        if(plugged_ == plugged) return;
        plugged_ = plugged;
        // Counting the unplugs lets alive() notice a cable pulled and put back between two looks
        // of the host thread, when plugged_ reads true both times.
        if(!plugged) unplugs_++;
    }
    device_.poke();
    // trace() locks mutex_ itself, so it is called after the block above has released it.
    trace(plugged ? "plug" : "unplug");
}

bool UsbHost::plugged() {
    std::lock_guard lock(mutex_);
    return plugged_;
}

// Read once at the start of a session, so a change takes effect at the next attachment and leaves
// the running session as it is.
void UsbHost::set_silent_after_reset(bool silent) {
    std::lock_guard lock(mutex_);
    silent_after_reset_ = silent;
}

UsbHost::Enumeration UsbHost::enumeration() {
    std::lock_guard lock(mutex_);
    return enumeration_;
}

// Passing the number of an enumeration already seen as `after` waits for a newer one: with 3, the
// call returns true once number 4 is being served. False on time-out.
bool UsbHost::wait_serving(int timeout_ms, uint64_t after) {
    std::unique_lock lock(mutex_);
    return state_cv_.wait_for(
        lock, std::chrono::milliseconds(timeout_ms), [&] { return serving_ && enumeration_.number > after; });
}

// Also true at once while the host is still enumerating or after enumeration failed, since
// serving_ is set only when the terminals exist.
bool UsbHost::wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return state_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !serving_; });
}

std::vector<std::string> UsbHost::take_trace() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines(trace_.begin(), trace_.end());
    trace_.clear();
    return lines;
}

void UsbHost::trace(std::string line) {
    std::lock_guard lock(mutex_);
    // A full trace loses its oldest line, so the newest kTraceLimit lines are kept until
    // take_trace() empties it.
    if(trace_.size() == kTraceLimit) trace_.pop_front();
    trace_.push_back(std::move(line));
}

// Tells whether the session's attachment still stands. The two counters catch what the flags miss:
// if the device detached and attached again since the last look, attached() is true but
// attach_count() has moved past generation_. Takes mutex_, so it must not be called with the lock
// held.
bool UsbHost::alive() {
    std::lock_guard lock(mutex_);
    return !stop_ && plugged_ && unplugs_ == session_unplugs_ && device_.attached() &&
           device_.attach_count() == generation_;
}

bool UsbHost::reset_bus() {
    // A device that was reset answers at address 0 until it is given a new one.
    address_ = 0;
    device_.bus_reset();
    trace("reset");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransactionTimeoutMs);
    // The change count is read before each test of the condition, so a change that falls between
    // the test and the wait still counts as new. The other wait loops keep the same order.
    for(uint64_t seen = device_.changes(); !device_.control_ready(); seen = device_.changes()) {
        if(!alive() || Clock::now() >= deadline) return false;
        device_.wait_change(seen, kPollMs);
    }
    return true;
}

void UsbHost::run() {
    for(;;) {
        bool plugged;
        {
            std::lock_guard lock(mutex_);
            if(stop_) return;
            plugged = plugged_;
        }
        const uint64_t seen = device_.changes();
        if(plugged && device_.attached()) {
            // Taken before the session starts, so that any later attachment makes alive() false.
            generation_ = device_.attach_count();
            // After a session the loop looks again without waiting. A device still attached, for
            // example after it failed a request in serve(), is enumerated anew at once.
            session();
            continue;
        }
        device_.wait_change(seen, kIdlePollMs);
    }
}

// Runs one attachment from start to end: enumerate, create a terminal per channel, serve until the
// attachment ends or a channel fails, then publish the idle state. The terminals belong to the
// local channel list, so they are gone before serving_ turns false and wait_idle() returns.
void UsbHost::session() {
    trace("attach");
    bool silent;
    {
        std::lock_guard lock(mutex_);
        silent = silent_after_reset_;
        session_unplugs_ = unplugs_;
    }
    bool enumerated = false;
    // The silent host resets the bus and then asks nothing; it skips the attempts below and waits
    // for the attachment to end.
    if(silent) {
        device_.bus_resume();
        reset_bus();
    }
    for(int attempt = 0; !silent && attempt < kEnumerationAttempts && alive() && !enumerated; attempt++) {
        // An earlier session may have left the bus suspended, so each attempt resumes it before
        // the reset.
        device_.bus_resume();
        enumerated = reset_bus() && enumerate();
    }
    if(enumerated) {
        std::vector<Channel> channels = find_channels(enumeration().config_descriptor);
        for(size_t i = 0; i < channels.size(); i++) {
            // The links are numbered by the channel's place in the list: usb0, usb1 and so on.
            // They are made before serving_ is set, so a caller woken from wait_serving() finds
            // them in place.
            channels[i].pty = std::make_unique<Pty>(link_dir_ + "/usb" + std::to_string(i));
        }
        {
            std::lock_guard lock(mutex_);
            enumeration_.configured = true;
            enumeration_.channels = channels.size();
            enumeration_.number = ++enumerations_;
            serving_ = true;
            state_cv_.notify_all();
        }
        serve(channels);
    } else {
        // After the last failed attempt nothing more is tried until the device attaches again or
        // the cable is replugged.
        if(!silent) trace("enumeration failed");
        while(alive()) device_.wait_change(device_.changes(), kPollMs);
    }
    // The cable was out (or still is) while the device pulls D+ up: its bus went idle.
    bool unplugged;
    {
        std::lock_guard lock(mutex_);
        unplugged = !plugged_ || unplugs_ != session_unplugs_;
    }
    if(unplugged) device_.bus_suspend();
    trace("detach");
    std::lock_guard lock(mutex_);
    serving_ = false;
    // Only the flag is cleared; the descriptors and strings of the last enumeration stay readable
    // through enumeration().
    enumeration_.configured = false;
    state_cv_.notify_all();
}

bool UsbHost::enumerate() {
    // Assumed until the device tells its real size. With a real size of 8 the first packet is
    // shorter than 64 and ends the read after 8 bytes, which is just enough to reach the size in
    // byte 7.
    ep0_size_ = 64;
    Enumeration found;
    // Like common hosts: read the start of the device descriptor for the packet size, reset again,
    // then address the device.
    std::vector<uint8_t> head;
    if(control_in(kStdIn, kGetDescriptor, 0x0100, 0, 64, head) != Transfer::Ok || head.size() < 8) return false;
    ep0_size_ = head[7];
    if(ep0_size_ != 8 && ep0_size_ != 16 && ep0_size_ != 32 && ep0_size_ != 64) return false;
    if(!reset_bus()) return false;

    const uint8_t address = next_address_;
    // Device addresses run from 1 to 127, and 0 is kept for a device without one, so 127 is
    // followed by 1.
    next_address_ = next_address_ == 127 ? 1 : next_address_ + 1;
    if(control_out(kStdOut, kSetAddress, address, 0, {}) != Transfer::Ok) return false;
    // The device takes the address once it has seen the status stage complete.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransactionTimeoutMs);
    for(uint64_t seen = device_.changes(); device_.address() != address; seen = device_.changes()) {
        if(!alive() || Clock::now() >= deadline) {
            trace("address not taken");
            return false;
        }
        device_.wait_change(seen, kPollMs);
    }
    // Set only now because the whole SET_ADDRESS transfer, its status stage included, still runs
    // at address 0.
    address_ = address;

    if(control_in(kStdIn, kGetDescriptor, 0x0100, 0, 18, found.device_descriptor) != Transfer::Ok ||
        found.device_descriptor.size() != 18) {
        return false;
    }
    std::vector<uint8_t> config_head;
    if(control_in(kStdIn, kGetDescriptor, 0x0200, 0, 9, config_head) != Transfer::Ok || config_head.size() != 9 ||
        config_head[1] != kDtypeConfiguration) {
        return false;
    }
    // The nine-byte head is read for this total, low byte first: 0x43 0x00 means 67 bytes. The
    // second read must return exactly that many.
    const uint16_t total = uint16_t(config_head[2] | config_head[3] << 8);
    if(control_in(kStdIn, kGetDescriptor, 0x0200, 0, total, found.config_descriptor) != Transfer::Ok ||
        found.config_descriptor.size() != total) {
        return false;
    }

    std::vector<uint8_t> languages;
    // Strings are optional: a failed read leaves its entry out and enumeration goes on. The
    // language list only shows that the device has strings; they are asked for in kLanguage
    // whatever it contains. An index of 0 means the device has no such string.
    if(control_in(kStdIn, kGetDescriptor, 0x0300, 0, 255, languages) == Transfer::Ok) {
        for(const uint8_t index : {found.device_descriptor[14], found.device_descriptor[15], found.device_descriptor[16]}) {
            std::vector<uint8_t> text;
            if(index && control_in(kStdIn, kGetDescriptor, uint16_t(0x0300 | index), kLanguage, 255, text) == Transfer::Ok) {
                found.strings[index] = string_text(text);
            }
        }
    }

    if(control_out(kStdOut, kSetConfiguration, found.config_descriptor[5], 0, {}) != Transfer::Ok) return false;
    std::lock_guard lock(mutex_);
    // The last number is carried over here; session() raises it once the terminals exist.
    found.number = enumeration_.number;
    enumeration_ = found;
    return true;
}

// Serial channels: each ACM communication interface, its data interface (from the union functional
// descriptor) and that interface's bulk endpoints.
std::vector<UsbHost::Channel> UsbHost::find_channels(const std::vector<uint8_t>& config) const {
    std::vector<Channel> channels;
    // Class and endpoint descriptors belong to the interface descriptor before them, so the walk
    // remembers the last interface it passed.
    uint8_t interface = 0;
    uint8_t interface_class = 0;
    for(size_t offset = 0; offset + 2 <= config.size();) {
        const uint8_t length = config[offset];
        // A length of 0 would keep the walk in place for ever, and one past the end would read
        // outside the buffer. The channels found up to there are kept.
        if(length < 2 || offset + length > config.size()) break;
        const uint8_t* d = &config[offset];
        const uint8_t type = d[1];
        if(type == kDtypeInterface && length >= 9) {
            interface = d[2];
            interface_class = d[5];
            if(d[5] == kClassComm && d[6] == kSubclassAcm) {
                Channel channel;
                channel.comm_interface = interface;
                channels.push_back(std::move(channel));
            }
        } else if(type == kDtypeCsInterface && length >= 5 && d[2] == kCdcUnion) {
            // Byte 3 names the controlling interface and byte 4 its data interface. The link must
            // be known before the data interface's endpoints come by, as they are matched only
            // once.
            for(Channel& channel : channels) {
                if(channel.comm_interface == d[3]) channel.data_interface = d[4];
            }
        } else if(type == kDtypeEndpoint && length >= 7 && interface_class == kClassData && (d[3] & 0x03) == kEpBulk) {
            for(Channel& channel : channels) {
                if(channel.data_interface != interface) continue;
                // The top bit of the address is the direction: 0x81 is an IN endpoint, 0x01 an OUT
                // endpoint.
                if(d[2] & 0x80) {
                    channel.ep_in = d[2];
                } else {
                    channel.ep_out = d[2];
                    channel.out_size = uint16_t(d[4] | d[5] << 8);
                }
            }
        }
        offset += length;
    }
    // A channel lacking either bulk endpoint gets no terminal, and those after it move up: if the
    // first of two is dropped, the second becomes usb0.
    std::erase_if(channels, [](const Channel& channel) { return !channel.ep_in || !channel.ep_out || !channel.out_size; });
    return channels;
}

void UsbHost::serve(std::vector<Channel>& channels) {
    std::vector<pollfd> fds;
    while(alive()) {
        bool progress = false;
        for(size_t i = 0; i < channels.size(); i++) {
            if(!serve_channel(i, channels[i], progress)) return;
        }
        // The host sleeps only after a pass in which no channel moved anything.
        if(progress) continue;
        const auto now = Clock::now();
        bool watched = true;
        fds.assign(1, {device_.change_fd(), POLLIN, 0});
        for(Channel& channel : channels) {
            // Refreshed as long as DTR is on, so kSessionPace counts from the moment the terminal
            // closed.
            if(channel.dtr) channel.last_session = now;
            if(channel.dtr || now - channel.last_session < kSessionPace) {
                // One channel with a recent session sets the short pace for all of them.
                watched = false;
            } else if(channel.pty->watch_fd() >= 0) {
                fds.push_back({channel.pty->watch_fd(), POLLIN, 0});
            }
            if(!channel.dtr || !channel.pty->ok()) continue;
            short events = 0;
            // A terminal that can take data would end poll() at once, so it is asked about only
            // while a packet waits to be written.
            if(!channel.pending.empty()) events |= POLLOUT;
            // Input is watched only when the device has room. Otherwise unread bytes would end
            // every poll() at once; left in the terminal, they hold its writer back.
            if(device_.out_ready(channel.ep_out)) events |= POLLIN;
            fds.push_back({channel.pty->fd(), events, 0});
        }
        poll(fds.data(), fds.size(), watched ? kIdlePollMs : kPollMs);
        // Drained before the next pass looks at the device, so a change during that pass leaves
        // the descriptor readable for the next poll().
        device_.drain_change_fd();
    }
}

// One pass over a channel: DTR and line coding from the terminal, IN packets to the terminal, one
// OUT packet from it. False when the device stopped answering.
bool UsbHost::serve_channel(size_t index, Channel& channel, bool& progress) {
    const std::string name = std::to_string(index);
    const bool open = channel.pty->ok() && channel.pty->client_open();
    // A terminal closed and opened again between two passes ends its session all the same.
    if(channel.pty->take_client_closed() && open && channel.dtr) {
        // Only the drop is sent here. As the terminal is open and dtr is now off, the steps below
        // send the line coding again and raise DTR for the new session.
        if(!set_line_state(channel, 0)) return false;
        channel.dtr = false;
        channel.pending.clear();
        trace("dtr " + name + " off");
        progress = true;
    }
    if(open) {
        const PtyLineCoding coding = channel.pty->line_coding();
        // Sent before DTR goes on, so the device knows the rate when the session opens, and again
        // whenever the terminal changes it.
        if(!channel.dtr || coding != channel.coding) {
            if(!set_line_coding(channel, coding)) return false;
            channel.coding = coding;
        }
    }
    if(open != channel.dtr) {
        if(!set_line_state(channel, open ? kLineDtrRts : 0)) return false;
        channel.dtr = open;
        // What is left of a packet belongs to the session that ended or to none, so the next
        // terminal never sees it.
        channel.pending.clear();
        trace("dtr " + name + (open ? " on" : " off"));
        progress = true;
    }

    // Polling IN only while the last packet is out keeps the device's own back-pressure: a terminal
    // that stops reading leaves the packet with the device. Without a terminal the data is dropped.
    while(channel.pending.empty()) {
        std::vector<uint8_t> packet;
        // Any answer but ACK just ends the reading for this pass; it does not end the session.
        if(device_.in(address_, channel.ep_in, packet) != UsbHandshake::Ack) break;
        trace("in " + hex(channel.ep_in, 2) + " " + std::to_string(packet.size()));
        progress = true;
        // An empty packet carries nothing to write, so the loop goes on to the next one. With DTR
        // off no packet is ever kept, and the loop runs until the device has no more.
        if(channel.dtr && !packet.empty()) {
            channel.pending = std::move(packet);
            channel.written = 0;
        }
    }
    if(!channel.pending.empty()) {
        // The terminal may take a part: if 40 of 64 bytes go out, the next pass writes the other
        // 24 from offset 40. A failed write leaves the packet for a later pass.
        const ssize_t size = write(channel.pty->fd(), channel.pending.data() + channel.written,
            channel.pending.size() - channel.written);
        if(size > 0) {
            channel.written += size_t(size);
            if(channel.written == channel.pending.size()) channel.pending.clear();
            progress = true;
        }
    }

    // Checked before the read, because bytes taken from the terminal cannot be put back.
    if(channel.dtr && device_.out_ready(channel.ep_out)) {
        uint8_t buffer[64];
        // One read makes one packet, so it is limited by the endpoint's packet size as well as the
        // buffer: 32 for a size of 32, 64 for a size of 512.
        const ssize_t size = read(channel.pty->fd(), buffer, std::min<size_t>(sizeof(buffer), channel.out_size));
        if(size > 0) {
            // Sent once, without the retries of wait_out(): any answer but ACK, a NAK included,
            // ends the session.
            if(device_.out(address_, channel.ep_out, buffer, size_t(size)) != UsbHandshake::Ack) return false;
            trace("out " + hex(channel.ep_out, 2) + " " + std::to_string(size));
            progress = true;
        }
    }
    return true;
}

// Repeats the IN while the device answers NAK and returns ACK or STALL as they come. Running out
// of time or losing the attachment is reported as NoResponse, so callers never see a NAK.
UsbHandshake UsbHost::wait_in(uint8_t endpoint, std::vector<uint8_t>& data) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransactionTimeoutMs);
    for(;;) {
        const uint64_t seen = device_.changes();
        const UsbHandshake result = device_.in(address_, endpoint, data);
        if(result != UsbHandshake::Nak) return result;
        if(!alive() || Clock::now() >= deadline) return UsbHandshake::NoResponse;
        device_.wait_change(seen, kPollMs);
    }
}

// The counterpart of wait_in(): the same packet is offered whole each time until the device
// answers something other than NAK.
UsbHandshake UsbHost::wait_out(uint8_t endpoint, const uint8_t* data, size_t size) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransactionTimeoutMs);
    for(;;) {
        const uint64_t seen = device_.changes();
        const UsbHandshake result = device_.out(address_, endpoint, data, size);
        if(result != UsbHandshake::Nak) return result;
        if(!alive() || Clock::now() >= deadline) return UsbHandshake::NoResponse;
        device_.wait_change(seen, kPollMs);
    }
}

// Bus frames leave the device time to take the last status packet before the next SETUP; here the
// host waits for it, briefly.
void UsbHost::wait_control_idle() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kControlGapMs);
    for(uint64_t seen = device_.changes(); !device_.out_ready(0x00); seen = device_.changes()) {
        // Giving up is not an error; the caller sends its SETUP all the same.
        if(!alive() || Clock::now() >= deadline) return;
        device_.wait_change(seen, kPollMs);
    }
}

UsbHost::Transfer UsbHost::control_in(
    uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>& data) {
    // The 16-bit fields go low byte first: value 0x0100 becomes 0x00 0x01.
    const uint8_t setup[8] = {type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
        uint8_t(length), uint8_t(length >> 8)};
    const std::string what = "control " + hex(request, 2) + " " + hex(value, 4) + " " + std::to_string(length);
    data.clear();
    wait_control_idle();
    if(device_.setup(address_, setup) != UsbHandshake::Ack) {
        trace(what + ": no response");
        return Transfer::Failed;
    }
    for(;;) {
        std::vector<uint8_t> packet;
        const UsbHandshake result = wait_in(0x80, packet);
        if(result == UsbHandshake::Stall) {
            trace(what + ": stall");
            return Transfer::Stall;
        }
        if(result != UsbHandshake::Ack) {
            trace(what + ": no response");
            return Transfer::Failed;
        }
        data.insert(data.end(), packet.begin(), packet.end());
        // A packet shorter than the endpoint's size, an empty one included, ends the data stage,
        // as does reaching the length asked for. With a size of 64, a request for 67 bytes ends
        // after 64 and 3.
        if(packet.size() < ep0_size_ || data.size() >= length) break;
    }
    // The status stage runs against the data direction: an empty OUT packet confirms the data
    // read.
    if(wait_out(0x00, nullptr, 0) != UsbHandshake::Ack) {
        trace(what + ": no status");
        return Transfer::Failed;
    }
    trace(what + ": " + std::to_string(data.size()));
    return Transfer::Ok;
}

UsbHost::Transfer UsbHost::control_out(
    uint8_t type, uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& data) {
    const uint16_t length = uint16_t(data.size());
    const uint8_t setup[8] = {type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
        uint8_t(length), uint8_t(length >> 8)};
    const std::string what = "control " + hex(request, 2) + " " + hex(value, 4) + " " + std::to_string(length);
    wait_control_idle();
    if(device_.setup(address_, setup) != UsbHandshake::Ack) {
        trace(what + ": no response");
        return Transfer::Failed;
    }
    // Without data the loop does not run and the status stage follows the SETUP directly.
    for(size_t offset = 0; offset < data.size(); offset += ep0_size_) {
        const size_t size = std::min<size_t>(ep0_size_, data.size() - offset);
        const UsbHandshake result = wait_out(0x00, data.data() + offset, size);
        if(result != UsbHandshake::Ack) {
            trace(what + (result == UsbHandshake::Stall ? ": stall" : ": no response"));
            return result == UsbHandshake::Stall ? Transfer::Stall : Transfer::Failed;
        }
    }
    std::vector<uint8_t> status;
    const UsbHandshake result = wait_in(0x80, status);
    // The status of an OUT transfer is an empty IN packet, so one that carries data counts as a
    // failure.
    if(result != UsbHandshake::Ack || !status.empty()) {
        trace(what + (result == UsbHandshake::Stall ? ": stall" : ": no status"));
        return result == UsbHandshake::Stall ? Transfer::Stall : Transfer::Failed;
    }
    trace(what + ": ok");
    return Transfer::Ok;
}

bool UsbHost::set_line_coding(const Channel& channel, const PtyLineCoding& coding) {
    // Seven bytes, the rate first and lowest byte first: 115200 is 0x0001C200 and goes out as 00
    // C2 01 00.
    const std::vector<uint8_t> data = {uint8_t(coding.rate), uint8_t(coding.rate >> 8), uint8_t(coding.rate >> 16),
        uint8_t(coding.rate >> 24), coding.stop_bits, coding.parity, coding.data_bits};
    return control_out(kClassInterfaceOut, kSetLineCoding, 0, channel.comm_interface, data) == Transfer::Ok;
}

bool UsbHost::set_line_state(const Channel& channel, uint8_t state) {
    // The line state travels in the value field, so the request has no data stage.
    return control_out(kClassInterfaceOut, kSetControlLineState, state, channel.comm_interface, {}) == Transfer::Ok;
}

} // namespace sim
