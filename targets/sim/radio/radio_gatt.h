// The co-processor's GATT server: the attribute database the firmware builds with its add commands and
// the ATT protocol a central speaks to it (discovery, reads, writes, notifications, indications).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "targets/zarn_hal/chip_port_radio.h"

namespace sim {

struct Uuid {
    bool wide = false; // 128-bit
    uint8_t bytes[16] = {}; // on-air order; a 16-bit value in bytes[0..1]

    static Uuid of16(uint16_t value);
    static Uuid from(const chip::RadioUuid& uuid);
    uint16_t value16() const {
        return uint16_t(bytes[0] | bytes[1] << 8);
    }
    bool operator==(const Uuid& other) const;
};

enum class AttrKind : uint8_t { Service, CharDecl, Value, Cccd, Descriptor };

struct Attribute {
    uint16_t handle;
    AttrKind kind;
    Uuid type; // attribute type (0x2800, 0x2803, the characteristic's UUID, 0x2902, ...)
    std::vector<uint8_t> value;
    uint16_t max_length = 0;
    bool variable = true;
    uint8_t properties = 0; // of the characteristic this attribute belongs to
    uint8_t permissions = 0;
    uint8_t event_mask = 0;
    uint16_t service = 0; // handle of the service declaration
    uint16_t end = 0; // services: last handle reserved
};

// What the ATT server asks of the link: its security and what to send.
struct AttLink {
    bool authenticated = false; // encrypted, paired with MITM
    uint16_t mtu = 23;
};

class GattDatabase {
public:
    // Everything the database reports to the firmware (attribute modified, MTU exchanged) and sends to
    // the central.
    std::function<void(const chip::RadioEvent&)> on_event;
    std::function<void(const std::vector<uint8_t>& pdu)> send_pdu;

    void reset();
    uint8_t add_service(const Uuid& uuid, uint8_t max_records, uint16_t* handle);
    uint8_t add_char(uint16_t service, const Uuid& uuid, uint16_t max_length, uint8_t properties,
        uint8_t permissions, uint8_t event_mask, bool variable, uint16_t* handle);
    uint8_t add_desc(uint16_t service, uint16_t characteristic, const Uuid& uuid, const uint8_t* value,
        uint8_t length, uint16_t* handle);
    uint8_t del_char(uint16_t service, uint16_t characteristic);
    uint8_t del_service(uint16_t service);
    // `connected`: a notification or indication may go out. Indications wait for a confirmation.
    uint8_t update(uint16_t characteristic, chip::RadioUpdate update, uint16_t total_length, uint16_t offset,
        uint16_t length, const uint8_t* value, bool connected, const AttLink& link);

    // One PDU from the central; answers through send_pdu.
    void receive(const std::vector<uint8_t>& pdu, AttLink& link);
    // The link went down: client configurations and the pending indication are forgotten.
    void link_lost();
    // Milliseconds-since-epoch of the indication waiting for its confirmation (0: none).
    uint64_t indication_since() const {
        return indication_since_;
    }

    const Attribute* find(uint16_t handle) const;
    // The value handle of the first characteristic of that UUID (0: none).
    uint16_t value_handle_of(const Uuid& uuid) const;

private:
    Attribute* find_mut(uint16_t handle);
    uint16_t next_free(uint16_t service) const;
    void error(uint8_t request, uint16_t handle, uint8_t code);
    uint8_t check_access(const Attribute& attribute, bool write, const AttLink& link) const;
    void write(const std::vector<uint8_t>& pdu, bool with_response, AttLink& link);
    void read_by_type(const std::vector<uint8_t>& pdu, const AttLink& link);
    void read_by_group(const std::vector<uint8_t>& pdu);
    void find_information(const std::vector<uint8_t>& pdu);
    void read(const std::vector<uint8_t>& pdu, bool blob, const AttLink& link);

    std::vector<Attribute> attributes_; // ordered by handle
    uint16_t next_handle_ = 1;
    uint64_t indication_since_ = 0;
};

} // namespace sim
