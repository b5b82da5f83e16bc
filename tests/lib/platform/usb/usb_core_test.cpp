// Device core over a fake controller, driven the way a host drives a device: control transfers in
// their three stages, addressing, configuration, stalls and endpoint events.
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "lib/platform/usb/usb_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Controller registers as the core sees them: one pending packet per endpoint and direction.
struct FakeController {
    std::deque<UsbCoreDriverEvent> events;
    std::map<uint8_t, Bytes> out; // by endpoint number; endpoint 0 also holds SETUP packets
    std::map<uint8_t, Bytes> in; // armed IN packets by endpoint address
    // Holds endpoint addresses, so the two directions of endpoint 0 stall separately as 0x00 and
    // 0x80.
    std::set<uint8_t> stalled;
    // Maximum packet size by endpoint address. An address missing here is not configured, and
    // ep_write refuses it.
    std::map<uint8_t, uint16_t> configured;
    uint8_t address = 0;
    bool connected = false;

    static FakeController& of(void* context) {
        return *static_cast<FakeController*>(context);
    }
};

// The driver table holds plain function pointers, so these lambdas capture nothing and reach the
// controller through the context given to usb_core_alloc().
const UsbCoreDriver kDriver = {
    .enable = [](void* context, bool enabled) {
        // Switching off forgets the endpoints, so they must be configured again before anything
        // can be written.
        if(!enabled) FakeController::of(context).configured.clear();
    },
    .connect = [](void* context, bool connected) { FakeController::of(context).connected = connected; },
    .set_address = [](void* context, uint8_t address) { FakeController::of(context).address = address; },
    .ep_configure =
        [](void* context, uint8_t ep, uint8_t type, uint16_t size) {
            FakeController::of(context).configured[ep] = size;
            return true;
        },
    .ep_deconfigure = [](void* context, uint8_t ep) { FakeController::of(context).configured.erase(ep); },
    .ep_write =
        [](void* context, uint8_t ep, const void* data, uint16_t size) -> int32_t {
            auto& c = FakeController::of(context);
            // An armed packet blocks further writes until the host side of the test removes it
            // from the map.
            if(!c.configured.count(ep) || c.in.count(ep)) return -1;
            const auto* bytes = static_cast<const uint8_t*>(data);
            // A write of size 0 still creates an entry holding an empty packet. That is how an
            // empty reply differs from no reply.
            c.in[ep] = Bytes(bytes, bytes + size);
            return size;
        },
    .ep_read =
        [](void* context, uint8_t ep, void* buffer, uint16_t size) -> int32_t {
            auto& c = FakeController::of(context);
            auto it = c.out.find(ep);
            if(it == c.out.end()) return -1;
            // A read consumes the whole packet: bytes beyond the caller's size are dropped with
            // it, and a second read returns -1.
            const size_t n = std::min<size_t>(size, it->second.size());
            std::copy_n(it->second.begin(), n, static_cast<uint8_t*>(buffer));
            c.out.erase(it);
            return int32_t(n);
        },
    .ep_set_stall =
        [](void* context, uint8_t ep, bool stalled) {
            auto& c = FakeController::of(context);
            if(stalled) {
                c.stalled.insert(ep);
            } else {
                c.stalled.erase(ep);
            }
        },
    .ep_is_stalled = [](void* context, uint8_t ep) { return FakeController::of(context).stalled.count(ep) > 0; },
    .take_event =
        [](void* context, UsbCoreDriverEvent* event) {
            auto& c = FakeController::of(context);
            // Returning false tells the core that no event is left.
            if(c.events.empty()) return false;
            *event = c.events.front();
            c.events.pop_front();
            return true;
        },
};

constexpr uint8_t kEp0Size = 8;
// Room for two packets of endpoint 0. It is kept small so that a data stage of 17 bytes is already
// too large.
constexpr size_t kControlBuffer = 16;

const uint8_t kDeviceDescriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, kEp0Size, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 0, 0, 1};

// The length of 32 is a multiple of the 8-byte packet size, which makes the empty closing packet
// necessary when the host asks for more. Bytes 2 and 3 repeat that length, low byte first, and
// must agree with the vector.
Bytes config_descriptor() {
    Bytes bytes(32, 0xA5);
    bytes[0] = 9;
    bytes[1] = USB_DTYPE_CONFIGURATION;
    bytes[2] = 32;
    bytes[3] = 0;
    return bytes;
}

// What the host saw of one transfer. The sizes of the IN packets are kept apart from the data
// because an empty packet leaves no trace in the bytes. After a stall both are empty.
struct Transfer {
    bool stalled = false;
    Bytes data;
    std::vector<size_t> packets;
};

