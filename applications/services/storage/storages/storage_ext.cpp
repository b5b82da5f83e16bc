// SD card life cycle: detection, mounting with retries and LED progress, unmounting, formatting,
// card information and the wipe of "/int" that a factory reset leaves for the next mount.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applications/services/notification/notification.h"
#include "applications/services/notification/notification_messages.h"
#include "storage_ext_i.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_sd.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

constexpr char TAG[] = "StorageExt";
constexpr char kFormatLabel[] = "Korvex SD";
// Where "/int" lives on the card.
constexpr char kIntDirectory[] = "/.int";
constexpr uint32_t kMountRetryPauseMs = 1000;
// Work buffer for f_mkfs in bytes; the library needs room for at least one sector.
constexpr UINT kFormatWorkSize = 512;

// Static because the FAT library keeps the pointer given to f_mount and uses it until the volume
// is unmounted.
FATFS sd_fs;

// The values index the `sequences` array in sd_notify, so both lists must keep the same order.
enum class SdSequence { Wait, WaitOff, Success, Eject, Error };

#define SD_BLINK_THREE_TIMES(on, off) \
    &(on), &message_delay_50, &(off), &message_delay_50, &(on), &message_delay_50, &(off), &message_delay_50, \
        &(on), &message_delay_50, &(off), &message_delay_50

// These lights are meant to outlast the sequence while a mount attempt runs. sd_sequence_wait_off
// then clears the same two colours.
const NotificationSequence sd_sequence_wait = {&message_red_255, &message_blue_255, &message_do_not_reset, nullptr};
const NotificationSequence sd_sequence_wait_off = {&message_red_0, &message_blue_0, nullptr};
const NotificationSequence sd_sequence_success = {SD_BLINK_THREE_TIMES(message_green_255, message_green_0), nullptr};
const NotificationSequence sd_sequence_eject = {SD_BLINK_THREE_TIMES(message_blue_255, message_blue_0), nullptr};
const NotificationSequence sd_sequence_error = {SD_BLINK_THREE_TIMES(message_red_255, message_red_0), nullptr};
#undef SD_BLINK_THREE_TIMES

// The card's progress on the status LED: wait (red and blue on), wait-off, and three 50 ms blinks
// of green (success), blue (eject) or red (error). Without the notification service (tests that
// run the storage service alone) nothing shows.
void sd_notify(SdSequence sequence) {
    if(!zarn_record_exists(RECORD_NOTIFICATION)) return;
    const NotificationSequence* sequences[] = {
        &sd_sequence_wait, &sd_sequence_wait_off, &sd_sequence_success, &sd_sequence_eject, &sd_sequence_error};
    auto* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    notification_message(notification, sequences[static_cast<int>(sequence)]);
    zarn_record_close(RECORD_NOTIFICATION);
}

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

bool same_object(const FILEID& a, const FILEID& b) {
    return a.is_dir == b.is_dir && a.clust == b.clust && a.entry == b.entry;
}

// Removes `root` with everything in it, one open directory at a time and without recursion: files
// are unlinked as they are listed, a subdirectory is entered, and an emptied directory is unlinked
// before its parent is listed again. A missing `root` counts as removed. On a damaged card a folder
// can lead back up (to `root` or above it, as far as the volume's root): that, or a tree deeper than
// STORAGE_TREE_DEPTH_MAX, ends the removal with FR_INT_ERR before anything outside is touched.
FRESULT remove_tree(const std::string& root) {
    FILINFO entry;
    FRESULT result = f_stat(root.c_str(), &entry);
    if(result == FR_NO_FILE) return FR_OK;
    if(result != FR_OK) return result;

    // The folders the walk is inside: the volume's root, the parents of `root`, then the path.
    std::vector<FILEID> inside;
    for(size_t end = 0; end != std::string::npos; end = root.find('/', end + 1)) {
        FILEID id;
        result = f_identify(root.substr(0, end).c_str(), &id);
        if(result != FR_OK) return result;
        inside.push_back(id);
    }
    std::string path = root;
    DIR dir;
    for(;;) {
        FILEID here;
        result = f_identify(path.c_str(), &here);
        if(result != FR_OK) return result;
        if(path != root) {
            const bool loop =
                std::any_of(inside.begin(), inside.end(), [&](const FILEID& id) { return same_object(id, here); });
            if(loop || inside.size() > STORAGE_TREE_DEPTH_MAX) return FR_INT_ERR;
        }
        inside.push_back(here);
        result = f_opendir(&dir, path.c_str());
        if(result != FR_OK) return result;
        bool entered = false;
        for(;;) {
            result = f_readdir(&dir, &entry);
            if(result != FR_OK || entry.fname[0] == 0) break;
            const std::string child = path + "/" + entry.fname;
            if(entry.fattrib & AM_DIR) {
                path = child;
                entered = true;
                break;
            }
            result = f_unlink(child.c_str());
            if(result != FR_OK) break;
        }
        f_closedir(&dir);
        if(result != FR_OK) return result;
        if(entered) continue;
        inside.pop_back();
        result = f_unlink(path.c_str());
        if(result != FR_OK || path == root) return result;
        path.resize(path.rfind('/'));
        inside.pop_back();
    }
}

