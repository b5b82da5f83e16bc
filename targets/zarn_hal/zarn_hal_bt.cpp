// Radio operations of the hardware layer over the co-processor glue and the GAP layer. Every exchange
// with the co-processor's system firmware happens under the core-2 lock.
#include "zarn_hal_bt.h"

#include "chip_port_radio.h"
#include "targets/ble_glue/services/battery_service.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/thread.h"
#include "zarn_hal_power.h"

#define TAG "ZarnHalBt"

namespace chip {

namespace {
RadioPort* installed_radio;
}

RadioPort& radio() {
    zarn_check(installed_radio);
    return *installed_radio;
}

void install_radio(RadioPort* port) {
    installed_radio = port;
}

} // namespace chip

namespace {

constexpr int32_t kCore2StartTimeoutMs = 1000;
constexpr uint32_t kModeSwitchRestartWaitMs = 10000;
constexpr uint8_t kNvmSemaphore = 8;
constexpr uint8_t kTestPacketLength = 37;

ZarnMutex* core2_mtx = nullptr;
ZarnHalBtStack stack = ZarnHalBtStackUnknown;
ZarnHalBleProfileBase* current_profile = nullptr;

} // namespace

void zarn_hal_bt_init(void) {
    ZARN_LOG_I(TAG, "Start BT initialization");
    // The semaphore, mailbox, second AES, public-key and CRC units have no clock gates on this board.
    if(!core2_mtx) core2_mtx = zarn_mutex_alloc(ZarnMutexTypeRecursive);
    ble_glue_init();
}

void zarn_hal_bt_lock_core2(void) {
    zarn_check(core2_mtx);
    zarn_check(zarn_mutex_acquire(core2_mtx, ZarnWaitForever) == ZarnStatusOk);
}

void zarn_hal_bt_unlock_core2(void) {
    zarn_check(core2_mtx);
    zarn_check(zarn_mutex_release(core2_mtx) == ZarnStatusOk);
}

bool zarn_hal_bt_ensure_c2_mode(BleGlueC2Mode mode) {
    const BleGlueCommandResult result = ble_glue_force_c2_mode(mode);
    if(result == BleGlueCommandResultOK) return true;
    if(result == BleGlueCommandResultRestartPending) {
        // The co-processor restarts into the other firmware; the device follows it.
        zarn_delay_ms(kModeSwitchRestartWaitMs);
        zarn_crash("Waiting for FUS->radio stack transition");
    }
    ZARN_LOG_E(TAG, "Failed to switch C2 mode: %d", result);
    return false;
}

bool zarn_hal_bt_start_radio_stack(void) {
    bool started = false;
    zarn_hal_bt_lock_core2();
    do {
        if(!ble_glue_wait_for_c2_start(kCore2StartTimeoutMs)) {
            ZARN_LOG_E(TAG, "Core2 start failed");
            break;
        }
        if(!zarn_hal_bt_ensure_c2_mode(BleGlueC2ModeStack)) break;
        const BleGlueC2Info* info = ble_glue_get_c2_info();
        const bool version_ok = info->VersionMajor != 0 && info->VersionMinor > 11;
        if(info->StackType == 1 && version_ok) {
            stack = ZarnHalBtStackFull;
        } else if(info->StackType == 3 && version_ok) {
            stack = ZarnHalBtStackLight;
        } else {
            stack = ZarnHalBtStackUnknown;
            ZARN_LOG_E(TAG, "Unsupported radio stack");
            break;
        }
        if(!ble_glue_start()) {
            ZARN_LOG_E(TAG, "Failed to start radio stack");
            break;
        }
        started = true;
    } while(false);
    zarn_hal_bt_unlock_core2();
    gap_extra_beacon_init();
    return started;
}

ZarnHalBtStack zarn_hal_bt_get_radio_stack(void) {
    return stack;
}

bool zarn_hal_bt_is_gatt_gap_supported(void) {
    return stack == ZarnHalBtStackLight || stack == ZarnHalBtStackFull;
}

bool zarn_hal_bt_is_testing_supported(void) {
    return stack == ZarnHalBtStackFull;
}

bool zarn_hal_bt_is_alive(void) {
    return ble_glue_is_alive();
}

bool zarn_hal_bt_is_active(void) {
    return gap_get_state() > GapStateIdle;
}

void zarn_hal_bt_reinit(void) {
    zarn_hal_power_insomnia_enter();
    zarn_hal_bt_lock_core2();
    ZARN_LOG_I(TAG, "Disconnect and stop advertising");
    zarn_hal_bt_stop_advertising();
    if(current_profile) {
        ZARN_LOG_I(TAG, "Stop current profile services");
        current_profile->config->stop(current_profile);
        current_profile = nullptr;
    }
    if(ble_glue_is_radio_stack_ready()) chip::radio().hci_reset();
    ZARN_LOG_I(TAG, "Stop BLE related RTOS threads");
    gap_thread_stop();
    ZARN_LOG_I(TAG, "Reset SHCI");
    zarn_check(ble_glue_reinit_c2());
    ble_glue_stop();
    zarn_delay_ms(100);
    zarn_hal_bt_init();
    zarn_hal_bt_unlock_core2();
    zarn_hal_bt_start_radio_stack();
    zarn_hal_power_insomnia_exit();
}

