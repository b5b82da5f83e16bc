// Links the card as the FAT library's disk, and stamps FAT entries with the RTC time.
#include "fatfs.h"

#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "user_diskio.h"
#include "zarn/core/check.h"

char fatfs_path[4];

void fatfs_init(void) {
    zarn_check(FATFS_LinkDriver(&user_driver, fatfs_path) == 0);
}

DWORD get_fattime(void) {
    DateTime now;
    zarn_hal_rtc_get_datetime(&now);
    return DWORD(now.year - 1980) << 25 | DWORD(now.month) << 21 | DWORD(now.day) << 16 | DWORD(now.hour) << 11 |
           DWORD(now.minute) << 5 | DWORD(now.second / 2);
}
