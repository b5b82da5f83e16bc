// Disk hooks of the FAT library: the linked block-device driver and the clock for entry stamps.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef char TCHAR;
// Sector numbers: 32 bits cover every FAT volume (2 TiB of 512-byte sectors).
typedef uint32_t LBA_t;

// Drive status bits.
typedef BYTE DSTATUS;
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

// Results of the disk functions.
typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

// disk_ioctl codes: CTRL_SYNC flushes, GET_SECTOR_COUNT and GET_BLOCK_SIZE (erase block, in
// sectors) fill a DWORD, GET_SECTOR_SIZE fills a WORD.
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3
#define CTRL_TRIM 4

// A block-device driver; `lun` is always 0 (one volume).
typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} FatDiskDriver;

// Links `driver` as the disk of volume 0 (replacing any earlier one) and writes the volume path
// "0:/" into `path` (at least 4 bytes). Returns 0 on success, 1 for a null driver.
uint8_t FATFS_LinkDriver(const FatDiskDriver* driver, char* path);

// The disk functions the library calls; they forward to the linked driver. Without one the drive
// reports STA_NOINIT and every transfer RES_NOTRDY.
DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

// Current time packed as FAT date and time: bits 25..31 year - 1980, 21..24 month, 16..20 day,
// 11..15 hour, 5..10 minute, 0..4 seconds / 2. Provided by the system; a build without a clock
// gets a default that answers 2000-01-01 00:00:00.
DWORD get_fattime(void);

#ifdef __cplusplus
}
#endif
