// Control endpoint: the setup/data/status stages of control transfers and the standard requests.
#include <algorithm>

#include "usb_core_i.h"

namespace {

// Steps one control transfer at a time through its stages, with all progress kept in the core.
// usb_control_setup starts afresh on each setup packet, and process answers once any OUT data has
// arrived, asking the control callback first and the standard handlers second. The outcome is a
// stall, an empty status packet or the first data chunk. usb_control_in_done and usb_control_out
// then advance the stage until complete runs the reply's callback. A new setup packet before that
// point abandons the transfer, and its callback is not run.
constexpr uint16_t kMaxPacket = 64;

// Refuses in both directions, since the host may go on with either an IN or an OUT. The next setup
// packet lifts the stall.
void stall(UsbCore* core) {
    core->driver->ep_set_stall(core->driver_context, 0x00, true);
    core->driver->ep_set_stall(core->driver_context, 0x80, true);
    core->stage = UsbControlStage::Idle;
}

// Hands over one packet; usb_control_in_done asks for the next. The reply's bytes are not copied
// into the core, so they must stay valid until the last chunk is written. With an ep0_size of 64,
// 100 bytes go as 64 and 36.
void send_chunk(UsbCore* core) {
    const uint16_t size = std::min<uint16_t>(core->in_remaining, core->ep0_size);
    core->driver->ep_write(core->driver_context, 0x80, core->in_data, size);
    core->in_data += size;
    core->in_remaining -= size;
}

void complete(UsbCore* core) {
    core->stage = UsbControlStage::Idle;
    // Copied and cleared before the call, so the callback finds the stage idle and nothing it
    // stores in the core is wiped afterwards.
    const UsbCoreControlReply reply = core->reply;
    core->reply = {};
    if(reply.complete) reply.complete(core, reply.complete_context);
}

// The context is the address itself carried as a pointer value and is never dereferenced.
void set_address_complete(UsbCore* core, void* context) {
    core->address = uint8_t(reinterpret_cast<uintptr_t>(context));
    core->driver->set_address(core->driver_context, core->address);
}

// The bytes live in the core because a local array would be gone by the time later stages run.
UsbCoreResult reply_status(UsbCore* core, UsbCoreControlReply* reply, uint16_t length) {
    reply->data = core->status_reply.data();
    reply->length = length;
    return UsbCoreResultAck;
}

UsbCoreResult device_request(UsbCore* core, const UsbSetupPacket& setup, UsbCoreControlReply* reply) {
    switch(setup.bRequest) {
    case USB_REQ_GET_STATUS:
        core->status_reply = {0, 0};
        return reply_status(core, reply, 2);
    case USB_REQ_CLEAR_FEATURE:
    case USB_REQ_SET_FEATURE:
        return setup.wValue == USB_FEAT_REMOTE_WAKEUP ? UsbCoreResultAck : UsbCoreResultStall;
    case USB_REQ_SET_ADDRESS:
        // USB addresses have 7 bits.
        if(setup.wValue > 127) return UsbCoreResultStall;
        // The new address applies once the status stage has gone out at the old one.
        reply->complete = set_address_complete;
        reply->complete_context = reinterpret_cast<void*>(uintptr_t(setup.wValue));
        return UsbCoreResultAck;
    case USB_REQ_GET_DESCRIPTOR: {
        const void* data = nullptr;
        uint16_t length = 0;
        if(!core->descriptor.function ||
            !core->descriptor.function(core, setup.wValue, setup.wIndex, &data, &length, core->descriptor.context)) {
            return UsbCoreResultStall;
        }
        // The full length is passed on; process cuts it to what the host asked for.
        reply->data = data;
        reply->length = length;
        return UsbCoreResultAck;
    }
    case USB_REQ_GET_CONFIGURATION:
        core->status_reply[0] = core->configuration;
        return reply_status(core, reply, 1);
    case USB_REQ_SET_CONFIGURATION: {
        if(setup.wValue > 0xFF) return UsbCoreResultStall;
        const uint8_t configuration = uint8_t(setup.wValue);
        // The callback decides before the value is stored, so it still sees the previous one in
        // core->configuration, and a refusal stores nothing. Without a callback only 0, the
        // unconfigured state, is accepted.
        const bool accepted = core->config.function ? core->config.function(core, configuration, core->config.context)
                                                    : configuration == 0;
        if(!accepted) return UsbCoreResultStall;
        core->configuration = configuration;
        return UsbCoreResultAck;
    }
    default:
        return UsbCoreResultStall;
    }
}

UsbCoreResult interface_request(UsbCore* core, const UsbSetupPacket& setup, UsbCoreControlReply* reply) {
    // Interfaces can be addressed only once a configuration is active.
    if(core->configuration == 0) return UsbCoreResultStall;
    switch(setup.bRequest) {
    case USB_REQ_GET_STATUS:
        core->status_reply = {0, 0};
        return reply_status(core, reply, 2);
    case USB_REQ_GET_INTERFACE:
        core->status_reply[0] = 0;
        return reply_status(core, reply, 1);
    case USB_REQ_SET_INTERFACE:
        // Alternate setting 0 is the only one accepted, in line with the fixed 0 that
        // GET_INTERFACE returns.
        return setup.wValue == 0 ? UsbCoreResultAck : UsbCoreResultStall;
    default:
        return UsbCoreResultStall;
    }
}

UsbCoreResult endpoint_request(UsbCore* core, const UsbSetupPacket& setup, UsbCoreControlReply* reply) {
    // Keeps the direction bit and the endpoint number: 0x0081 gives 0x81, IN endpoint 1.
    const uint8_t ep_address = uint8_t(setup.wIndex & (USB_EP_DIR_IN | USB_EP_NUMBER_MASK));
    switch(setup.bRequest) {
    case USB_REQ_GET_STATUS:
        core->status_reply = {uint8_t(core->driver->ep_is_stalled(core->driver_context, ep_address) ? 1 : 0), 0};
        return reply_status(core, reply, 2);
    case USB_REQ_CLEAR_FEATURE:
    case USB_REQ_SET_FEATURE:
        if(setup.wValue != USB_FEAT_ENDPOINT_HALT) return UsbCoreResultStall;
        core->driver->ep_set_stall(core->driver_context, ep_address, setup.bRequest == USB_REQ_SET_FEATURE);
        return UsbCoreResultAck;
    default:
        return UsbCoreResultStall;
    }
}

UsbCoreResult standard_request(UsbCore* core, const UsbSetupPacket& setup, UsbCoreControlReply* reply) {
    if((setup.bmRequestType & USB_REQ_TYPE_MASK) != USB_REQ_TYPE_STANDARD) return UsbCoreResultStall;
    switch(setup.bmRequestType & USB_REQ_RECIPIENT_MASK) {
    case USB_REQ_RECIPIENT_DEVICE:
        return device_request(core, setup, reply);
    case USB_REQ_RECIPIENT_INTERFACE:
        return interface_request(core, setup, reply);
    case USB_REQ_RECIPIENT_ENDPOINT:
        return endpoint_request(core, setup, reply);
    default:
        return UsbCoreResultStall;
    }
}

// The request is complete (with its data stage, if any): answer it.
void process(UsbCore* core) {
    const UsbCoreControlRequest request{core->setup, core->control_buffer.data()};
    UsbCoreControlReply reply{};
    UsbCoreResult result = UsbCoreResultPass;
    if(core->control.function) result = core->control.function(core, &request, &reply, core->control.context);
    // Only Pass reaches the standard handlers, so the callback can override a standard request by
    // answering or stalling it itself.
    if(result == UsbCoreResultPass) result = standard_request(core, core->setup, &reply);
    if(result != UsbCoreResultAck) {
        stall(core);
        return;
    }
    core->reply = reply;
    if(core->setup.bmRequestType & USB_REQ_DIRECTION_IN) {
        // The host never gets more than wLength: a 34-byte reply to a request for 9 sends 9. Null
        // data counts as an empty reply.
        const uint16_t length = reply.data ? std::min(reply.length, core->setup.wLength) : 0;
        core->in_data = static_cast<const uint8_t*>(reply.data);
        // With 64-byte packets, 128 bytes against a wLength of 255 go out as 64, 64 and an empty
        // packet. Against a wLength of 128 the host already knows the end, so none is added.
        core->in_remaining = length;
        // A reply shorter than asked ends with a short packet; a full last packet needs an empty one.
        core->in_zlp = length < core->setup.wLength && length > 0 && length % core->ep0_size == 0;
        core->stage = UsbControlStage::DataIn;
        send_chunk(core);
    } else {
        core->stage = UsbControlStage::StatusIn;
        core->driver->ep_write(core->driver_context, 0x80, nullptr, 0);
    }
}

} // namespace