class UsbCoreTest : public ::testing::Test {
protected:
    // The handlers are in place before the first event. The closing bus reset brings endpoint 0
    // into use, so each test starts with a device at address 0 that can answer a SETUP.
    void SetUp() override {
        core_ = usb_core_alloc(&kDriver, &chip_, kEp0Size, kControlBuffer);
        usb_core_set_descriptor_handler(core_, descriptor, this);
        usb_core_set_config_handler(core_, config, this);
        usb_core_enable(core_, true);
        usb_core_connect(core_, true);
        raise({UsbCoreDriverEventReset, 0});
    }

    void TearDown() override {
        usb_core_free(core_);
    }

    // The high byte of value is the descriptor type and the low byte its index. Both replies point
    // at storage that outlives the transfer, since a reply may go out over several packets.
    // Returning false makes the core stall the request.
    static bool descriptor(UsbCore*, uint16_t value, uint16_t, const void** data, uint16_t* length, void* context) {
        auto* self = static_cast<UsbCoreTest*>(context);
        if(value == 0x0100) {
            *data = kDeviceDescriptor;
            *length = sizeof(kDeviceDescriptor);
            return true;
        }
        if(value == 0x0200) {
            *data = self->config_.data();
            *length = uint16_t(self->config_.size());
            return true;
        }
        return false;
    }

    static bool config(UsbCore*, uint8_t configuration, void* context) {
        auto* self = static_cast<UsbCoreTest*>(context);
        self->configurations_.push_back(configuration);
        // Accepts configuration 1 and the unconfigured state 0. Each call is recorded, including
        // those it refuses.
        return configuration <= 1;
    }

    // The core handles the event before this returns, on the same thread, so its reaction can be
    // read from chip_ right away. A packet belonging to the event must be put into chip_.out
    // first.
    void raise(UsbCoreDriverEvent event) {
        chip_.events.push_back(event);
        usb_core_poll(core_);
    }

    // One control transfer as a host runs it: SETUP, the data stage in ep0-sized packets, the status.
    Transfer control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length, Bytes out = {}) {
        Transfer transfer;
        const UsbSetupPacket setup{type, request, value, index, length};
        // The structure is sent as it lies in memory, so its layout and byte order must match the
        // 8 bytes on the wire.
        const auto* raw = reinterpret_cast<const uint8_t*>(&setup);
        chip_.out[0] = Bytes(raw, raw + sizeof(setup));
        chip_.in.erase(0x80); // as on the chip, a SETUP discards what endpoint 0 still offered
        raise({UsbCoreDriverEventSetup, 0});
        if(type & USB_REQ_DIRECTION_IN) {
            for(;;) {
                // The stall is checked first, because a stalled endpoint has no packet to offer
                // and would otherwise count as a missing answer.
                if(chip_.stalled.count(0x80)) return {true, {}, {}};
                auto it = chip_.in.find(0x80);
                if(it == chip_.in.end()) {
                    ADD_FAILURE() << "device did not answer the data stage";
                    return transfer;
                }
                const Bytes packet = it->second;
                // The packet is removed before the core hears of its completion. Were it still
                // there, the core's write of the next packet would fail.
                chip_.in.erase(it);
                transfer.packets.push_back(packet.size());
                transfer.data.insert(transfer.data.end(), packet.begin(), packet.end());
                raise({UsbCoreDriverEventInDone, 0x80});
                // A short packet or the full requested length ends the data stage. With 32 bytes
                // available, a request for 32 stops after four full packets, while a request for
                // 255 goes on to collect the empty one.
                if(packet.size() < kEp0Size || transfer.data.size() == length) break;
            }
            // The host confirms an IN transfer with an empty OUT packet.
            chip_.out[0] = {};
            raise({UsbCoreDriverEventOut, 0});
            return transfer;
        }
        for(size_t offset = 0; offset < out.size(); offset += kEp0Size) {
            // The device may stall partway through the data stage, so this is checked before each
            // packet. Without data the loop is skipped and the status stage follows the SETUP
            // directly.
            if(chip_.stalled.count(0x00)) return {true, {}, {}};
            const size_t end = std::min(out.size(), offset + kEp0Size);
            chip_.out[0] = Bytes(out.begin() + long(offset), out.begin() + long(end));
            raise({UsbCoreDriverEventOut, 0});
        }
        if(chip_.stalled.count(0x80)) return {true, {}, {}};
        auto it = chip_.in.find(0x80);
        // The device confirms with an empty IN packet. A missing packet and one carrying data are
        // both failures.
        if(it == chip_.in.end() || !it->second.empty()) {
            ADD_FAILURE() << "device did not send the status stage";
            return transfer;
        }
        chip_.in.erase(it);
        // The core learns only here that the status stage is over, which is when a new address
        // takes effect.
        raise({UsbCoreDriverEventInDone, 0x80});
        return transfer;
    }

    FakeController chip_;
    UsbCore* core_ = nullptr;
    Bytes config_ = config_descriptor();
    std::vector<uint8_t> configurations_;
};

