// Serial ports: ids, handles, frame settings and the receive events handed to callbacks.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZarnHalSerialIdUsart = 0,
    ZarnHalSerialIdLpuart = 1,
    ZarnHalSerialIdMax = 2,
} ZarnHalSerialId;

typedef struct {
    ZarnHalSerialId id;
    bool in_use;
} ZarnHalSerialHandle;

// Bits of one receive notification.
typedef enum {
    ZarnHalSerialRxEventData = (1 << 0),
    ZarnHalSerialRxEventIdle = (1 << 1),
    ZarnHalSerialRxEventFrameError = (1 << 2),
    ZarnHalSerialRxEventNoiseError = (1 << 3),
    ZarnHalSerialRxEventOverrunError = (1 << 4),
    ZarnHalSerialRxEventParityError = (1 << 5),
} ZarnHalSerialRxEvent;

typedef enum {
    ZarnHalSerialDataBits6 = 0,
    ZarnHalSerialDataBits7 = 1,
    ZarnHalSerialDataBits8 = 2,
    ZarnHalSerialDataBits9 = 3,
} ZarnHalSerialDataBits;

typedef enum {
    ZarnHalSerialParityNone = 0,
    ZarnHalSerialParityEven = 1,
    ZarnHalSerialParityOdd = 2,
} ZarnHalSerialParity;

typedef enum {
    ZarnHalSerialStopBits0_5 = 0,
    ZarnHalSerialStopBits1 = 1,
    ZarnHalSerialStopBits1_5 = 2,
    ZarnHalSerialStopBits2 = 3,
} ZarnHalSerialStopBits;

typedef enum {
    ZarnHalSerialDirectionTx = 0,
    ZarnHalSerialDirectionRx = 1,
} ZarnHalSerialDirection;

// Interrupt reception: called in interrupt context for every received byte (Data) and for an idle
// line, with error bits when they were asked for.
typedef void (*ZarnHalSerialAsyncRxCallback)(ZarnHalSerialHandle* handle, ZarnHalSerialRxEvent event, void* context);

// DMA reception: called in interrupt context with the events and the number of unread bytes in the ring.
typedef void (*ZarnHalSerialDmaRxCallback)(
    ZarnHalSerialHandle* handle, ZarnHalSerialRxEvent event, size_t data_len, void* context);

#ifdef __cplusplus
}
#endif