// One mount attempt; true when it settled the status (mounted, or no file system on the card).
bool mount_attempt(StorageData* storage, bool power_reset) {
    SDData* sd = sd_data(storage);
    // Hardware comes first, as the FAT library cannot read the card before it is initialized. A
    // failure here is worth another attempt and returns false.
    if(zarn_hal_sd_init(power_reset) != ZarnStatusOk) {
        storage->status = StorageStatusErrorInternal;
        return false;
    }
    FRESULT result = f_mount(sd->fs, sd->path, 1);
    // The option 1 makes f_mount read the card at once. A missing file system is let through,
    // because f_getfree below reports it again and settles the status as StorageStatusNoFS.
    if(result != FR_OK && result != FR_NO_FILESYSTEM) {
        storage->status = StorageStatusNotMounted;
        return false;
    }
    DWORD free_clusters;
    FATFS* fs;
    result = f_getfree(sd->path, &free_clusters, &fs);
    if(result == FR_OK) {
        storage->status = StorageStatusOK;
        return true;
    }
    if(result == FR_NO_FILESYSTEM) {
        storage->status = StorageStatusNoFS;
        // Trying again would not bring a file system, so the retries end even though the card is
        // unusable until it is formatted.
        return true;
    }
    storage->status = StorageStatusNotAccessible;
    return false;
}

// The factory reset's wipe request stays set until the wipe has really happened, so a reset done
// without a card (or a failed wipe) is carried out on the next mount instead of being forgotten.
FS_Error wipe_internal_if_requested() {
    if(!zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStorageFormatInternal)) return FSE_OK;
    ZARN_LOG_I(TAG, "deleting internal storage directory");
    // On failure the flag is left set and the part already deleted stays deleted; the next mount
    // carries on with what remains.
    if(remove_tree(kIntDirectory) != FR_OK) return FSE_INTERNAL;
    zarn_hal_rtc_reset_flag(ZarnHalRtcFlagStorageFormatInternal);
    return FSE_OK;
}

// A mounted card that no longer answers "ready" has been swapped or lost its power, however short the
// gap was (the slot's switch may never have been seen open): it is unmounted as removed and, still
// in the slot, mounted as a new card on the next tick (so the service sees the unmount, then the
// mount).
bool card_swapped(const StorageData* storage) {
    const bool answering = storage->status == StorageStatusOK || storage->status == StorageStatusNoFS;
    return answering && zarn_hal_sd_get_card_state() != ZarnStatusOk;
}

void tick(StorageData* storage, bool notify) {
    SDData* sd = sd_data(storage);
    if(!sd->sd_was_present && (!zarn_hal_sd_is_present() || card_swapped(storage))) {
        ZARN_LOG_I(TAG, "card removed");
        sd->sd_was_present = true;
        sd_unmount_card(storage);
        if(notify) sd_notify(SdSequence::Eject);
    } else if(sd->sd_was_present) {
        if(!zarn_hal_sd_is_present()) return;
        ZARN_LOG_I(TAG, "card detected");
        sd->sd_was_present = false;
        sd_mount_card(storage, notify);
        if(!zarn_hal_sd_is_present()) {
            ZARN_LOG_I(TAG, "card removed while mounting");
            sd_unmount_card(storage);
            sd->sd_was_present = true;
        }
    }
}

} // namespace

void storage_ext_init(StorageData* storage) {
    fatfs_init();
    // The flag starts as true, which makes the tick below treat a card that is already in the slot
    // as just inserted.
    storage->data = new SDData{&sd_fs, fatfs_path, true};
    storage->api.tick = storage_ext_tick;
    storage->fs_api = &storage_ext_fs_api;
    // Presence detection and the fields above have to be ready before the first tick, which reads
    // both.
    zarn_hal_sd_presence_init();
    tick(storage, false);
}

