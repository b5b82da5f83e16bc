// Command line over the USB serial port: the transport service (record "cli_vcp") and the on-start
// hook that publishes the command registry (record "cli").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_VCP "cli_vcp"

typedef struct CliVcp CliVcp;

// Switches the USB device to one serial port and serves a shell on it while a terminal is open.
void cli_vcp_enable(CliVcp* cli_vcp);

// Ends any shell and gives the USB device back its previous personality.
void cli_vcp_disable(CliVcp* cli_vcp);

// The transport service thread ("CliVcpSrv").
int32_t cli_vcp_srv(void* p);

// Creates the registry with the main commands and publishes it as "cli".
void cli_on_system_start(void);

#ifdef __cplusplus
}
#endif
