// Test support for the FAT library: the image-file disk, temporary folders and host tools.
#include "test_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fat_test {
namespace {

// The disk that the driver functions forward to, not owned here. They ignore the drive number, and
// with no disk linked they report not initialised or not ready.
TestDisk* linked = nullptr;

DSTATUS drv_initialize(BYTE) { return linked ? linked->status() : STA_NOINIT; }
DSTATUS drv_status(BYTE) { return linked ? linked->status() : STA_NOINIT; }
DRESULT drv_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    return linked ? linked->read_sectors(buff, sector, count) : RES_NOTRDY;
}
DRESULT drv_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    return linked ? linked->write_sectors(buff, sector, count) : RES_NOTRDY;
}
DRESULT drv_ioctl(BYTE, BYTE cmd, void* buff) { return linked ? linked->ioctl(cmd, buff) : RES_NOTRDY; }

// The library is given this table's address, so it has static storage and outlives each TestDisk.
constexpr FatDiskDriver kDriver{drv_initialize, drv_status, drv_read, drv_write, drv_ioctl};

// Looks in these four folders only, not in PATH; a tool installed elsewhere counts as missing.
bool tool_exists(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace

TestDisk::TestDisk(std::string path, uint32_t sectors) : path_(std::move(path)), sectors_(sectors) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // ftruncate extends the empty file without writing data, so unwritten sectors read as zeros
    // and even a 64 GiB image takes little space.
    if (fd_ < 0 || ftruncate(fd_, off_t(sectors) * 512) != 0) throw std::runtime_error("cannot create " + path_);
    link();
}

TestDisk::TestDisk(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("cannot open " + path_);
    // A trailing partial sector is dropped: 1300 bytes give 2 sectors.
    sectors_ = uint32_t(st.st_size / 512);
    link();
}

TestDisk::~TestDisk() {
    // Unlink only if this disk is still the current one; a disk linked later must stay reachable
    // when an older one is destroyed.
    if (linked == this) linked = nullptr;
    if (fd_ >= 0) ::close(fd_);
}

void TestDisk::link() {
    linked = this;
    char drive[4];
    FATFS_LinkDriver(&kDriver, drive);
}

DRESULT TestDisk::read_sectors(BYTE* buff, LBA_t sector, UINT count) {
    if (!ready_) return RES_NOTRDY;
    // The sum is made in 64 bits so that a sector number near the top of the 32-bit range can't
    // wrap round and pass the check.
    if (uint64_t(sector) + count > sectors_) return RES_PARERR;
    const size_t size = size_t(count) * 512;
    // A short read counts as an error, so a caller never gets RES_OK for a partly filled buffer.
    return pread(fd_, buff, size, off_t(sector) * 512) == ssize_t(size) ? RES_OK : RES_ERROR;
}

DRESULT TestDisk::write_sectors(const BYTE* buff, LBA_t sector, UINT count) {
    if (!ready_) return RES_NOTRDY;
    if (uint64_t(sector) + count > sectors_) return RES_PARERR;
    // Zero means the budget is used up, and a negative value means no limit. After
    // fail_writes_after(3) the counter goes 3, 2, 1, 0 and the fourth call fails. A call for
    // several sectors costs one.
    if (writes_left_ == 0) return RES_ERROR;
    if (writes_left_ > 0) writes_left_--;
    // Each sector is logged separately, so a write of 3 sectors at 10 adds 10, 11 and 12. Calls
    // turned away above leave no entry.
    for (UINT i = 0; i < count; i++) written_.push_back(sector + i);
    const size_t size = size_t(count) * 512;
    return pwrite(fd_, buff, size, off_t(sector) * 512) == ssize_t(size) ? RES_OK : RES_ERROR;
}

