// The pet's deeds: what applications report, grouped by application with a daily experience limit.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TambyAppSubGhz = 0,
    TambyAppRfid = 1,
    TambyAppNfc = 2,
    TambyAppIr = 3,
    TambyAppOneWire = 4,
    TambyAppBadusb = 5,
    TambyAppPlugin = 6,
    TambyAppMAX = 7,
} TambyApp;

typedef enum {
    TambyDeedSubGhzReceiverInfo = 0,
    TambyDeedSubGhzSave = 1,
    TambyDeedSubGhzRawRec = 2,
    TambyDeedSubGhzAddManually = 3,
    TambyDeedSubGhzSend = 4,
    TambyDeedSubGhzFrequencyAnalyzer = 5,

    TambyDeedRfidRead = 6,
    TambyDeedRfidReadSuccess = 7,
    TambyDeedRfidSave = 8,
    TambyDeedRfidEmulate = 9,
    TambyDeedRfidAdd = 10,

    TambyDeedNfcRead = 11,
    TambyDeedNfcReadSuccess = 12,
    TambyDeedNfcSave = 13,
    TambyDeedNfcDetectReader = 14,
    TambyDeedNfcEmulate = 15,
    TambyDeedNfcKeyAdd = 16,
    TambyDeedNfcAddSave = 17,
    TambyDeedNfcAddEmulate = 18,

    TambyDeedIrSend = 19,
    TambyDeedIrLearnSuccess = 20,
    TambyDeedIrSave = 21,

    TambyDeedOneWireRead = 22,
    TambyDeedOneWireReadSuccess = 23,
    TambyDeedOneWireSave = 24,
    TambyDeedOneWireEmulate = 25,
    TambyDeedOneWireAdd = 26,

    TambyDeedBadUsbPlayScript = 27,

    TambyDeedU2fAuthorized = 28,
    TambyDeedGpioUartBridge = 29,
    TambyDeedPluginStart = 30,
    TambyDeedPluginGameStart = 31,
    TambyDeedPluginGameWin = 32,

    TambyDeedMAX = 33,

    // Debug deeds: one step worse mood and one point less, or content again and one point more.
    TambyDeedTestLeft = 34,
    TambyDeedTestRight = 35,
} TambyDeed;

typedef struct {
    uint8_t icounter;
    TambyApp app;
} TambyDeedWeight;

// Indexed by TambyDeed, below TambyDeedMAX.
extern const TambyDeedWeight tamby_deed_weights[TambyDeedMAX];
// Experience each group may earn per day, indexed by TambyApp.
extern const uint8_t tamby_deed_limits[TambyAppMAX];

#ifdef __cplusplus
}
#endif
