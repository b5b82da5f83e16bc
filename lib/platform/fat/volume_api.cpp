// Volume-wide queries and settings: free clusters, label and serial number.
#include "directory.h"

#include <algorithm>
#include <cstring>

using namespace fat;

namespace {

constexpr UINT kLabelLength = 11;
// Eleven code page characters take at most three UTF-8 bytes each, plus the NUL: 11 * 3 + 1 = 34.
// The buffer given to f_getlabel must be this large.
constexpr UINT kLabelBufferSize = 34;

// Offsets of the boot signature, serial number and label in a boot sector.
struct BootFields {
    UINT signature;
    UINT serial;
    UINT label;
};

BootFields boot_fields(const FATFS* fs) {
    // FAT32 has 28 more bytes of fields ahead of these, so 38, 39 and 43 move to 66, 67 and 71.
    return fs->fs_type == FS_FAT32 ? BootFields{66, 67, 71} : BootFields{38, 39, 43};
}

bool label_char_allowed(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && !std::strchr("\"*+,./:;<=>?[\\]|", c);
}

// The upper-cased, space-padded 11 bytes of a label; FR_INVALID_NAME for a bad one.
FRESULT label_parse(const TCHAR* text, BYTE* out) {
    std::fill(out, out + kLabelLength, BYTE(' '));
    UINT n = 0;
    for (; *text; text++) {
        // A twelfth character is an error, not cut off. Spaces are allowed, so a label of only
        // spaces ends up the same as an empty one.
        if (!label_char_allowed(*text) || n == kLabelLength) return FR_INVALID_NAME;
        const char c = *text;
        out[n++] = BYTE(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
    return FR_OK;
}

// Keeps the label field of the boot sector (and its FAT32 backup) in step with the root entry.
FRESULT boot_label_store(FATFS* fs, const BYTE* name) {
    // What the boot sector holds for a volume without a label; the root directory simply has no
    // label entry then.
    static constexpr BYTE kNoName[kLabelLength] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const bool empty = std::all_of(name, name + kLabelLength, [](BYTE b) { return b == ' '; });
    const BYTE* text = empty ? kNoName : name;
    const BootFields f = boot_fields(fs);
    FRESULT res = window_move(fs, fs->volbase);
    if (res != FR_OK) return res;
    // Without a usable backup both slots name the same sector, and the second pass just writes the
    // same bytes into the window again.
    LBA_t sectors[2] = {fs->volbase, fs->volbase};
    if (fs->fs_type == FS_FAT32) {
        const WORD backup = ld16(fs->win + 50);
        // The backup must lie ahead of the table, or a bad field could send the label into the FAT
        // or the data.
        if (backup != 0 && fs->volbase + backup < fs->fatbase) sectors[1] = fs->volbase + backup;
    }
    for (LBA_t sector : sectors) {
        res = window_move(fs, sector);
        if (res != FR_OK) return res;
        // Without signature 0x29 the serial and label fields are not present, so that sector is
        // left as it is.
        if (fs->win[f.signature] != 0x29 || ld16(fs->win + 510) != 0xAA55) continue;
        std::copy(text, text + kLabelLength, fs->win + f.label);
        // Moving on to the next sector writes this one back; the last one stays dirty until the
        // caller's volume_sync.
        fs->wflag = 1;
    }
    return FR_OK;
}

} // namespace

// The outputs are set only on success, and either pointer may be null.
extern "C" FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, false);
    if (res != FR_OK) return res;
    DWORD count = 0;
    res = free_clusters(fs, &count);
    if (res != FR_OK) return res;
    if (nclst) *nclst = count;
    if (fatfs) *fatfs = fs;
    return FR_OK;
}

extern "C" FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, false);
    if (res != FR_OK) return res;
    if (label) {
        // Emptied first, so a volume without a label entry yields an empty string and FR_OK.
        label[0] = 0;
        DIR dp{};
        DirItem item;
        res = dir_start(&dp, fs, 0);
        if (res == FR_OK) res = dir_read(&dp, item, true);
        if (res == FR_OK) {
            WCHAR text[kLabelLength];
            UINT n = kLabelLength;
            while (n > 0 && item.sfn[n - 1] == ' ') n--;
            for (UINT i = 0; i < n; i++) text[i] = oem_to_unicode(item.sfn[i]);
            if (!utf16_to_utf8(text, n, label, kLabelBufferSize)) label[0] = 0;
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    if (vsn) {
        res = window_move(fs, fs->volbase);
        if (res != FR_OK) return res;
        *vsn = ld32(fs->win + boot_fields(fs).serial);
    }
    return FR_OK;
}

extern "C" FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&label, &fs, true);
    if (res != FR_OK) return res;
    BYTE name[kLabelLength];
    // The whole label is checked before anything is written, so a bad one leaves the volume
    // unchanged.
    res = label_parse(label, name);
    if (res != FR_OK) return res;
    const bool empty = std::all_of(name, name + kLabelLength, [](BYTE b) { return b == ' '; });

    DIR dp{};
    DirItem item;
    res = dir_start(&dp, fs, 0);
    if (res == FR_OK) res = dir_read(&dp, item, true);
    // Only a real label needs a new slot; clearing one that does not exist skips the entry and
    // goes straight to the boot sector.
    if (res == FR_NO_FILE && !empty) res = dir_alloc(&dp, 1);
    if (res == FR_OK) {
        BYTE* e = nullptr;
        res = dir_entry(&dp, &e);
        if (res != FR_OK) return res;
        if (empty) {
            // The slot is marked deleted rather than zeroed, since a zero first byte would end the
            // directory and hide the entries after it.
            e[0] = kEntryDeleted;
        } else {
            std::fill(e, e + kEntrySize, BYTE(0));
            std::copy(name, name + kLabelLength, e);
            e[kDirAttr] = kAttrVolume;
            entry_stamp(e, false);
        }
        fs->wflag = 1;
    } else if (res != FR_NO_FILE) {
        return res;
    }
    res = boot_label_store(fs, name);
    if (res != FR_OK) return res;
    return volume_sync(fs);
}
