// Event dispatcher: every BLE event goes to the registered service handlers in turn until one claims
// it; what none claims goes to GAP.
#pragma once

#include "targets/zarn_hal/chip_port_radio.h"

typedef enum {
    BleEventNotAck = 0,
    BleEventAckFlowEnable = 1,
    BleEventAckFlowDisable = 2,
} BleEventAckStatus;

typedef BleEventAckStatus (*BleSvcEventHandlerCb)(const chip::RadioEvent* event, void* context);
typedef struct BleSvcEventHandler BleSvcEventHandler;

void ble_event_dispatcher_init();
// Requires that no handler is registered.
void ble_event_dispatcher_reset();
BleEventAckStatus ble_event_dispatcher_process_event(const chip::RadioEvent* event);
BleSvcEventHandler* ble_event_dispatcher_register_svc_handler(BleSvcEventHandlerCb handler, void* context);
void ble_event_dispatcher_unregister_svc_handler(BleSvcEventHandler* handler);
