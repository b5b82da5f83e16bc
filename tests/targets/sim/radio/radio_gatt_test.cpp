// The model's GATT server: handle layout, discovery, the security the link needs, writes reported to
// the firmware, and indications (one outstanding, MTU-sized, only when subscribed).
#include <gtest/gtest.h>

#include <vector>

#include "targets/sim/radio/radio_gatt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the GATT database directly with raw ATT packets, without booting the firmware. Packets
// and events the database emits arrive through callbacks into `sent` and `events`, while `link`
// carries the authentication and MTU state that receive() consults or updates. Each test gets a
// fresh fixture holding one service with a secured and an open characteristic.
struct Server : testing::Test {
    sim::GattDatabase db;
    std::vector<Bytes> sent;
    std::vector<chip::RadioEvent> events;
    sim::AttLink link;
    uint16_t service = 0, secured = 0, open = 0;

    void SetUp() override {
        db.send_pdu = [this](const Bytes& pdu) { sent.push_back(pdu); };
        db.on_event = [this](const chip::RadioEvent& event) { events.push_back(event); };
        ASSERT_EQ(db.add_service(sim::Uuid::of16(0x180F), 8, &service), 0);
        ASSERT_EQ(db.add_char(service, sim::Uuid::of16(0x2A19), 300,
                      chip::RadioCharRead | chip::RadioCharWrite | chip::RadioCharIndicate,
                      chip::RadioPermAuthenticatedRead | chip::RadioPermAuthenticatedWrite, chip::RadioCharEventWrite,
                      true, &secured),
            0);
        ASSERT_EQ(db.add_char(service, sim::Uuid::of16(0x2A1A), 1, chip::RadioCharRead, 0, 0, false, &open), 0);
    }

    Bytes ask(const Bytes& pdu) {
        // Clearing first means an empty result shows that this request got no answer; events are
        // left to accumulate.
        sent.clear();
        db.receive(pdu, link);
        return sent.empty() ? Bytes{} : sent.back();
    }
};

TEST_F(Server, HandlesFollowTheServiceInAddOrder) {
    EXPECT_EQ(service, 1);
    EXPECT_EQ(secured, 2); // declaration 2, value 3, client configuration 4
    EXPECT_EQ(open, 5); // declaration 5, value 6
    // ATT sends 16-bit values low byte first: the reply's 6-byte entry is handles 1 to 8, then
    // 0x180F.
    EXPECT_EQ(ask({0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}), (Bytes{0x11, 6, 1, 0, 8, 0, 0x0F, 0x18}));
    // Each 7-byte entry holds declaration handle, properties, value handle and UUID. Properties
    // 0x2A are read 0x02, write 0x08 and indicate 0x20 combined.
    EXPECT_EQ(ask({0x08, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28}),
        (Bytes{0x09, 7, 2, 0, 0x2A, 3, 0, 0x19, 0x2A, 5, 0, 0x02, 6, 0, 0x1A, 0x2A}));
    // A service that cannot hold another characteristic refuses it.
    uint16_t more = 0;
    // Handles 7 and 8 are all that remain of the service's eight, but a notifying characteristic
    // needs three: declaration, value and client configuration.
    EXPECT_NE(db.add_char(service, sim::Uuid::of16(0x2A1B), 1, chip::RadioCharRead | chip::RadioCharNotify, 0, 0,
                  false, &more),
        0);
}

TEST_F(Server, SecuredAttributesNeedAnAuthenticatedLink) {
    struct Case {
        Bytes request;
        Bytes unauthenticated;
    };
    // An error reply is 0x01, the request's opcode, the handle and a reason: 0x05 insufficient
    // authentication, 0x03 write not permitted, 0x01 invalid handle. The client configuration at
    // handle 4 is guarded like the value it belongs to.
    const Case cases[] = {
        {{0x0A, 3, 0}, {0x01, 0x0A, 3, 0, 0x05}},
        {{0x12, 3, 0, 7}, {0x01, 0x12, 3, 0, 0x05}},
        {{0x12, 4, 0, 2, 0}, {0x01, 0x12, 4, 0, 0x05}},
        {{0x0A, 6, 0}, {0x0B, 0}},
        {{0x12, 6, 0, 1}, {0x01, 0x12, 6, 0, 0x03}},
        {{0x0A, 9, 0}, {0x01, 0x0A, 9, 0, 0x01}},
    };
    for(const Case& c : cases) EXPECT_EQ(ask(c.request), c.unauthenticated);
    EXPECT_TRUE(events.empty());
    // Unanswered commands raise nothing either.
    EXPECT_EQ(ask({0x52, 3, 0, 7}), Bytes{});
    EXPECT_TRUE(events.empty());

    link.authenticated = true;
    EXPECT_EQ(ask({0x12, 3, 0, 7, 8}), Bytes{0x13});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, chip::RadioEventCode::AttributeModified);
    EXPECT_EQ(events[0].attr_handle, 3);
    EXPECT_EQ(Bytes(events[0].data, events[0].data + events[0].data_len), (Bytes{7, 8}));
    // The read returns the two bytes written, not the 300 the characteristic has room for.
    EXPECT_EQ(ask({0x0A, 3, 0}), (Bytes{0x0B, 7, 8}));
}

TEST_F(Server, IndicationsGoOutOnlyWhenSubscribedOneAtATime) {
    link.authenticated = true;
    link.mtu = 23;
    // Longer than one packet can carry at MTU 23, so the truncation to 20 bytes shows.
    const Bytes value(40, 0xAB);
    // Not subscribed: refused, so that nobody waits for a confirmation that never comes.
    EXPECT_NE(db.update(secured, chip::RadioUpdate::Indicate, 40, 0, 40, value.data(), true, link), 0);
    EXPECT_TRUE(sent.empty());
    // Writing 2 to the client configuration subscribes to indications; the write response is then
    // cleared so that only the indication is counted.
    ask({0x12, 4, 0, 2, 0});
    sent.clear();
    ASSERT_EQ(db.update(secured, chip::RadioUpdate::Indicate, 40, 0, 40, value.data(), true, link), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 3u + 20u); // MTU - 3 bytes of the value
    EXPECT_EQ(sent[0][0], 0x1D);
    // The first indication stays outstanding until the client's confirmation, 0x1E, arrives; only
    // then is another accepted.
    EXPECT_EQ(db.update(secured, chip::RadioUpdate::Indicate, 40, 0, 40, value.data(), true, link),
        chip::RadioStatusBusy);
    events.clear();
    ask({0x1E});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, chip::RadioEventCode::ServerConfirmation);
    // Leaves an indication unconfirmed on purpose, so link_lost() has one to forget.
    EXPECT_EQ(db.update(secured, chip::RadioUpdate::Indicate, 40, 0, 40, value.data(), true, link), 0);
    // The link going down forgets the subscription and the indication in flight.
    db.link_lost();
    EXPECT_EQ(db.indication_since(), 0u);
    EXPECT_NE(db.update(secured, chip::RadioUpdate::Indicate, 40, 0, 40, value.data(), true, link), 0);
}

TEST_F(Server, MtuIsTheSmallerOfBothSides) {
    // The client offers 0xF7 = 247 and the server answers with its own 0x019E = 414, not the
    // agreed value.
    EXPECT_EQ(ask({0x02, 0xF7, 0x00}), (Bytes{0x03, 0x9E, 0x01}));
    EXPECT_EQ(link.mtu, 247);
    // An offer of 0x1000 = 4096 is capped at the server's 414.
    ask({0x02, 0x00, 0x10});
    EXPECT_EQ(link.mtu, 414);
}

} // namespace
