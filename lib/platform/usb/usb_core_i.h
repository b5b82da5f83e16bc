// Device core state shared by the endpoint/event code and the control endpoint.
#pragma once

#include <array>
#include <vector>

#include "usb_core.h"

template <typename Function>
struct UsbCoreHook {
    Function function = nullptr;
    void* context = nullptr;
};

enum class UsbControlStage : uint8_t {
    Idle,
    DataIn, // sending the reply in ep0-sized packets
    DataOut, // collecting the data stage of a host-to-device request
    StatusIn, // our empty packet acknowledges a host-to-device request
    StatusOut, // the host's empty packet acknowledges our reply
};

struct UsbCore {
    const UsbCoreDriver* driver;
    void* driver_context;
    uint8_t ep0_size;
    std::vector<uint8_t> control_buffer;

    uint8_t address = 0;
    uint8_t configuration = 0;

    UsbCoreHook<UsbCoreDescriptorHandler> descriptor;
    UsbCoreHook<UsbCoreControlHandler> control;
    UsbCoreHook<UsbCoreConfigHandler> config;
    std::array<UsbCoreHook<UsbCoreEventHandler>, UsbCoreEventCount> events;
    // [0] OUT endpoints, [1] IN endpoints, by endpoint number.
    std::array<std::array<UsbCoreHook<UsbCoreEndpointHandler>, 16>, 2> endpoints;

    UsbControlStage stage = UsbControlStage::Idle;
    UsbSetupPacket setup{};
    uint16_t out_received = 0;
    const uint8_t* in_data = nullptr;
    uint16_t in_remaining = 0;
    bool in_zlp = false;
    UsbCoreControlReply reply{};
    std::array<uint8_t, 2> status_reply{};
};

// Control endpoint (usb_control.cpp).
void usb_control_reset(UsbCore* core);
void usb_control_setup(UsbCore* core);
void usb_control_out(UsbCore* core);
void usb_control_in_done(UsbCore* core);
// Falls back to configuration 0, telling the configuration handler.
void usb_control_deconfigure(UsbCore* core);