void usb_control_reset(UsbCore* core) {
    core->stage = UsbControlStage::Idle;
    core->reply = {};
    core->in_remaining = 0;
    core->in_zlp = false;
}

void usb_control_deconfigure(UsbCore* core) {
    // Keeps the callback from being told twice about the same loss of configuration. Its result is
    // ignored below, because this change cannot be refused.
    if(core->configuration == 0) return;
    core->configuration = 0;
    if(core->config.function) core->config.function(core, 0, core->config.context);
}

void usb_control_setup(UsbCore* core) {
    UsbSetupPacket setup;
    const int32_t size = core->driver->ep_read(core->driver_context, 0x00, &setup, sizeof(setup));
    // Done before the size check so that even a malformed setup packet ends the old transfer.
    // Clearing the reply also means that a SET_ADDRESS whose status stage never finished does not
    // take effect.
    usb_control_reset(core);
    // A new SETUP ends any stall of the control endpoint.
    core->driver->ep_set_stall(core->driver_context, 0x00, false);
    core->driver->ep_set_stall(core->driver_context, 0x80, false);
    if(size != int32_t(sizeof(setup))) {
        stall(core);
        return;
    }
    core->setup = setup;
    core->out_received = 0;
    // Only an OUT request with data has to wait for its data stage; the others are answered at
    // once.
    if(!(setup.bmRequestType & USB_REQ_DIRECTION_IN) && setup.wLength > 0) {
        // Checked before any data is accepted, because usb_control_out relies on wLength fitting
        // the buffer.
        if(setup.wLength > core->control_buffer.size()) {
            stall(core);
            return;
        }
        core->stage = UsbControlStage::DataOut;
        return;
    }
    process(core);
}

