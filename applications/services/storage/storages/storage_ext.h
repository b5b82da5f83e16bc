// The SD card backend behind "/ext": card detection, mounting, formatting and FAT file access.
#pragma once

#include "applications/services/storage/storage_glue.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs the FAT table, the card-detection tick and the backend data, and mounts a card that is
// present at start-up without any LED sequence.
void storage_ext_init(StorageData* storage);

// Card detection: mounts an inserted card, unmounts a removed one.
void storage_ext_tick(StorageData* storage);

// Up to ten attempts; `notify` plays the LED sequences. Also runs a pending wipe of "/int".
FS_Error sd_mount_card(StorageData* storage, bool notify);
void sd_unmount_card(StorageData* storage);
// FAT12/16/32 by size, labelled "Korvex SD", then mounted.
FS_Error sd_format_card(StorageData* storage);
FS_Error sd_card_info(StorageData* storage, SDInfo* info);

// FAT library result to storage error.
FS_Error storage_ext_parse_error(int32_t fat_result);

#ifdef __cplusplus
}
#endif