void storage_ext_tick(StorageData* storage) {
    tick(storage, true);
}

FS_Error sd_mount_card(StorageData* storage, bool notify) {
    bool settled = false;
    // Counts down so that even values of `n` ask for a power reset: from ten, attempts run with
    // reset, without, with, and so on. The loop ends early when the status is settled or the card
    // is pulled out.
    for(uint8_t n = zarn_hal_sd_max_mount_retry_count(); n > 0 && !settled && zarn_hal_sd_is_present(); n--) {
        if(notify) sd_notify(SdSequence::Wait);
        settled = mount_attempt(storage, n % 2 == 0);
        if(notify) sd_notify(SdSequence::WaitOff);
        if(!settled) {
            zarn_delay_ms(kMountRetryPauseMs);
            ZARN_LOG_E(TAG, "init cycle %d, error: %s", int(n), storage_data_status_text(storage));
        }
    }
    storage_data_timestamp(storage);

    // This also catches a settled attempt that found no file system, and a card that was gone
    // before the first attempt.
    if(storage->status != StorageStatusOK) {
        ZARN_LOG_E(TAG, "sd init error: %s", storage_data_status_text(storage));
        if(notify) sd_notify(SdSequence::Error);
        return FSE_INTERNAL;
    }
    ZARN_LOG_I(TAG, "card mounted");
    // Runs after the mount because it needs the file system. If the wipe fails, the caller gets an
    // error while the status stays StorageStatusOK and the card remains mounted.
    if(wipe_internal_if_requested() != FSE_OK) {
        if(notify) sd_notify(SdSequence::Error);
        return FSE_INTERNAL;
    }
    if(notify) sd_notify(SdSequence::Success);
    return FSE_OK;
}

void sd_unmount_card(StorageData* storage) {
    // The status changes first, so the storage is already marked not ready when f_mount with a
    // null pointer unregisters the volume.
    storage->status = StorageStatusNotReady;
    f_mount(nullptr, sd_data(storage)->path, 0);
}

FS_Error sd_format_card(StorageData* storage) {
    SDData* sd = sd_data(storage);
    const auto work = std::make_unique<uint8_t[]>(kFormatWorkSize);
    FRESULT result = f_mkfs(sd->path, FM_ANY, 0, work.get(), kFormatWorkSize);
    if(result != FR_OK) {
        storage->status = StorageStatusNotAccessible;
        return storage_ext_parse_error(result);
    }
    // The status follows the steps, so a failure leaves the last stage reached: StorageStatusNoFS
    // if labelling fails, StorageStatusNotMounted if mounting fails.
    storage->status = StorageStatusNoFS;
    result = f_setlabel(kFormatLabel);
    if(result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        result = f_mount(sd->fs, sd->path, 1);
        if(result == FR_OK) storage->status = StorageStatusOK;
    }
    return storage_ext_parse_error(result);
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* sd = sd_data(storage);
    // Clearing first means that a part which cannot be read stays zero. The file system and card
    // parts are gathered independently.
    memset(info, 0, sizeof(SDInfo));
    FRESULT result = f_getlabel(sd->path, info->label, nullptr);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if(result == FR_OK) {
            const uint32_t sectors_per_cluster = fs->csize;
            // The library's n_fatent is the number of clusters plus two, as the first two table
            // entries stand for no cluster.
            const uint32_t clusters = fs->n_fatent - 2;
            // Dividing first keeps the product within 32 bits. 64 sectors times 1000000 clusters
            // is 64000000; divided by 1024 that is 62500, times 512 gives 32000000 KB. The result
            // is rounded down to a multiple of 512 KB.
            info->kb_total = sectors_per_cluster * clusters / 1024 * 512;
            info->kb_free = free_clusters * sectors_per_cluster / 1024 * 512;
            info->cluster_size = uint16_t(sectors_per_cluster);
            info->sector_size = FAT_SECTOR_SIZE;
            // SDFsType uses the library's numbers 1 to 4. Any other kind becomes 0, which
            // sd_api_get_fs_type_text shows as "UNKNOWN".
            info->fs_type = (fs->fs_type >= FS_FAT12 && fs->fs_type <= FS_EXFAT) ? SDFsType(fs->fs_type) : SDFsType(0);
        }
    }

    ZarnHalSdInfo card;
    if(zarn_hal_sd_info(&card) == ZarnStatusOk) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    // Reports the file system part alone: failing to read the card's own data leaves those fields
    // zero without an error.
    return storage_ext_parse_error(result);
}
