// Core runtime result and option types shared by threads, synchronisation objects and the kernel layer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// On a call whose result says whether it worked: the caller handles the result, or discards it
// with a (void) cast beside a comment that says why that is safe.
#ifdef __cplusplus
#define ZARN_WARN_UNUSED [[nodiscard]]
#else
#define ZARN_WARN_UNUSED __attribute__((warn_unused_result))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Gives the runtime its shared result codes, its endless timeout and the options and error values
// of flag waits.
typedef enum {
    ZarnStatusOk = 0,
    ZarnStatusError = -1,
    ZarnStatusErrorTimeout = -2,
    ZarnStatusErrorResource = -3,
    ZarnStatusErrorParameter = -4,
    ZarnStatusErrorNoMemory = -5,
    ZarnStatusErrorISR = -6,
    ZarnStatusReserved = 0x7FFFFFFF,
} ZarnStatus;

typedef enum {
    ZarnWaitForever = 0xFFFFFFFFU,
} ZarnWait;

typedef enum {
    // Waiting for any flag is the absence of the WaitAll bit, so it cannot be tested with a mask.
    ZarnFlagWaitAny = 0x00000000U,
    ZarnFlagWaitAll = 0x00000001U,
    ZarnFlagNoClear = 0x00000002U,

    // Flag errors carry bit 31. Each is the matching status as unsigned: ZarnStatusErrorTimeout,
    // -2, becomes 0xFFFFFFFE.
    ZarnFlagError = 0x80000000U,
    ZarnFlagErrorUnknown = 0xFFFFFFFFU,
    ZarnFlagErrorTimeout = 0xFFFFFFFEU,
    ZarnFlagErrorResource = 0xFFFFFFFDU,
    ZarnFlagErrorParameter = 0xFFFFFFFCU,
    ZarnFlagErrorISR = 0xFFFFFFFAU,
} ZarnFlag;

typedef enum {
    ZarnSignalExit = 0,
    ZarnSignalCustom = 100,
} ZarnSignal;

#ifdef __cplusplus
}
#endif
