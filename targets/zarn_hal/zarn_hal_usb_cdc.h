// USB serial personalities (one or two virtual COM ports) and the data path of each port.
#pragma once

#include <stdint.h>

#include "zarn_hal_usb.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bulk packet size of a port in both directions.
#define CDC_DATA_SZ 64

typedef struct __attribute__((packed)) {
    uint32_t dwDTERate;
    uint8_t bCharFormat;
    uint8_t bParityType;
    uint8_t bDataBits;
} usb_cdc_line_coding;

typedef enum {
    CdcCtrlLineDTR = (1 << 0),
    CdcCtrlLineRTS = (1 << 1),
} CdcCtrlLine;

// Every callback runs in interrupt context and must not block.
typedef struct {
    void (*tx_ep_callback)(void* context);
    void (*rx_ep_callback)(void* context);
    // 1 connected (the host resumed the device), 0 disconnected.
    void (*state_callback)(void* context, uint8_t state);
    void (*ctrl_line_callback)(void* context, uint8_t state);
    void (*config_callback)(void* context, usb_cdc_line_coding* config);
} CdcCallbacks;

extern ZarnHalUsbInterface usb_cdc_single;
extern ZarnHalUsbInterface usb_cdc_dual;

// Port numbers are 0 and 1; anything above is a fatal check.
void zarn_hal_cdc_set_callbacks(uint8_t if_num, CdcCallbacks* cb, void* context);
usb_cdc_line_coding* zarn_hal_cdc_get_port_settings(uint8_t if_num);
uint8_t zarn_hal_cdc_get_ctrl_line_state(uint8_t if_num);
// Queues one packet of at most CDC_DATA_SZ bytes (0 sends an empty packet); tx_ep_callback follows
// once the host has taken it.
void zarn_hal_cdc_send(uint8_t if_num, const uint8_t* buf, uint16_t len);
// The pending OUT packet of the port, up to `max_len` bytes; 0 when none waits.
int32_t zarn_hal_cdc_receive(uint8_t if_num, uint8_t* buf, uint16_t max_len);

#ifdef __cplusplus
}
#endif
