// Disk functions over the SD card driver: a drive is ready exactly when the card answers "ready".
// Single-sector reads go through the sector cache; writes drop what they overwrite, and a failed
// transfer (the driver may have re-initialised the card) drops the whole cache.
#include "user_diskio.h"

#include <cstring>

#include "sector_cache.h"
#include "targets/zarn_hal/zarn_hal_sd.h"

namespace {

bool card_ready() {
    return zarn_hal_sd_get_card_state() == ZarnStatusOk;
}

// A transfer that failed because the card has left the slot is "not ready", not a disk error.
DRESULT transfer_failed() {
    sector_cache_invalidate_range(0, UINT32_MAX);
    return zarn_hal_sd_is_present() ? RES_ERROR : RES_NOTRDY;
}

// Called on every mount and format, after the card was (re-)initialised: nothing cached is trusted.
DSTATUS user_initialize(BYTE pdrv) {
    sector_cache_init();
    return 0;
}

DSTATUS user_status(BYTE pdrv) {
    return card_ready() ? 0 : STA_NOINIT;
}

// The card driver takes word pointers but moves bytes, so any buffer alignment is accepted.
DRESULT user_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if(count == 1) {
        if(const uint8_t* cached = sector_cache_get(sector)) {
            memcpy(buff, cached, SECTOR_SIZE);
            return RES_OK;
        }
    }
    if(zarn_hal_sd_read_blocks(reinterpret_cast<uint32_t*>(buff), sector, count) != ZarnStatusOk) {
        return transfer_failed();
    }
    if(count == 1) sector_cache_put(sector, buff);
    return RES_OK;
}

DRESULT user_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    sector_cache_invalidate_range(sector, sector + count);
    if(zarn_hal_sd_write_blocks(reinterpret_cast<const uint32_t*>(buff), sector, count) != ZarnStatusOk) {
        return transfer_failed();
    }
    return RES_OK;
}

// GET_BLOCK_SIZE answers the logical block size (512): the library takes it as an erase block of
// 512 sectors, which only moves the first partition of a fresh format to sector 512.
DRESULT user_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if(!card_ready()) return RES_NOTRDY;
    ZarnHalSdInfo info;
    switch(cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        if(zarn_hal_sd_info(&info) != ZarnStatusOk) return RES_ERROR;
        *static_cast<DWORD*>(buff) = info.logical_block_count;
        return RES_OK;
    case GET_BLOCK_SIZE:
        if(zarn_hal_sd_info(&info) != ZarnStatusOk) return RES_ERROR;
        *static_cast<DWORD*>(buff) = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

} // namespace

const FatDiskDriver user_driver = {
    user_initialize,
    user_status,
    user_read,
    user_write,
    user_ioctl,
};
