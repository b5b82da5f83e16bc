// Radio co-processor glue: transport start, the co-processor's boot and firmware information, the
// firmware switch, system events and the crash watch.
#include "ble_glue.h"
#include "ble_glue_i.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ble_event_dispatcher.h"
#include "ble_event_thread.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/timer.h"

#define TAG "Core2"

namespace {

constexpr uint32_t kHardfaultCheckPeriodMs = 5000;
constexpr uint32_t kHardfaultMarker = 0x1170FD0F;
constexpr uint8_t kFusStateNotRunning = 0xFF;

struct BleGlue {
    // The system-command channel: taken while a command is in flight. A counting semaphore, as the
    // event thread gives it back for whichever thread sent the command.
    ZarnSemaphore* shci_mtx;
    ZarnTimer* hardfault_check_timer;
    volatile BleGlueStatus status;
    BleGlueKeyStorageChangedCallback callback;
    void* context;
    BleGlueC2Info c2_info;
};

BleGlue* ble_glue = nullptr;
BleGlueHardfaultInfo hardfault_info;

void hardfault_check(void*) {
    if(ble_glue_get_hardfault_info()) zarn_crash("ST(R) Copro(R) HardFault");
}

void channel_take() {
    // Before the kernel runs nobody else can hold the channel.
    const uint32_t timeout = zarn_kernel_is_running() ? uint32_t(ZarnWaitForever) : 0;
    const ZarnStatus status = zarn_semaphore_acquire(ble_glue->shci_mtx, timeout);
    zarn_check(status == ZarnStatusOk || timeout == 0);
}

void channel_give() {
    if(zarn_semaphore_get_count(ble_glue->shci_mtx) == 0) {
        zarn_check(zarn_semaphore_release(ble_glue->shci_mtx) == ZarnStatusOk);
    }
}

void system_event(const chip::RadioEvent& event) {
    if(!ble_glue) return;
    switch(event.code) {
    case chip::RadioEventCode::SysReady:
        ZARN_LOG_I(TAG, "Core2 started");
        ble_glue->c2_info.mode = event.status == 1 ? BleGlueC2ModeFUS : BleGlueC2ModeStack;
        ble_glue->status = BleGlueStatusC2Started;
        break;
    case chip::RadioEventCode::SysError:
        ZARN_LOG_E(TAG, "Error during initialization");
        break;
    case chip::RadioEventCode::SysNvmUpdated: {
        if(!ble_glue->callback) break;
        size_t area_size = 0;
        uint8_t* area = chip::radio().nvm_area(&area_size);
        // The chip's notice names a part of the shared area; anything else is not passed on.
        if(event.value > area_size || event.size > area_size - event.value) break;
        ble_glue->callback(area + event.value, uint16_t(event.size), ble_glue->context);
        break;
    }
    case chip::RadioEventCode::SysCommandMaySend:
        channel_give();
        break;
    default:
        break;
    }
}

void ble_event(const chip::RadioEvent& event) {
    ble_event_dispatcher_process_event(&event);
}

} // namespace

void ble_glue_system_command_begin() {
    zarn_check(ble_glue);
    channel_take();
}

void ble_glue_system_command_end() {
    channel_give();
}

void ble_glue_stack_type_name(uint8_t stack_type, char name[3]) {
    static const char* const kNames[] = {"F", "H", "L", "Be", "Ba", "F+", "H+"};
    if(stack_type >= 1 && stack_type <= 7) {
        snprintf(name, 3, "%s", kNames[stack_type - 1]);
    } else {
        snprintf(name, 3, "%X", stack_type);
    }
}

void ble_glue_init(void) {
    zarn_check(!ble_glue);
    ble_glue = static_cast<BleGlue*>(malloc(sizeof(BleGlue)));
    ble_glue->status = BleGlueStatusStartup;
    ble_glue->hardfault_check_timer = zarn_timer_alloc(hardfault_check, ZarnTimerTypePeriodic, nullptr);
    zarn_check(zarn_timer_start(ble_glue->hardfault_check_timer, zarn_ms_to_ticks(kHardfaultCheckPeriodMs)) == ZarnStatusOk);
    // Taken now; the co-processor's first "may send" gives it back.
    ble_glue->shci_mtx = zarn_semaphore_alloc(1, 0);
    ble_event_dispatcher_init();
    ble_event_thread_start(system_event, ble_event);
    chip::radio().transport_enable(true);
}

