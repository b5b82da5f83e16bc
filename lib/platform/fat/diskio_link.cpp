// The linked disk driver behind the disk functions, and the default clock.
#include "fat_diskio.h"

#include <cstring>

namespace {
// Only the pointer is kept, so the driver structure must stay valid for as long as it is linked.
const FatDiskDriver* linked_driver = nullptr;
} // namespace

extern "C" uint8_t FATFS_LinkDriver(const FatDiskDriver* driver, char* path) {
    if (!driver) return 1;
    linked_driver = driver;
    // The fourth byte copied is the terminating NUL.
    if (path) std::memcpy(path, "0:/", 4);
    return 0;
}

// Only drive 0 exists; another number is answered here without reaching the driver.
extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    if (!linked_driver || pdrv != 0) return STA_NOINIT;
    return linked_driver->disk_initialize(pdrv);
}

extern "C" DSTATUS disk_status(BYTE pdrv) {
    if (!linked_driver || pdrv != 0) return STA_NOINIT;
    return linked_driver->disk_status(pdrv);
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (!linked_driver || pdrv != 0) return RES_NOTRDY;
    return linked_driver->disk_read(pdrv, buff, sector, count);
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (!linked_driver || pdrv != 0) return RES_NOTRDY;
    return linked_driver->disk_write(pdrv, buff, sector, count);
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (!linked_driver || pdrv != 0) return RES_NOTRDY;
    return linked_driver->disk_ioctl(pdrv, cmd, buff);
}

// Weak so that the system's clock replaces it; 2000-01-01 00:00:00.
extern "C" __attribute__((weak)) DWORD get_fattime(void) {
    // Year 20, month 1 and day 1 give 0x28210000: date word 0x2821, time word 0. FAT counts months
    // and days from 1, so zeros there would not form a date.
    return DWORD(2000 - 1980) << 25 | DWORD(1) << 21 | DWORD(1) << 16;
}
