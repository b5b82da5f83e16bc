// The SD card as the FAT library's block device.
#pragma once

#include "lib/platform/fat/fat_diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const FatDiskDriver user_driver;

#ifdef __cplusplus
}
#endif
