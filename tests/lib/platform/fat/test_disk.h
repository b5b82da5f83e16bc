// Test support for the FAT library: a disk image file linked as disk 0, with counters and faults,
// and the host's FAT tools (dosfstools, mtools) as an independent check.
#pragma once

#include "lib/platform/fat/fat_fs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fat_test {

// A sparse image file serving the disk hooks. One is linked at a time.
class TestDisk {
public:
    // Creates (or replaces) an image of `sectors` 512-byte sectors at `path` and links it.
    TestDisk(std::string path, uint32_t sectors);
    // Links an existing image (made by a host tool).
    explicit TestDisk(std::string path);
    ~TestDisk();
    TestDisk(const TestDisk&) = delete;
    TestDisk& operator=(const TestDisk&) = delete;

    const std::string& path() const { return path_; }
    uint32_t sectors() const { return sectors_; }

    // Disk state and faults.
    void set_ready(bool ready) { ready_ = ready; }
    void set_block_size(uint32_t sectors) { block_size_ = sectors; }
    // Writes after the next `n` succeed fail with RES_ERROR; a negative n never fails.
    void fail_writes_after(int n) { writes_left_ = n; }

    // Every sector written since the last reset_write_log, in order.
    const std::vector<uint32_t>& written() const { return written_; }
    void reset_write_log() { written_.clear(); }

    std::vector<uint8_t> read(uint64_t offset, size_t size) const;
    void write(uint64_t offset, const std::vector<uint8_t>& bytes);
    void write_u8(uint64_t offset, uint8_t v) { write(offset, {v}); }
    void write_u16(uint64_t offset, uint16_t v);
    void write_u32(uint64_t offset, uint32_t v);
    uint32_t read_u32(uint64_t offset) const;
    uint16_t read_u16(uint64_t offset) const;

    // Driver entry points (called through the linked table).
    DSTATUS status() const { return ready_ ? 0 : STA_NOINIT; }
    DRESULT read_sectors(BYTE* buff, LBA_t sector, UINT count);
    DRESULT write_sectors(const BYTE* buff, LBA_t sector, UINT count);
    DRESULT ioctl(BYTE cmd, void* buff);

private:
    void link();

    std::string path_;
    int fd_ = -1;
    uint32_t sectors_ = 0;
    uint32_t block_size_ = 1;
    bool ready_ = true;
    int writes_left_ = -1;
    std::vector<uint32_t> written_;
};

// A private temporary directory removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Runs a shell command; returns its exit status and fills `output` with stdout and stderr.
int run(const std::string& command, std::string* output = nullptr);
// Are mkfs.fat, fsck.fat and the mtools commands installed?
bool fat_tools_available();
// fsck.fat -n on the volume starting at byte `offset` of the image (copied out when non-zero).
// Returns true when it reports no problem; the report goes to *output.
bool fsck_clean(const std::string& image, uint64_t offset, std::string* output);
// mtools image argument for a volume at byte `offset`.
std::string mtools_image(const std::string& image, uint64_t offset = 0);

// Helpers over the library.
FRESULT write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT read_file(const char* path, std::vector<uint8_t>* data);
std::vector<uint8_t> pattern(size_t size, uint32_t seed);
// Names listed by f_readdir, in order.
std::vector<std::string> list_dir(const char* path);

} // namespace fat_test
