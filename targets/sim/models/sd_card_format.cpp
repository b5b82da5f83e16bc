// Formats a card image through the firmware's FAT library with a file-backed disk, at board start.
#include "sd_card_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "lib/platform/fat/fat_diskio.h"
#include "lib/platform/fat/fat_fs.h"

namespace sim {

namespace {

// Writes a FAT volume with a label into an image file by running the FAT library over disk hooks
// that turn sector requests into reads and writes of one open file descriptor.
// sd_card_factory_format opens the image, works out its sector count and links the hooks, then
// formats, mounts and labels in that order. The hooks find the descriptor and sector count in
// globals, so two formats must not run at the same time.
constexpr UINT kSectorSize = 512;
constexpr char kLabel[] = "Korvex SD";

// The one image being formatted; the disk hooks carry no context of their own.
int image_fd = -1;
LBA_t image_sectors = 0;

DSTATUS image_initialize(BYTE) {
    return image_fd < 0 ? STA_NOINIT : 0;
}

DSTATUS image_status(BYTE lun) {
    return image_initialize(lun);
}

DRESULT image_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    const size_t bytes = size_t(count) * kSectorSize;
    // A short transfer counts as an error, as when a read runs past the end of the image. Sector 3
    // with a count of 2 is 1024 bytes at offset 1536.
    return pread(image_fd, buff, bytes, off_t(sector) * kSectorSize) == ssize_t(bytes) ? RES_OK : RES_ERROR;
}

DRESULT image_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    const size_t bytes = size_t(count) * kSectorSize;
    return pwrite(image_fd, buff, bytes, off_t(sector) * kSectorSize) == ssize_t(bytes) ? RES_OK : RES_ERROR;
}

DRESULT image_ioctl(BYTE, BYTE cmd, void* buff) {
    switch(cmd) {
    case CTRL_SYNC:
        return fsync(image_fd) == 0 ? RES_OK : RES_ERROR;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = image_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = kSectorSize;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

constexpr FatDiskDriver kImageDriver = {image_initialize, image_status, image_read, image_write, image_ioctl};

} // namespace

bool sd_card_factory_format(const std::string& path) {
    image_fd = ::open(path.c_str(), O_RDWR);
    if(image_fd < 0) return false;
    struct stat info {};
    bool ok = fstat(image_fd, &info) == 0;
    // The division drops a partial last sector: 1300 bytes give 2 sectors.
    image_sectors = LBA_t(info.st_size / kSectorSize);

    char drive[4];
    std::array<BYTE, kSectorSize> work{};
    FATFS fs{};
    ok = ok && FATFS_LinkDriver(&kImageDriver, drive) == 0;
    ok = ok && f_mkfs(drive, FM_ANY, 0, work.data(), UINT(work.size())) == FR_OK;
    ok = ok && f_mount(&fs, drive, 1) == FR_OK;
    ok = ok && f_setlabel(kLabel) == FR_OK;
    // fs lives in this stack frame, so the library has to let go of it before the function
    // returns.
    f_mount(nullptr, drive, 0);
    // fsync stands before ok so that it runs even after an earlier step failed.
    ok = fsync(image_fd) == 0 && ok;
    ::close(image_fd);
    image_fd = -1;
    return ok;
}

} // namespace sim