DRESULT TestDisk::ioctl(BYTE cmd, void* buff) {
    if (!ready_) return RES_NOTRDY;
    switch (cmd) {
    // There is nothing to flush: pwrite hands the data straight to the kernel, where the host
    // tools can already see it.
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = sectors_;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = block_size_;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

// Works on byte offsets and ignores the ready flag, so a test can inspect the image in any disk
// state.
std::vector<uint8_t> TestDisk::read(uint64_t offset, size_t size) const {
    std::vector<uint8_t> out(size);
    if (pread(fd_, out.data(), size, off_t(offset)) != ssize_t(size)) throw std::runtime_error("short read");
    return out;
}

// Goes round the driver path: these bytes don't appear in written() and don't use up the
// write-fault budget.
void TestDisk::write(uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (pwrite(fd_, bytes.data(), bytes.size(), off_t(offset)) != ssize_t(bytes.size())) {
        throw std::runtime_error("short write");
    }
}

// Low byte first, as FAT structures are stored: 0x1234 becomes 34 12.
void TestDisk::write_u16(uint64_t offset, uint16_t v) { write(offset, {uint8_t(v), uint8_t(v >> 8)}); }

void TestDisk::write_u32(uint64_t offset, uint32_t v) {
    write(offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

uint32_t TestDisk::read_u32(uint64_t offset) const {
    const auto b = read(offset, 4);
    // Each byte is widened before the shift; otherwise it would be promoted to a signed int, and a
    // top byte of 0x80 or more would be shifted into the sign bit.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t TestDisk::read_u16(uint64_t offset) const {
    const auto b = read(offset, 2);
    return uint16_t(b[0] | b[1] << 8);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvex-fat-XXXXXX";
    // mkdtemp replaces the X characters inside the string itself, so the real folder name can be
    // taken from `pattern` only after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

TempDir::~TempDir() {
    run("rm -rf '" + dir_ + "'");
}

int run(const std::string& command, std::string* output) {
    // The export covers the whole command line that follows. An empty mtools configuration keeps
    // the user's settings out, the UTF-8 locale lets accented file names through, and the sbin
    // folders are where mkfs.fat and fsck.fat often live.
    const std::string full = "export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8 "
                             "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
    // The output has been read to its end by now. Closing earlier could cut off a command that was
    // still writing.
    const int status = pclose(pipe);
    if (output) *output = text;
    // -1 covers a command ended by a signal as well as a pipe that couldn't be opened, so it can't
    // be confused with an exit status of 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool fat_tools_available() {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mdir", "mcopy", "mtype", "mmd", "mlabel"}) {
        if (!tool_exists(tool)) return false;
    }
    return true;
}

bool fsck_clean(const std::string& image, uint64_t offset, std::string* output) {
    std::string target = image;
    // fsck.fat checks from the start of a file, so a volume inside a partition is first copied to
    // a file beside the image. An offset of 1048576 skips 2048 sectors, and the copy runs to the
    // end of the image.
    if (offset) {
        target = image + ".part";
        run("dd if='" + image + "' of='" + target + "' bs=512 skip=" + std::to_string(offset / 512) +
            " conv=sparse status=none");
    }
    const int status = run("fsck.fat -n '" + target + "'", output);
    return status == 0;
}

std::string mtools_image(const std::string& image, uint64_t offset) {
    return "-i '" + image + (offset ? "@@" + std::to_string(offset) : "") + "'";
}

FRESULT write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode) {
    FIL f;
    FRESULT res = f_open(&f, path, mode);
    if (res != FR_OK) return res;
    UINT written = 0;
    res = f_write(&f, data.data(), UINT(data.size()), &written);
    // The library reports a full disk as FR_OK with a short count; it is turned into an error here
    // so callers need to check only the result.
    if (res == FR_OK && written != data.size()) res = FR_DENIED;
    // The file is closed even after a failed write, but the earlier error is the one returned.
    const FRESULT closed = f_close(&f);
    return res != FR_OK ? res : closed;
}

FRESULT read_file(const char* path, std::vector<uint8_t>* data) {
    FIL f;
    FRESULT res = f_open(&f, path, FA_READ);
    if (res != FR_OK) return res;
    // The buffer is sized from the directory entry's length and its old contents are replaced.
    // Reading fewer bytes than that is reported as FR_INT_ERR. If the open fails, `data` is left
    // untouched.
    data->assign(size_t(f_size(&f)), 0);
    UINT got = 0;
    res = f_read(&f, data->data(), UINT(data->size()), &got);
    if (res == FR_OK && got != data->size()) res = FR_INT_ERR;
    const FRESULT closed = f_close(&f);
    return res != FR_OK ? res : closed;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // The bytes depend only on the seed, so the same call gives the same data again. Adding 1
    // makes seed 0 start from 1, because this shift-and-xor generator would never leave zero.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

// A folder that can't be opened gives the same empty list as an empty one, and a read error ends
// the list early.
std::vector<std::string> list_dir(const char* path) {
    std::vector<std::string> names;
    DIR dir;
    if (f_opendir(&dir, path) != FR_OK) return names;
    FILINFO info;
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0]) names.emplace_back(info.fname);
    (void)f_closedir(&dir);
    return names;
}

} // namespace fat_test