constexpr uint8_t kStdIn = USB_REQ_DIRECTION_IN | USB_REQ_TYPE_STANDARD | USB_REQ_RECIPIENT_DEVICE;
constexpr uint8_t kStdOut = USB_REQ_TYPE_STANDARD | USB_REQ_RECIPIENT_DEVICE;
constexpr uint8_t kClassOut = USB_REQ_TYPE_CLASS | USB_REQ_RECIPIENT_INTERFACE;
constexpr uint8_t kClassIn = USB_REQ_DIRECTION_IN | USB_REQ_TYPE_CLASS | USB_REQ_RECIPIENT_INTERFACE;

TEST_F(UsbCoreTest, DescriptorRepliesArePacketisedAndEndWithAShortOrEmptyPacket) {
    struct Case {
        uint16_t value;
        uint16_t length;
        std::vector<size_t> packets;
    };
    // A reply is the shorter of the descriptor and the requested length, cut into packets of 8. An
    // empty packet follows only if the reply is shorter than requested and a multiple of 8.
    const Case cases[] = {
        {0x0100, 64, {8, 8, 2}}, // a host asking for more gets the 18 bytes
        {0x0100, 8, {8}}, // the first 8 bytes only
        {0x0200, 255, {8, 8, 8, 8, 0}}, // 32 bytes shorter than asked: an empty packet ends the reply
        {0x0200, 32, {8, 8, 8, 8}}, // exactly as asked: no empty packet
        {0x0200, 9, {8, 1}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " length " << c.length);
        const Transfer transfer = control(kStdIn, USB_REQ_GET_DESCRIPTOR, c.value, 0, c.length);
        EXPECT_FALSE(transfer.stalled);
        EXPECT_EQ(transfer.packets, c.packets);
        const Bytes expected = c.value == 0x0100 ? Bytes(kDeviceDescriptor, kDeviceDescriptor + 18) : config_;
        EXPECT_EQ(transfer.data, Bytes(expected.begin(), expected.begin() + std::min<size_t>(expected.size(), c.length)));
    }
}

TEST_F(UsbCoreTest, HostEndingTheDataStageEarlyCompletesTheTransfer) {
    const UsbSetupPacket setup{kStdIn, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 64};
    const auto* raw = reinterpret_cast<const uint8_t*>(&setup);
    // The steps are played by hand because control() would fetch the data stage to its end.
    chip_.out[0] = Bytes(raw, raw + sizeof(setup));
    raise({UsbCoreDriverEventSetup, 0});
    ASSERT_EQ(chip_.in[0x80].size(), kEp0Size);
    chip_.in.erase(0x80);
    raise({UsbCoreDriverEventInDone, 0x80});
    chip_.out[0] = {}; // status stage after the first packet, as hosts do to learn the packet size
    raise({UsbCoreDriverEventOut, 0});
    EXPECT_FALSE(chip_.stalled.count(0x80));
    // The rest of the abandoned reply must not leak into this transfer, which has to deliver all
    // 18 bytes.
    EXPECT_EQ(control(kStdIn, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18).data.size(), 18u);
}

