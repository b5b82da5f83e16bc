// The radio stack application: the stack's configuration handed to the co-processor and its start.
#include "ble_glue_i.h"

#include "zarn/core/log.h"

#define TAG "Ble"

bool ble_app_init() {
    chip::RadioBleConfig config{};
    config.attribute_records = 68;
    config.services = 8;
    config.attribute_value_size = 1344;
    config.links = 2;
    config.extended_packet_length = true;
    config.prepare_write_list = 46;
    config.memory_blocks = 96;
    config.att_mtu = 414;
    config.clock_accuracy_ppm = 500;
    config.hse_startup = 328;
    config.viterbi = true;
    config.channels_coc = 32;
    config.advertising_sets = 1;
    config.advertising_length = 1650;
    uint8_t status = ble_glue_system_command([](chip::RadioPort& radio) { return radio.shci_c2_config(); });
    if(status) ZARN_LOG_E(TAG, "Failed to configure 2nd core: %d", status);
    status = ble_glue_system_command([&](chip::RadioPort& radio) { return radio.shci_c2_ble_init(config); });
    if(status) {
        ZARN_LOG_E(TAG, "Failed to start BLE stack: %d", status);
        return false;
    }
    ble_glue_system_command([](chip::RadioPort& radio) { return radio.shci_c2_set_flash_activity_control(true); });
    return true;
}
