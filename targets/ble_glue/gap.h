// GAP peripheral: identity and security set-up, advertising (fast for a minute, then low power) on
// its own thread ("BleGapDriver"), the link's parameters, pairing events, and the extra beacon.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble_event_dispatcher.h"

#define GAP_MAC_ADDR_SIZE 6

typedef enum {
    GapEventTypeConnected = 0,
    GapEventTypeDisconnected = 1,
    GapEventTypeStartAdvertising = 2,
    GapEventTypeStopAdvertising = 3,
    GapEventTypePinCodeShow = 4,
    GapEventTypePinCodeVerify = 5,
    GapEventTypeUpdateMTU = 6,
    GapEventTypeBeaconStart = 7,
    GapEventTypeBeaconStop = 8,
} GapEventType;

typedef union {
    uint32_t pin_code;
    uint16_t max_packet_size;
} GapEventData;

typedef struct {
    GapEventType type;
    GapEventData data;
} GapEvent;

// The profile owner's answer matters for PinCodeVerify only (true: the numbers match).
typedef bool (*GapEventCallback)(GapEvent event, void* context);

typedef enum {
    GapStateUninitialized = 0,
    GapStateIdle = 1,
    GapStateStartingAdv = 2,
    GapStateAdvFast = 3,
    GapStateAdvLowPower = 4,
    GapStateConnected = 5,
} GapState;

typedef enum {
    GapPairingNone = 0,
    GapPairingPinCodeShow = 1,
    GapPairingPinCodeVerifyYesNo = 2,
} GapPairing;

typedef struct {
    uint16_t conn_int_min;
    uint16_t conn_int_max;
    uint16_t slave_latency;
    uint16_t supervisor_timeout;
} GapConnectionParamsRequest;

typedef struct {
    struct {
        uint8_t UUID_Type; // 1: 16-bit, 2: 128-bit
        uint16_t Service_UUID_16;
        uint8_t Service_UUID_128[16];
    } adv_service;
    uint8_t mfg_data[23];
    uint8_t mfg_data_len;
    uint16_t appearance_char;
    bool bonding_mode;
    GapPairing pairing_method;
    uint8_t mac_address[GAP_MAC_ADDR_SIZE];
    char adv_name[21]; // advertising-data type, then the name
    GapConnectionParamsRequest conn_param;
} GapConfig;

typedef struct {
    uint8_t erk[16];
    uint8_t irk[16];
} GapRootSecurityKeys;

bool gap_init(const GapConfig* config, const GapRootSecurityKeys* root_keys, GapEventCallback on_event_cb,
    void* context);
void gap_start_advertising();
void gap_stop_advertising();
GapState gap_get_state();
void gap_thread_stop();
// The link's handle (0xFFFF when none).
uint16_t gap_get_connection_handle();

// Radio events no service claimed.
BleEventAckStatus ble_event_app_notification(const chip::RadioEvent* event);

// The extra beacon: a second, non-connectable advertising set.
typedef struct {
    uint16_t min_adv_interval_ms;
    uint16_t max_adv_interval_ms;
} GapExtraBeaconConfig;

typedef enum {
    GapExtraBeaconStateUndefined = 0,
    GapExtraBeaconStateStopped,
    GapExtraBeaconStateStarted,
} GapExtraBeaconState;

#define EXTRA_BEACON_MAX_DATA_SIZE 31

void gap_extra_beacon_init();
bool gap_extra_beacon_set_config(const GapExtraBeaconConfig* config);
bool gap_extra_beacon_set_data(const uint8_t* data, uint8_t length);
uint8_t gap_extra_beacon_get_data(uint8_t* data);
bool gap_extra_beacon_start();
bool gap_extra_beacon_stop();
GapExtraBeaconState gap_extra_beacon_get_state();
