// Experience per deed and the daily limit of each application group.
#include "tamby_deed.h"

const TambyDeedWeight tamby_deed_weights[TambyDeedMAX] = {
    {1, TambyAppSubGhz}, // TambyDeedSubGhzReceiverInfo
    {3, TambyAppSubGhz}, // TambyDeedSubGhzSave
    {1, TambyAppSubGhz}, // TambyDeedSubGhzRawRec
    {2, TambyAppSubGhz}, // TambyDeedSubGhzAddManually
    {2, TambyAppSubGhz}, // TambyDeedSubGhzSend
    {1, TambyAppSubGhz}, // TambyDeedSubGhzFrequencyAnalyzer

    {1, TambyAppRfid}, // TambyDeedRfidRead
    {3, TambyAppRfid}, // TambyDeedRfidReadSuccess
    {3, TambyAppRfid}, // TambyDeedRfidSave
    {2, TambyAppRfid}, // TambyDeedRfidEmulate
    {2, TambyAppRfid}, // TambyDeedRfidAdd

    {1, TambyAppNfc}, // TambyDeedNfcRead
    {3, TambyAppNfc}, // TambyDeedNfcReadSuccess
    {3, TambyAppNfc}, // TambyDeedNfcSave
    {1, TambyAppNfc}, // TambyDeedNfcDetectReader
    {2, TambyAppNfc}, // TambyDeedNfcEmulate
    {2, TambyAppNfc}, // TambyDeedNfcKeyAdd
    {1, TambyAppNfc}, // TambyDeedNfcAddSave
    {1, TambyAppNfc}, // TambyDeedNfcAddEmulate

    {1, TambyAppIr}, // TambyDeedIrSend
    {3, TambyAppIr}, // TambyDeedIrLearnSuccess
    {3, TambyAppIr}, // TambyDeedIrSave

    {1, TambyAppOneWire}, // TambyDeedOneWireRead
    {3, TambyAppOneWire}, // TambyDeedOneWireReadSuccess
    {3, TambyAppOneWire}, // TambyDeedOneWireSave
    {2, TambyAppOneWire}, // TambyDeedOneWireEmulate
    {2, TambyAppOneWire}, // TambyDeedOneWireAdd

    {3, TambyAppBadusb}, // TambyDeedBadUsbPlayScript

    {3, TambyAppPlugin}, // U2fAuthorized
    {1, TambyAppPlugin}, // TambyDeedGpioUartBridge
    {2, TambyAppPlugin}, // TambyDeedPluginStart
    {1, TambyAppPlugin}, // TambyDeedPluginGameStart
    {10, TambyAppPlugin}, // TambyDeedPluginGameWin
};

const uint8_t tamby_deed_limits[TambyAppMAX] = {20, 20, 20, 20, 20, 20, 20};
