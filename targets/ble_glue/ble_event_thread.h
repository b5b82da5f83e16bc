// The radio event thread ("BleEventWorker"): the mailbox's receive interrupt sets its flags (bit 0
// system events, bit 1 BLE events, bit 2 stop) and the thread hands every waiting event to its
// handler.
#pragma once

#include "targets/zarn_hal/chip_port_radio.h"

using BleEventHandler = void (*)(const chip::RadioEvent& event);

void ble_event_thread_start(BleEventHandler system_handler, BleEventHandler ble_handler);
void ble_event_thread_stop();