void usb_control_out(UsbCore* core) {
    uint8_t scratch[kMaxPacket];
    switch(core->stage) {
    case UsbControlStage::DataOut: {
        // Bytes still expected. Capping the read at this count keeps the data within wLength. For
        // a wLength of 100 and 64-byte packets, the second read asks for 36.
        const uint16_t room = core->setup.wLength - core->out_received;
        const int32_t size = core->driver->ep_read(
            core->driver_context, 0x00, core->control_buffer.data() + core->out_received, std::min(room, uint16_t(core->ep0_size)));
        if(size < 0) return;
        core->out_received += uint16_t(size);
        if(core->out_received == core->setup.wLength) {
            process(core);
        } else if(size < core->ep0_size) {
            stall(core); // the host ended the data stage early
        }
        break;
    }
    case UsbControlStage::DataIn: // the host may take less than offered and go to the status stage
    case UsbControlStage::StatusOut:
        core->driver->ep_read(core->driver_context, 0x00, scratch, sizeof(scratch));
        core->in_remaining = 0;
        core->in_zlp = false;
        complete(core);
        break;
    // No OUT packet is due in the remaining stages, so one arriving there breaks the transfer.
    default:
        core->driver->ep_read(core->driver_context, 0x00, scratch, sizeof(scratch));
        stall(core);
        break;
    }
}

void usb_control_in_done(UsbCore* core) {
    switch(core->stage) {
    case UsbControlStage::DataIn:
        // The empty packet's flag is cleared as it is sent while the stage stays DataIn, so the
        // following completion falls through to StatusOut.
        if(core->in_remaining > 0) {
            send_chunk(core);
        } else if(core->in_zlp) {
            core->in_zlp = false;
            core->driver->ep_write(core->driver_context, 0x80, nullptr, 0);
        } else {
            core->stage = UsbControlStage::StatusOut;
        }
        break;
    case UsbControlStage::StatusIn:
        complete(core);
        break;
    // A completion may come after an OUT status packet has already ended the transfer; there is
    // nothing left to advance.
    default:
        break;
    }
}
