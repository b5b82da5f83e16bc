// GATT server of the radio model. Handles are handed out in the order of the add commands: a service
// reserves its declared number of records, a characteristic takes its declaration, its value and,
// when it notifies or indicates, a client configuration descriptor right after.
#include "radio_gatt.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

// Keeps a flat table of attributes and answers ATT requests from it. The firmware side fills the
// table through add_service, add_char and add_desc and changes values with update; the central's
// side enters through receive, which dispatches on the opcode. Both sides meet in the stored
// values: update looks at the client configuration that write stored to decide whether a PDU goes
// out. Replies leave through send_pdu and reports through on_event, so both must be set before
// traffic starts. A pending indication blocks the next one until a confirmation, link_lost or
// reset clears indication_since_.
constexpr uint16_t kPrimaryService = 0x2800;
constexpr uint16_t kCharacteristic = 0x2803;
constexpr uint16_t kClientConfig = 0x2902;

// Each response is its request's opcode plus one, as in 0x0A and 0x0B. Bit 0x40 marks a command,
// which gets no answer; receive relies on this for opcodes it does not know.
enum AttOpcode : uint8_t {
    AttError = 0x01,
    AttMtuRequest = 0x02,
    AttMtuResponse = 0x03,
    AttFindInfoRequest = 0x04,
    AttFindInfoResponse = 0x05,
    AttReadByTypeRequest = 0x08,
    AttReadByTypeResponse = 0x09,
    AttReadRequest = 0x0A,
    AttReadResponse = 0x0B,
    AttReadBlobRequest = 0x0C,
    AttReadBlobResponse = 0x0D,
    AttReadByGroupRequest = 0x10,
    AttReadByGroupResponse = 0x11,
    AttWriteRequest = 0x12,
    AttWriteResponse = 0x13,
    AttNotification = 0x1B,
    AttIndication = 0x1D,
    AttConfirmation = 0x1E,
    AttWriteCommand = 0x52,
};

// None of the codes is 0, so check_access can return 0 for access granted.
enum AttErrorCode : uint8_t {
    AttErrInvalidHandle = 0x01,
    AttErrReadNotPermitted = 0x02,
    AttErrWriteNotPermitted = 0x03,
    AttErrInvalidPdu = 0x04,
    AttErrInsufficientAuthentication = 0x05,
    AttErrRequestNotSupported = 0x06,
    AttErrInvalidOffset = 0x07,
    AttErrNotFound = 0x0A,
    AttErrInvalidLength = 0x0D,
    AttErrUnsupportedGroup = 0x10,
};

// The server's receive MTU, as the stack was configured.
constexpr uint16_t kServerMtu = 414;

