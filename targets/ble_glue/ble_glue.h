// Radio co-processor glue: the mailbox transport and the system channel, the co-processor's boot and
// firmware information, switching between its two firmwares, the bonding-memory notices and the
// crash watch.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BleGlueStatusStartup = 0,
    BleGlueStatusBroken = 1,
    BleGlueStatusC2Started = 2,
    BleGlueStatusRadioStackRunning = 3,
    BleGlueStatusRadioStackMissing = 4,
} BleGlueStatus;

typedef enum {
    BleGlueC2ModeUnknown = 0,
    BleGlueC2ModeFUS = 1,
    BleGlueC2ModeStack = 2,
} BleGlueC2Mode;

typedef struct {
    BleGlueC2Mode mode;
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    uint8_t VersionSub;
    uint8_t VersionBranch;
    uint8_t VersionReleaseType;
    uint8_t MemorySizeSram2B;
    uint8_t MemorySizeSram2A;
    uint8_t MemorySizeSram1;
    uint8_t MemorySizeFlash;
    uint8_t StackType;
    char StackTypeString[20];
    uint8_t FusVersionMajor;
    uint8_t FusVersionMinor;
    uint8_t FusVersionSub;
    uint8_t FusMemorySizeSram2B;
    uint8_t FusMemorySizeSram2A;
    uint8_t FusMemorySizeFlash;
} BleGlueC2Info;

typedef enum {
    BleGlueCommandResultUnknown = 0,
    BleGlueCommandResultOK = 1,
    BleGlueCommandResultError = 2,
    BleGlueCommandResultRestartPending = 3,
    BleGlueCommandResultOperationOngoing = 4,
} BleGlueCommandResult;

// The co-processor's crash record.
typedef struct {
    uint32_t magic;
    uint32_t source_pc;
    uint32_t source_lr;
    uint32_t source_sp;
} BleGlueHardfaultInfo;

// The co-processor changed `size` bytes of the bonding area from `start`.
typedef void (*BleGlueKeyStorageChangedCallback)(uint8_t* start, uint16_t size, void* context);

void ble_glue_init(void);
bool ble_glue_wait_for_c2_start(int32_t timeout_ms);
bool ble_glue_start(void);
void ble_glue_stop(void);
bool ble_glue_is_alive(void);
bool ble_glue_is_radio_stack_ready(void);
const BleGlueC2Info* ble_glue_get_c2_info(void);
BleGlueStatus ble_glue_get_c2_status(void);
BleGlueCommandResult ble_glue_force_c2_mode(BleGlueC2Mode mode);
bool ble_glue_reinit_c2(void);
void ble_glue_set_key_storage_changed_callback(BleGlueKeyStorageChangedCallback callback, void* context);
// Null when the co-processor left no crash record.
const BleGlueHardfaultInfo* ble_glue_get_hardfault_info(void);

// The short name of a stack type code ("F", "L", ... or the code in hex), at most 2 characters.
void ble_glue_stack_type_name(uint8_t stack_type, char name[3]);

#ifdef __cplusplus
}
#endif
