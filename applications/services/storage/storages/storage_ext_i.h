// Private data of the SD card backend, shared by its card handling and its FAT file access.
#pragma once

#include "storage_ext.h"
#include "targets/fatfs/fatfs.h"

// The single volume, its path, and whether the backend is waiting for a card to mount.
struct SDData {
    FATFS* fs;
    const char* path;
    bool sd_was_present;
};

// The table of FAT-backed file, directory and common operations.
extern const FS_Api storage_ext_fs_api;