// Little-endian, the ATT byte order: bytes 00 28 give 0x2800. There is no bounds check, so the
// caller must make sure that at + 1 lies inside the vector.
uint16_t get16(const std::vector<uint8_t>& pdu, size_t at) {
    return uint16_t(pdu[at] | pdu[at + 1] << 8);
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put_uuid(std::vector<uint8_t>& out, const Uuid& uuid) {
    out.insert(out.end(), uuid.bytes, uuid.bytes + (uuid.wide ? 16 : 2));
}

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

Uuid Uuid::of16(uint16_t value) {
    Uuid uuid;
    uuid.bytes[0] = uint8_t(value);
    uuid.bytes[1] = uint8_t(value >> 8);
    return uuid;
}

Uuid Uuid::from(const chip::RadioUuid& source) {
    Uuid uuid;
    uuid.wide = source.type == chip::RadioUuid128;
    memcpy(uuid.bytes, source.bytes, uuid.wide ? 16 : 2);
    return uuid;
}

// Only the bytes in use are compared, and a 16-bit UUID never equals a 128-bit one, even when both
// name the same attribute type.
bool Uuid::operator==(const Uuid& other) const {
    return wide == other.wide && memcmp(bytes, other.bytes, wide ? 16 : 2) == 0;
}

void GattDatabase::reset() {
    attributes_.clear();
    next_handle_ = 1;
    indication_since_ = 0;
}

// The pointer goes into attributes_ and is valid only until an attribute is added, removed or
// sorted.
Attribute* GattDatabase::find_mut(uint16_t handle) {
    for(Attribute& attribute : attributes_) {
        if(attribute.handle == handle) return &attribute;
    }
    return nullptr;
}

const Attribute* GattDatabase::find(uint16_t handle) const {
    return const_cast<GattDatabase*>(this)->find_mut(handle);
}

uint16_t GattDatabase::value_handle_of(const Uuid& uuid) const {
    for(const Attribute& attribute : attributes_) {
        if(attribute.kind == AttrKind::Value && attribute.type == uuid) return attribute.handle;
    }
    return 0;
}

// Takes one past the highest handle in use within the service, so a gap in the middle is not
// refilled. The result may lie beyond the reserved range; the caller checks it against the
// service's end.
uint16_t GattDatabase::next_free(uint16_t service) const {
    uint16_t next = service + 1;
    for(const Attribute& attribute : attributes_) {
        if(attribute.service == service && attribute.handle >= next) next = attribute.handle + 1;
    }
    return next;
}

uint8_t GattDatabase::add_service(const Uuid& uuid, uint8_t max_records, uint16_t* handle) {
    // A service needs at least one record for its own declaration. The sum is computed as int and
    // cannot wrap, and the limit keeps next_handle_ at 0xFFFF or below.
    if(max_records == 0 || next_handle_ + max_records > 0xFFFF) return chip::RadioStatusInsufficientResources;
    Attribute service{};
    service.handle = next_handle_;
    service.kind = AttrKind::Service;
    service.type = Uuid::of16(kPrimaryService);
    service.value.assign(uuid.bytes, uuid.bytes + (uuid.wide ? 16 : 2));
    service.service = service.handle;
    // The declaration counts as one of the records: with handle 1 and max_records 8 the range is 1
    // to 8 and the next service starts at 9.
    service.end = uint16_t(service.handle + max_records - 1);
    next_handle_ = uint16_t(service.end + 1);
    attributes_.push_back(service);
    *handle = service.handle;
    return chip::RadioStatusOk;
}

uint8_t GattDatabase::add_char(uint16_t service_handle, const Uuid& uuid, uint16_t max_length, uint8_t properties,
    uint8_t permissions, uint8_t event_mask, bool variable, uint16_t* handle) {
    const Attribute* service = find(service_handle);
    if(!service || service->kind != AttrKind::Service) return chip::RadioStatusInvalidParameters;
    const bool cccd = properties & (chip::RadioCharNotify | chip::RadioCharIndicate);
    const uint16_t first = next_free(service_handle);
    // first + 1 + cccd is the last handle needed. In a service ending at 8, a characteristic
    // starting at 7 fits with handles 7 and 8, but with notify it would need 9 and is refused.
    if(first + 1 + cccd > service->end) return chip::RadioStatusInsufficientResources;
    // service points into attributes_ and dangles once a push_back moves the storage, so nothing
    // after this line reads through it.
    const uint16_t service_end = service->end;

    Attribute declaration{};
    declaration.handle = first;
    declaration.kind = AttrKind::CharDecl;
    declaration.type = Uuid::of16(kCharacteristic);
    declaration.value.push_back(properties);
    put16(declaration.value, uint16_t(first + 1));
    put_uuid(declaration.value, uuid);
    declaration.properties = properties;
    declaration.service = service_handle;
    declaration.end = service_end;

    Attribute value{};
    value.handle = uint16_t(first + 1);
    value.kind = AttrKind::Value;
    value.type = uuid;
    value.max_length = max_length;
    value.variable = variable;
    // A fixed-length value has its full size from the start, so a read before the first update
    // finds zeros; a variable one starts empty.
    if(!variable) value.value.assign(max_length, 0);
    value.properties = properties;
    value.permissions = permissions;
    value.event_mask = event_mask;
    value.service = service_handle;

    attributes_.push_back(declaration);
    attributes_.push_back(value);
    if(cccd) {
        Attribute config{};
        config.handle = uint16_t(first + 2);
        config.kind = AttrKind::Cccd;
        config.type = Uuid::of16(kClientConfig);
        config.value = {0, 0};
        config.max_length = 2;
        config.properties = properties;
        config.permissions = permissions;
        config.service = service_handle;
        attributes_.push_back(config);
    }
    // A characteristic added to an earlier service gets handles below those of later services, and
    // the discovery replies must list handles in ascending order.
    std::sort(attributes_.begin(), attributes_.end(), [](auto& a, auto& b) { return a.handle < b.handle; });
    *handle = first;
    return chip::RadioStatusOk;
}

uint8_t GattDatabase::add_desc(uint16_t service_handle, uint16_t characteristic, const Uuid& uuid,
    const uint8_t* value, uint8_t length, uint16_t* handle) {
    const Attribute* service = find(service_handle);
    if(!service || !find(characteristic)) return chip::RadioStatusInvalidParameters;
    // The place depends only on what the service already holds, not on characteristic, so a
    // descriptor has to be added before the next characteristic to land behind its own.
    const uint16_t at = next_free(service_handle);
    if(at > service->end) return chip::RadioStatusInsufficientResources;
    Attribute descriptor{};
    descriptor.handle = at;
    descriptor.kind = AttrKind::Descriptor;
    descriptor.type = uuid;
    descriptor.value.assign(value, value + length);
    descriptor.max_length = length;
    descriptor.service = service_handle;
    attributes_.push_back(descriptor);
    *handle = at;
    return chip::RadioStatusOk;
}

uint8_t GattDatabase::del_char(uint16_t service, uint16_t characteristic) {
    const Attribute* declaration = find(characteristic);
    if(!declaration || declaration->kind != AttrKind::CharDecl || declaration->service != service) {
        return chip::RadioStatusInvalidParameters;
    }
    // Removes the declaration, the value and what sits at characteristic + 2. A declaration there
    // belongs to the next characteristic and stays: deleting 10 from 10, 11, 12 keeps 12 when 12
    // is a CharDecl.
    std::erase_if(attributes_, [&](const Attribute& attribute) {
        return attribute.service == service && attribute.handle >= characteristic &&
               attribute.handle <= characteristic + 2 && attribute.kind != AttrKind::Service &&
               (attribute.handle == characteristic || attribute.kind != AttrKind::CharDecl);
    });
    return chip::RadioStatusOk;
}

// next_handle_ is not moved back, so the handles of a deleted service stay unused until reset.
uint8_t GattDatabase::del_service(uint16_t service) {
    const Attribute* declaration = find(service);
    if(!declaration || declaration->kind != AttrKind::Service) return chip::RadioStatusInvalidParameters;
    std::erase_if(attributes_, [&](const Attribute& attribute) { return attribute.service == service; });
    return chip::RadioStatusOk;
}

uint8_t GattDatabase::update(uint16_t characteristic, chip::RadioUpdate kind, uint16_t total_length,
    uint16_t offset, uint16_t length, const uint8_t* data, bool connected, const AttLink& link) {
    // characteristic is the declaration's handle; add_char puts the value at + 1 and the client
    // configuration at + 2.
    Attribute* value = find_mut(uint16_t(characteristic + 1));
    if(!value || value->kind != AttrKind::Value) return chip::RadioStatusInvalidParameters;
    if(total_length > value->max_length || offset + length > total_length) return chip::RadioStatusInvalidParameters;
    if(kind == chip::RadioUpdate::Indicate && indication_since_) return chip::RadioStatusBusy;
    // A variable value takes total_length, so it may grow or shrink here. A fixed one keeps its
    // size, and only the length bytes at offset change.
    value->value.resize(value->variable ? total_length : value->max_length);
    if(length) memcpy(value->value.data() + offset, data, length);
    if(kind == chip::RadioUpdate::Local || !connected) return chip::RadioStatusOk;

    const Attribute* config = find(uint16_t(characteristic + 2));
    const uint16_t enabled = config && config->kind == AttrKind::Cccd ? get16(config->value, 0) : 0;
    const bool indicate = kind == chip::RadioUpdate::Indicate;
    // An indication nobody subscribed to would never be confirmed: refused, so the sender stops.
    if(!(enabled & (indicate ? 0x0002 : 0x0001))) {
        return indicate ? chip::RadioStatusCommandDisallowed : chip::RadioStatusOk;
    }
    std::vector<uint8_t> pdu{indicate ? uint8_t(AttIndication) : uint8_t(AttNotification)};
    put16(pdu, value->handle);
    // Opcode and handle take 3 bytes, so at MTU 23 at most 20 value bytes go out; the central has
    // to read the rest.
    const size_t carried = std::min<size_t>(value->value.size(), link.mtu - 3u);
    pdu.insert(pdu.end(), value->value.begin(), value->value.begin() + carried);
    // Set before send_pdu, so a confirmation that arrives at once already finds the indication
    // pending.
    if(indicate) indication_since_ = now_ms();
    send_pdu(pdu);
    return chip::RadioStatusOk;
}

void GattDatabase::link_lost() {
    for(Attribute& attribute : attributes_) {
        if(attribute.kind == AttrKind::Cccd) attribute.value = {0, 0};
    }
    indication_since_ = 0;
}

// The PDU names the failed request: a read of a missing handle 0x0020 gives 01 0A 20 00 01.
// Callers pass handle 0 when they took none from the request.
void GattDatabase::error(uint8_t request, uint16_t handle, uint8_t code) {
    std::vector<uint8_t> pdu{AttError, request};
    put16(pdu, handle);
    pdu.push_back(code);
    send_pdu(pdu);
}

// Returns 0 for access granted, otherwise the ATT error to send. The property is tested before the
// security, so a value that cannot be read at all answers not permitted rather than asking for
// authentication.
uint8_t GattDatabase::check_access(const Attribute& attribute, bool write, const AttLink& link) const {
    if(attribute.kind == AttrKind::Value) {
        const uint8_t needed = write ? (chip::RadioCharWrite | chip::RadioCharWriteWithoutResponse) : chip::RadioCharRead;
        if(!(attribute.properties & needed)) return write ? AttErrWriteNotPermitted : AttErrReadNotPermitted;
        const uint8_t secured = write ? chip::RadioPermAuthenticatedWrite : chip::RadioPermAuthenticatedRead;
        if((attribute.permissions & secured) && !link.authenticated) return AttErrInsufficientAuthentication;
        return 0;
    }
    if(attribute.kind == AttrKind::Cccd) {
        // Subscribing to a secured characteristic needs the same security as reading it.
        if(attribute.permissions && !link.authenticated) return AttErrInsufficientAuthentication;
        return 0;
    }
    return write ? AttErrWriteNotPermitted : 0;
}

void GattDatabase::receive(const std::vector<uint8_t>& pdu, AttLink& link) {
    if(pdu.empty()) return;
    const uint8_t opcode = pdu[0];
    switch(opcode) {
    case AttMtuRequest: {
        if(pdu.size() != 3) return error(opcode, 0, AttErrInvalidPdu);
        // The smaller side wins, but never below the ATT minimum of 23: a central offering 185
        // gets 185, 517 gets 414 and 10 gets 23. The reply still carries kServerMtu, since each
        // side states its own limit.
        link.mtu = std::max<uint16_t>(23, std::min(get16(pdu, 1), kServerMtu));
        std::vector<uint8_t> reply{AttMtuResponse};
        put16(reply, kServerMtu);
        send_pdu(reply);
        chip::RadioEvent event{};
        event.code = chip::RadioEventCode::ExchangeMtuResponse;
        event.value = link.mtu;
        on_event(event);
        return;
    }
    case AttFindInfoRequest:
        return find_information(pdu);
    case AttReadByTypeRequest:
        return read_by_type(pdu, link);
    case AttReadByGroupRequest:
        return read_by_group(pdu);
    case AttReadRequest:
    case AttReadBlobRequest:
        return read(pdu, opcode == AttReadBlobRequest, link);
    case AttWriteRequest:
    case AttWriteCommand:
        return write(pdu, opcode == AttWriteRequest, link);
    case AttConfirmation:
        if(!indication_since_) return;
        // Cleared before the event, so an indication started from the handler is not refused as
        // busy.
        indication_since_ = 0;
        {
            chip::RadioEvent event{};
            event.code = chip::RadioEventCode::ServerConfirmation;
            on_event(event);
        }
        return;
    default:
        if(opcode & 0x40) return; // commands get no answer
        return error(opcode, 0, AttErrRequestNotSupported);
    }
}

void GattDatabase::find_information(const std::vector<uint8_t>& pdu) {
    if(pdu.size() != 5) return error(pdu[0], 0, AttErrInvalidPdu);
    const uint16_t start = get16(pdu, 1), end = get16(pdu, 3);
    if(start == 0 || start > end) return error(pdu[0], start, AttErrInvalidHandle);
    std::vector<uint8_t> reply{AttFindInfoResponse, 0};
    for(const Attribute& attribute : attributes_) {
        if(attribute.handle < start || attribute.handle > end) continue;
        const uint8_t format = attribute.type.wide ? 2 : 1;
        if(reply[1] == 0) reply[1] = format;
        // One reply holds one UUID size only. The limit is 23 bytes, which every link can carry:
        // five 16-bit entries make 22 bytes, one 128-bit entry 20. The central asks again from the
        // handle after the last one.
        if(reply[1] != format || reply.size() + 2 + (format == 2 ? 16 : 2) > 23) break;
        put16(reply, attribute.handle);
        put_uuid(reply, attribute.type);
    }
    if(reply[1] == 0) return error(pdu[0], start, AttErrNotFound);
    send_pdu(reply);
}

void GattDatabase::read_by_group(const std::vector<uint8_t>& pdu) {
    if(pdu.size() != 7 && pdu.size() != 21) return error(pdu[0], 0, AttErrInvalidPdu);
    const uint16_t start = get16(pdu, 1), end = get16(pdu, 3);
    if(start == 0 || start > end) return error(pdu[0], start, AttErrInvalidHandle);
    if(pdu.size() != 7 || get16(pdu, 5) != kPrimaryService) return error(pdu[0], start, AttErrUnsupportedGroup);
    std::vector<uint8_t> reply{AttReadByGroupResponse, 0};
    for(const Attribute& attribute : attributes_) {
        if(attribute.kind != AttrKind::Service || attribute.handle < start || attribute.handle > end) continue;
        const uint8_t entry = uint8_t(4 + attribute.value.size());
        if(reply[1] == 0) reply[1] = entry;
        // An entry is 6 bytes for a 16-bit service UUID and 20 for a 128-bit one, so a reply holds
        // at most three or one. A change of size ends the reply.
        if(reply[1] != entry || reply.size() + entry > 23) break;
        put16(reply, attribute.handle);
        put16(reply, attribute.end);
        reply.insert(reply.end(), attribute.value.begin(), attribute.value.end());
    }
    if(reply[1] == 0) return error(pdu[0], start, AttErrNotFound);
    send_pdu(reply);
}

void GattDatabase::read_by_type(const std::vector<uint8_t>& pdu, const AttLink& link) {
    if(pdu.size() != 7 && pdu.size() != 21) return error(pdu[0], 0, AttErrInvalidPdu);
    const uint16_t start = get16(pdu, 1), end = get16(pdu, 3);
    if(start == 0 || start > end) return error(pdu[0], start, AttErrInvalidHandle);
    Uuid type;
    type.wide = pdu.size() == 21;
    memcpy(type.bytes, pdu.data() + 5, type.wide ? 16 : 2);
    std::vector<uint8_t> reply{AttReadByTypeResponse, 0};
    for(const Attribute& attribute : attributes_) {
        if(attribute.handle < start || attribute.handle > end || !(attribute.type == type)) continue;
        // A refused attribute is an error only when it is the first match; later it just ends the
        // reply, so what was collected still goes out.
        if(const uint8_t denied = check_access(attribute, false, link)) {
            if(reply[1] == 0) return error(pdu[0], attribute.handle, denied);
            break;
        }
        // The opcode, length byte and handle take 4 bytes; 253 keeps the entry, at most 255,
        // within its one-byte length. At MTU 23 a value is cut to 19 bytes.
        const size_t room = std::min<size_t>(link.mtu - 4u, 253);
        const uint8_t entry = uint8_t(2 + std::min(attribute.value.size(), room));
        if(reply[1] == 0) reply[1] = entry;
        if(reply[1] != entry || reply.size() + entry > link.mtu) break;
        put16(reply, attribute.handle);
        reply.insert(reply.end(), attribute.value.begin(), attribute.value.begin() + (entry - 2));
    }
    if(reply[1] == 0) return error(pdu[0], start, AttErrNotFound);
    send_pdu(reply);
}

void GattDatabase::read(const std::vector<uint8_t>& pdu, bool blob, const AttLink& link) {
    if(pdu.size() != (blob ? 5u : 3u)) return error(pdu[0], 0, AttErrInvalidPdu);
    const uint16_t handle = get16(pdu, 1);
    const uint16_t offset = blob ? get16(pdu, 3) : 0;
    const Attribute* attribute = find(handle);
    if(!attribute) return error(pdu[0], handle, AttErrInvalidHandle);
    if(const uint8_t denied = check_access(*attribute, false, link)) return error(pdu[0], handle, denied);
    // An offset equal to the size is valid and gives an empty reply. A 44-byte value read at MTU
    // 23 comes as 22 and 22 bytes, and an empty third part tells the central that it is complete.
    if(offset > attribute->value.size()) return error(pdu[0], handle, AttErrInvalidOffset);
    std::vector<uint8_t> reply{blob ? uint8_t(AttReadBlobResponse) : uint8_t(AttReadResponse)};
    const size_t carried = std::min<size_t>(attribute->value.size() - offset, link.mtu - 1u);
    reply.insert(reply.end(), attribute->value.begin() + offset, attribute->value.begin() + offset + carried);
    send_pdu(reply);
}

void GattDatabase::write(const std::vector<uint8_t>& pdu, bool with_response, AttLink& link) {
    if(pdu.size() < 3) {
        if(with_response) error(pdu[0], 0, AttErrInvalidPdu);
        return;
    }
    const uint16_t handle = get16(pdu, 1);
    const size_t length = pdu.size() - 3;
    Attribute* attribute = find_mut(handle);
    uint8_t denied = attribute ? check_access(*attribute, true, link) : uint8_t(AttErrInvalidHandle);
    // check_access accepts either write property, so a write command needs this further test for
    // the one that permits it.
    if(!denied && attribute->kind == AttrKind::Value && !with_response &&
       !(attribute->properties & chip::RadioCharWriteWithoutResponse)) {
        denied = AttErrWriteNotPermitted;
    }
    // A variable value takes any length up to max_length; a fixed one takes exactly max_length
    // bytes.
    if(!denied && (length > attribute->max_length || (!attribute->variable && length != attribute->max_length))) {
        denied = AttErrInvalidLength;
    }
    if(denied) {
        if(with_response) error(pdu[0], handle, denied);
        return;
    }
    attribute->value.assign(pdu.begin() + 3, pdu.end());
    // The response goes out before the event, so anything the firmware sends in reaction follows
    // it.
    if(with_response) send_pdu({AttWriteResponse});
    if(attribute->kind == AttrKind::Cccd || (attribute->event_mask & chip::RadioCharEventWrite)) {
        chip::RadioEvent event{};
        event.code = chip::RadioEventCode::AttributeModified;
        event.attr_handle = handle;
        event.data_len = uint16_t(length);
        memcpy(event.data, pdu.data() + 3, length);
        on_event(event);
    }
}

} // namespace sim