ZarnHalBleProfileBase* zarn_hal_bt_start_app(const ZarnHalBleProfileTemplate* profile_template,
    ZarnHalBleProfileParams params, const GapRootSecurityKeys* root_keys, GapEventCallback event_cb, void* context) {
    zarn_check(profile_template && root_keys);
    zarn_check(!current_profile);
    if(!ble_glue_is_radio_stack_ready()) {
        ZARN_LOG_E(TAG, "Can't start BLE App - radio stack did not start");
        return nullptr;
    }
    if(!zarn_hal_bt_is_gatt_gap_supported()) {
        ZARN_LOG_E(TAG, "Can't start Ble App - unsupported radio stack");
        return nullptr;
    }
    GapConfig config;
    profile_template->get_gap_config(&config, params);
    if(!gap_init(&config, root_keys, event_cb, context)) {
        gap_thread_stop();
        ZARN_LOG_E(TAG, "Failed to init GAP");
        return nullptr;
    }
    current_profile = profile_template->start(params);
    return current_profile;
}

ZarnHalBleProfileBase* zarn_hal_bt_change_app(const ZarnHalBleProfileTemplate* profile_template,
    ZarnHalBleProfileParams params, const GapRootSecurityKeys* root_keys, GapEventCallback event_cb, void* context) {
    zarn_check(profile_template);
    zarn_hal_bt_reinit();
    return zarn_hal_bt_start_app(profile_template, params, root_keys, event_cb, context);
}

bool zarn_hal_bt_check_profile_type(ZarnHalBleProfileBase* profile, const ZarnHalBleProfileTemplate* profile_template) {
    return profile && profile_template && profile->config == profile_template;
}

void zarn_hal_bt_start_advertising(void) {
    if(gap_get_state() == GapStateIdle) gap_start_advertising();
}

void zarn_hal_bt_stop_advertising(void) {
    if(zarn_hal_bt_is_active()) gap_stop_advertising();
}

void zarn_hal_bt_update_battery_level(uint8_t battery_level) {
    ble_svc_battery_state_update(&battery_level, nullptr);
}

void zarn_hal_bt_update_power_state(bool charging) {
    ble_svc_battery_state_update(nullptr, &charging);
}

void zarn_hal_bt_get_key_storage_buff(uint8_t** key_buff_addr, uint16_t* key_buff_size) {
    zarn_check(key_buff_addr && key_buff_size);
    size_t size = 0;
    *key_buff_addr = chip::radio().nvm_area(&size);
    *key_buff_size = uint16_t(size);
}

void zarn_hal_bt_set_key_storage_change_callback(BleGlueKeyStorageChangedCallback callback, void* context) {
    ble_glue_set_key_storage_changed_callback(callback, context);
}

void zarn_hal_bt_nvm_sram_sem_acquire(void) {
    while(!chip::radio().hsem_try_lock(kNvmSemaphore)) zarn_thread_yield();
}

void zarn_hal_bt_nvm_sram_sem_release(void) {
    chip::radio().hsem_unlock(kNvmSemaphore);
}

bool zarn_hal_bt_clear_white_list(void) {
    zarn_hal_bt_nvm_sram_sem_acquire();
    const uint8_t status = chip::radio().aci_gap_clear_security_db();
    zarn_hal_bt_nvm_sram_sem_release();
    if(status) ZARN_LOG_E(TAG, "Clear while list failed with status %d", status);
    return status == 0;
}

void zarn_hal_bt_dump_state(ZarnString* buffer) {
    chip::RadioLocalVersion version{};
    if(!ble_glue_is_radio_stack_ready()) {
        zarn_string_cat_printf(buffer, "BLE not ready");
        return;
    }
    const uint8_t status = chip::radio().hci_read_local_version_information(&version);
    zarn_string_cat_printf(buffer,
        "Ret: %d, HCI_Version: %d, HCI_Revision: %d, LMP_PAL_Version: %d, Manufacturer_Name: %d, "
        "LMP_PAL_Subversion: %d",
        status, version.hci_version, version.hci_revision, version.lmp_pal_version, version.manufacturer_name,
        version.lmp_pal_subversion);
}

void zarn_hal_bt_start_tone_tx(uint8_t channel, uint8_t power) {
    chip::radio().aci_hal_tone_start(channel, power);
}

void zarn_hal_bt_stop_tone_tx(void) {
    chip::radio().aci_hal_tone_stop();
}

void zarn_hal_bt_start_packet_tx(uint8_t channel, uint8_t pattern, uint8_t datarate) {
    chip::radio().hci_le_transmitter_test(channel, kTestPacketLength, pattern, datarate);
}

void zarn_hal_bt_start_packet_rx(uint8_t channel, uint8_t datarate) {
    chip::radio().hci_le_receiver_test(channel, datarate);
}

uint16_t zarn_hal_bt_stop_packet_test(void) {
    uint16_t packets = 0;
    chip::radio().hci_le_test_end(&packets);
    return packets;
}

void zarn_hal_bt_start_rx(uint8_t channel) {
    chip::radio().aci_hal_rx_start(channel);
}

void zarn_hal_bt_stop_rx(void) {
    chip::radio().aci_hal_rx_stop();
}

float zarn_hal_bt_rssi_from_raw(uint16_t magnitude, uint8_t gain) {
    if(magnitude == 0 || gain > 11) return -127.0f;
    int rssi = gain * 6 - 127;
    while(magnitude > 30) {
        rssi += 6;
        magnitude >>= 1;
    }
    rssi += int((uint32_t(magnitude) * 417 + 18080) / 1024);
    return float(rssi);
}

float zarn_hal_bt_get_rssi(void) {
    uint16_t magnitude = 0;
    uint8_t gain = 0;
    if(chip::radio().aci_hal_read_raw_rssi(&magnitude, &gain)) return 0.0f;
    return zarn_hal_bt_rssi_from_raw(magnitude, gain);
}

uint32_t zarn_hal_bt_get_transmitted_packets(void) {
    uint32_t packets = 0;
    chip::radio().aci_hal_le_tx_test_packet_number(&packets);
    return packets;
}
