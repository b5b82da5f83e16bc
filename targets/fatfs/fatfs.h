// The FAT library's hookup: the card as its disk, the volume path and the clock for entry stamps.
#pragma once

#include "lib/platform/fat/fat_fs.h"

#ifdef __cplusplus
extern "C" {
#endif

// The volume path the disk driver is linked under ("0:/" once fatfs_init has run).
extern char fatfs_path[4];

// Links the SD card driver as the library's disk.
void fatfs_init(void);

#ifdef __cplusplus
}
#endif
