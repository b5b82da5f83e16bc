// Expansion service: listens on one serial port of the expansion header for a module and, once one
// pulls the line low, speaks the module protocol with it (baud handshake, heartbeats, RPC, 5 V
// output). Published under the record "expansion".
#pragma once

#include "targets/zarn_hal/zarn_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_EXPANSION "expansion"

typedef struct Expansion Expansion;

// Starts listening on the port of the settings file (nothing when it says none); waits.
void expansion_enable(Expansion* expansion);

// Stops a running module session and the listening; waits. Applications call this before they use
// the serial port themselves, and expansion_enable afterwards.
void expansion_disable(Expansion* expansion);

// Listens on `serial_id` from now on, ending a module session on the port before; waits.
void expansion_set_listen_serial(Expansion* expansion, ZarnHalSerialId serial_id);

// On-start hook: the control thread "ExpansionSrv", the record, and the listening that the settings
// file asks for once the card is ready.
void expansion_on_system_start(void);

#ifdef __cplusplus
}
#endif