TEST_F(UsbCoreTest, UnansweredAndMalformedRequestsStallAndTheNextSetupRecovers) {
    struct Case {
        const char* what;
        uint8_t type;
        uint8_t request;
        uint16_t value;
        uint16_t length;
        Bytes out;
    };
    const Case cases[] = {
        {"unknown string", kStdIn, USB_REQ_GET_DESCRIPTOR, 0x0305, 255, {}},
        {"class request nobody handles", kClassIn, 0x21, 0, 7, {}},
        {"address above 127", kStdOut, USB_REQ_SET_ADDRESS, 200, 0, {}},
        {"configuration the device lacks", kStdOut, USB_REQ_SET_CONFIGURATION, 2, 0, {}},
        {"data stage larger than the control buffer", kClassOut, 0x20, 0, kControlBuffer + 1, Bytes(kControlBuffer + 1)},
        {"interface request before configuration", USB_REQ_DIRECTION_IN | USB_REQ_RECIPIENT_INTERFACE,
            USB_REQ_GET_STATUS, 0, 2, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(control(c.type, c.request, c.value, 0, c.length, c.out).stalled);
        // The fake controller never lifts a stall by itself, so this succeeds only if the core
        // clears it on the next SETUP.
        const Transfer after = control(kStdIn, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18);
        EXPECT_FALSE(after.stalled);
        EXPECT_EQ(after.data.size(), 18u);
    }
    // The refused configuration 2 must leave no trace.
    EXPECT_EQ(usb_core_get_configuration(core_), 0);
}

TEST_F(UsbCoreTest, ShortSetupPacketAndEarlyEndOfDataStageStall) {
    // A SETUP packet has 8 bytes and this one has 5, so it cannot be interpreted.
    chip_.out[0] = {0x21, 0x20, 0, 0, 0};
    raise({UsbCoreDriverEventSetup, 0});
    EXPECT_TRUE(chip_.stalled.count(0x80));

    // The 12 announced bytes fit the 16-byte control buffer, so the request is accepted at first.
    // This SETUP also clears the stall left by the one above.
    const UsbSetupPacket setup{kClassOut, 0x20, 0, 0, 12};
    const auto* raw = reinterpret_cast<const uint8_t*>(&setup);
    chip_.out[0] = Bytes(raw, raw + sizeof(setup));
    raise({UsbCoreDriverEventSetup, 0});
    EXPECT_FALSE(chip_.stalled.count(0x80));
    // A packet below 8 bytes ends the data stage, here with 9 bytes missing.
    chip_.out[0] = Bytes(3); // 3 of 12 bytes in a short packet
    raise({UsbCoreDriverEventOut, 0});
    EXPECT_TRUE(chip_.stalled.count(0x80));
}

TEST_F(UsbCoreTest, AddressAppliesOnlyAfterTheStatusStage) {
    const UsbSetupPacket setup{kStdOut, USB_REQ_SET_ADDRESS, 23, 0, 0};
    // Played by hand to look at the controller between the arming of the status packet and its
    // completion.
    const auto* raw = reinterpret_cast<const uint8_t*>(&setup);
    chip_.out[0] = Bytes(raw, raw + sizeof(setup));
    raise({UsbCoreDriverEventSetup, 0});
    ASSERT_TRUE(chip_.in.count(0x80));
    EXPECT_TRUE(chip_.in[0x80].empty());
    EXPECT_EQ(chip_.address, 0) << "the status stage must still go out at address 0";
    chip_.in.erase(0x80);
    raise({UsbCoreDriverEventInDone, 0x80});
    EXPECT_EQ(chip_.address, 23);
    EXPECT_EQ(usb_core_get_address(core_), 23);
}

TEST_F(UsbCoreTest, ConfigurationFollowsSetConfigurationAndBusReset) {
    EXPECT_FALSE(control(kStdOut, USB_REQ_SET_CONFIGURATION, 1, 0, 0).stalled);
    EXPECT_EQ(usb_core_get_configuration(core_), 1);
    EXPECT_EQ(control(kStdIn, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data, Bytes{1});
    EXPECT_FALSE(control(kStdOut, USB_REQ_SET_ADDRESS, 9, 0, 0).stalled);

    raise({UsbCoreDriverEventReset, 0});
    // The 0 comes from this reset. The reset in SetUp() left no entry, as the device had no
    // configuration to lose.
    EXPECT_EQ(configurations_, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(usb_core_get_configuration(core_), 0);
    EXPECT_EQ(chip_.address, 0);
    // A reset must leave both directions of endpoint 0 usable, or the host could not address the
    // device again.
    EXPECT_EQ(chip_.configured[0x00], kEp0Size);
    EXPECT_EQ(chip_.configured[0x80], kEp0Size);

    EXPECT_FALSE(control(kStdOut, USB_REQ_SET_CONFIGURATION, 1, 0, 0).stalled);
    usb_core_enable(core_, false);
    EXPECT_EQ(configurations_.back(), 0) << "switching the controller off drops the configuration";
}

struct ClassLog {
    std::vector<UsbSetupPacket> setups;
    Bytes data;
    // The handler hands out a pointer to these bytes, so the log has to outlive the transfer.
    Bytes reply = {1, 2, 3, 4, 5, 6, 7};
};

UsbCoreResult class_handler(UsbCore*, const UsbCoreControlRequest* request, UsbCoreControlReply* reply, void* context) {
    auto* log = static_cast<ClassLog*>(context);
    // Passing leaves the request to the core's own handling, and it is not logged.
    if((request->setup.bmRequestType & USB_REQ_TYPE_MASK) != USB_REQ_TYPE_CLASS) return UsbCoreResultPass;
    log->setups.push_back(request->setup);
    switch(request->setup.bRequest) {
    case 0x20:
        // For an OUT request the handler is called once the data stage is complete, so wLength
        // bytes can be read here.
        log->data.assign(request->data, request->data + request->setup.wLength);
        return UsbCoreResultAck;
    case 0x21:
        reply->data = log->reply.data();
        reply->length = uint16_t(log->reply.size());
        return UsbCoreResultAck;
    // The request is already logged at this point, so a passed class request still counts among
    // the setups.
    default:
        return UsbCoreResultPass;
    }
}

TEST_F(UsbCoreTest, ClassHandlerSeesRequestsWithTheirDataStageBeforeStandardHandling) {
    ClassLog log;
    usb_core_set_control_handler(core_, class_handler, &log);
    const Bytes coding = {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08};
    EXPECT_FALSE(control(kClassOut, 0x20, 0, 0, 7, coding).stalled);
    EXPECT_EQ(log.data, coding);

    const Transfer read = control(kClassIn, 0x21, 0, 0, 7);
    EXPECT_EQ(read.data, log.reply);
    EXPECT_TRUE(control(kClassOut, 0x23, 0, 0, 0).stalled) << "a passed class request has no standard meaning";
    EXPECT_EQ(control(kStdIn, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18).data.size(), 18u);
    // These are 0x20, 0x21 and 0x23. The descriptor request is of standard type and leaves no
    // entry.
    EXPECT_EQ(log.setups.size(), 3u) << "standard requests are passed on untouched";
}

TEST_F(UsbCoreTest, EndpointEventsReachTheirHandlersAndHaltIsControlledByTheHost) {
    std::vector<uint8_t> seen;
    auto handler = [](UsbCore*, uint8_t ep, void* context) { static_cast<std::vector<uint8_t>*>(context)->push_back(ep); };
    usb_core_set_endpoint_handler(core_, 0x01, handler, &seen);
    usb_core_set_endpoint_handler(core_, 0x82, handler, &seen);
    ASSERT_TRUE(usb_core_ep_configure(core_, 0x01, USB_EPTYPE_BULK, 64));
    ASSERT_TRUE(usb_core_ep_configure(core_, 0x82, USB_EPTYPE_BULK, 64));

    // OUT packets are keyed by endpoint number, which for this direction equals the address 0x01.
    chip_.out[1] = {'h', 'i'};
    raise({UsbCoreDriverEventOut, 0x01});
    uint8_t buffer[64];
    EXPECT_EQ(usb_core_ep_read(core_, 0x01, buffer, sizeof(buffer)), 2);
    // The first read consumed the packet, so nothing is left.
    EXPECT_EQ(usb_core_ep_read(core_, 0x01, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(usb_core_ep_write(core_, 0x02, "ok", 2), 2) << "the IN direction is implied by the write";
    EXPECT_EQ(usb_core_ep_write(core_, 0x82, "no", 2), -1) << "the previous packet is still pending";
    // The fake keeps the packet in its map here; the event alone has to reach the handler for
    // 0x82.
    raise({UsbCoreDriverEventInDone, 0x82});
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x01, 0x82}));

    control(kStdOut, USB_REQ_SET_CONFIGURATION, 1, 0, 0);
    constexpr uint8_t kEpOut = USB_REQ_RECIPIENT_ENDPOINT;
    constexpr uint8_t kEpIn = USB_REQ_DIRECTION_IN | USB_REQ_RECIPIENT_ENDPOINT;
    // The index field names the endpoint, so the halt applies to 0x82 and the transfer on endpoint
    // 0 itself must not stall.
    EXPECT_FALSE(control(kEpOut, USB_REQ_SET_FEATURE, USB_FEAT_ENDPOINT_HALT, 0x82, 0).stalled);
    // The status is two bytes with the halt flag in the lowest bit of the first, so a halted
    // endpoint reads 1, 0 and a cleared one 0, 0.
    EXPECT_EQ(control(kEpIn, USB_REQ_GET_STATUS, 0, 0x82, 2).data, (Bytes{1, 0}));
    EXPECT_FALSE(control(kEpOut, USB_REQ_CLEAR_FEATURE, USB_FEAT_ENDPOINT_HALT, 0x82, 0).stalled);
    EXPECT_EQ(control(kEpIn, USB_REQ_GET_STATUS, 0, 0x82, 2).data, (Bytes{0, 0}));
}

} // namespace