bool ble_glue_wait_for_c2_start(int32_t timeout_ms) {
    zarn_check(ble_glue);
    const uint32_t start = zarn_get_tick();
    const uint32_t limit = zarn_ms_to_ticks(uint32_t(timeout_ms));
    while(ble_glue->status != BleGlueStatusC2Started) {
        if(ble_glue->status != BleGlueStatusStartup || zarn_get_tick() - start >= limit) {
            ZARN_LOG_E(TAG, "C2 startup failed");
            ble_glue->status = BleGlueStatusBroken;
            return false;
        }
        zarn_delay_tick(1);
    }
    BleGlueC2Info* info = &ble_glue->c2_info;
    ZARN_LOG_I(TAG, "C2 boot completed, mode: %s", info->mode == BleGlueC2ModeFUS ? "FUS" : "Stack");
    chip::RadioFirmwareInfo firmware;
    chip::radio().firmware_info(&firmware);
    info->VersionMajor = firmware.version_major;
    info->VersionMinor = firmware.version_minor;
    info->VersionSub = firmware.version_sub;
    info->VersionBranch = firmware.version_branch;
    info->VersionReleaseType = firmware.version_release_type;
    info->MemorySizeSram2B = firmware.memory_sram2b;
    info->MemorySizeSram2A = firmware.memory_sram2a;
    info->MemorySizeSram1 = firmware.memory_sram1;
    info->MemorySizeFlash = firmware.memory_flash;
    info->StackType = firmware.stack_type;
    char name[3];
    ble_glue_stack_type_name(info->StackType, name);
    snprintf(info->StackTypeString, sizeof(info->StackTypeString), "%d.%d.%d:%s", info->VersionMajor,
        info->VersionMinor, info->VersionSub, name);
    info->FusVersionMajor = firmware.fus_version_major;
    info->FusVersionMinor = firmware.fus_version_minor;
    info->FusVersionSub = firmware.fus_version_sub;
    info->FusMemorySizeSram2B = firmware.fus_memory_sram2b;
    info->FusMemorySizeSram2A = firmware.fus_memory_sram2a;
    info->FusMemorySizeFlash = firmware.fus_memory_flash;
    ZARN_LOG_I(TAG, "Core2: FUS: %d.%d.%d, mem %d/%d, flash %d pages", info->FusVersionMajor,
        info->FusVersionMinor, info->FusVersionSub, info->FusMemorySizeSram2B, info->FusMemorySizeSram2A,
        info->FusMemorySizeFlash);
    ZARN_LOG_I(TAG, "Core2: Stack: %d.%d.%d, branch %d, reltype %d, stacktype %d, flash %d pages",
        info->VersionMajor, info->VersionMinor, info->VersionSub, info->VersionBranch, info->VersionReleaseType,
        info->StackType, info->MemorySizeFlash);
    return true;
}

bool ble_glue_start(void) {
    zarn_check(ble_glue);
    if(ble_glue->status != BleGlueStatusC2Started) return false;
    if(ble_app_init()) {
        ZARN_LOG_I(TAG, "Radio stack started");
        ble_glue->status = BleGlueStatusRadioStackRunning;
        return true;
    }
    ZARN_LOG_E(TAG, "Radio stack startup failed");
    ble_glue->status = BleGlueStatusRadioStackMissing;
    return false;
}

void ble_glue_stop(void) {
    zarn_check(ble_glue);
    ble_event_thread_stop();
    ble_event_dispatcher_reset();
    chip::radio().transport_enable(false);
    zarn_semaphore_free(ble_glue->shci_mtx);
    zarn_timer_free(ble_glue->hardfault_check_timer);
    free(ble_glue);
    ble_glue = nullptr;
}

bool ble_glue_is_alive(void) {
    return ble_glue && ble_glue->status >= BleGlueStatusC2Started;
}

bool ble_glue_is_radio_stack_ready(void) {
    return ble_glue && ble_glue->status == BleGlueStatusRadioStackRunning;
}

BleGlueStatus ble_glue_get_c2_status(void) {
    return ble_glue ? ble_glue->status : BleGlueStatusStartup;
}

const BleGlueC2Info* ble_glue_get_c2_info(void) {
    zarn_check(ble_glue);
    return &ble_glue->c2_info;
}

BleGlueCommandResult ble_glue_force_c2_mode(BleGlueC2Mode mode) {
    zarn_check(mode != BleGlueC2ModeUnknown);
    zarn_check(ble_glue);
    const BleGlueC2Info* info = &ble_glue->c2_info;
    if(info->mode == mode) return BleGlueCommandResultOK;
    if(info->mode == BleGlueC2ModeFUS && mode == BleGlueC2ModeStack) {
        if(info->VersionMajor == 0 && info->VersionMinor == 0) {
            ZARN_LOG_W(TAG, "Stack isn't installed!");
            return BleGlueCommandResultError;
        }
        const uint8_t status = ble_glue_system_command([](chip::RadioPort& radio) { return radio.shci_c2_fus_start_ws(); });
        if(status) {
            ZARN_LOG_E(TAG, "Failed to start Radio Stack with status: %02X", status);
            return BleGlueCommandResultError;
        }
        return BleGlueCommandResultRestartPending;
    }
    if(info->mode == BleGlueC2ModeStack && mode == BleGlueC2ModeFUS) {
        uint8_t error = 0;
        uint8_t state = ble_glue_system_command([&](chip::RadioPort& radio) { return radio.shci_c2_fus_get_state(&error); });
        ZARN_LOG_D(TAG, "FUS state: %X, error = %x", state, error);
        if(state != kFusStateNotRunning) return BleGlueCommandResultOK;
        state = ble_glue_system_command([&](chip::RadioPort& radio) { return radio.shci_c2_fus_get_state(&error); });
        ZARN_LOG_D(TAG, "FUS state#2: %X, error = %x", state, error);
        return BleGlueCommandResultRestartPending;
    }
    return BleGlueCommandResultError;
}

bool ble_glue_reinit_c2(void) {
    return ble_glue_system_command([](chip::RadioPort& radio) { return radio.shci_c2_reinit(); }) == 0;
}

void ble_glue_set_key_storage_changed_callback(BleGlueKeyStorageChangedCallback callback, void* context) {
    zarn_check(ble_glue);
    zarn_check(callback);
    zarn_check(context);
    ble_glue->callback = callback;
    ble_glue->context = context;
}

const BleGlueHardfaultInfo* ble_glue_get_hardfault_info(void) {
    chip::RadioPort& radio = chip::radio();
    if(radio.transport_table_word(0) != kHardfaultMarker) return nullptr;
    hardfault_info = {kHardfaultMarker, radio.transport_table_word(1), radio.transport_table_word(2),
        radio.transport_table_word(3)};
    return &hardfault_info;
}
