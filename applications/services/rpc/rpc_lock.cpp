// The PIN lock as the RPC session sees it: while a PIN is stored and the desktop's persistent lock
// flag is set, no host reads or changes files, drives applications, injects keys or restarts the
// device past its lock screen. Health, version, information, clock and lock status still answer.
#include "rpc_i.h"

#include <algorithm>
#include <iterator>

#include "targets/zarn_hal/zarn_hal_rtc.h"

namespace {

// The stored PIN's length sits in the top four bits; a PIN counts as set with 4 to 10 keys.
constexpr uint32_t kPinLengthShift = 28;
constexpr uint32_t kPinLengthMin = 4;
constexpr uint32_t kPinLengthMax = 10;

constexpr pb_size_t kRefusedWhilePinLocked[] = {
    PB_Main_storage_list_request_tag,
    PB_Main_storage_read_request_tag,
    PB_Main_storage_write_request_tag,
    PB_Main_storage_delete_request_tag,
    PB_Main_storage_mkdir_request_tag,
    PB_Main_storage_md5sum_request_tag,
    PB_Main_storage_stat_request_tag,
    PB_Main_storage_info_request_tag,
    PB_Main_storage_rename_request_tag,
    PB_Main_storage_timestamp_request_tag,
    PB_Main_storage_tar_extract_request_tag,
    PB_Main_storage_backup_create_request_tag,
    PB_Main_storage_backup_restore_request_tag,
    PB_Main_app_start_request_tag,
    PB_Main_app_exit_request_tag,
    PB_Main_app_load_file_request_tag,
    PB_Main_app_button_press_request_tag,
    PB_Main_app_button_release_request_tag,
    PB_Main_app_button_press_release_request_tag,
    PB_Main_app_data_exchange_request_tag,
    PB_Main_gui_send_input_event_request_tag,
    PB_Main_system_reboot_request_tag,
    PB_Main_system_factory_reset_request_tag,
    PB_Main_system_update_request_tag,
};

} // namespace

bool rpc_is_refused_while_pin_locked(pb_size_t tag) {
    return std::find(std::begin(kRefusedWhilePinLocked), std::end(kRefusedWhilePinLocked), tag) !=
           std::end(kRefusedWhilePinLocked);
}

bool rpc_is_pin_locked(void) {
    const uint32_t length = zarn_hal_rtc_get_pin_value() >> kPinLengthShift;
    const bool pin_set = length >= kPinLengthMin && length <= kPinLengthMax;
    return pin_set && zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagLock);
}
