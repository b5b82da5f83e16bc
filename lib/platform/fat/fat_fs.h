// FAT12/16/32 file system with long names, one volume "0:", over the disk hooks of fat_diskio.h.
#pragma once

#include "fat_diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

// File sizes and positions are 64-bit; a FAT file itself ends at 4 GiB - 1.
typedef uint64_t FSIZE_t;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

// f_open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs format options. This library writes FAT12/16/32; FM_EXFAT alone cannot be satisfied.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// FATFS.fs_type values.
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// Entry attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#define FAT_SECTOR_SIZE 512
// Longest name component, in UTF-16 units.
#define FAT_MAX_NAME 255

// The volume. One sector window caches the FAT and directory sectors; FSInfo is kept on FAT32.
typedef struct {
    BYTE fs_type;     // FS_FAT12..FS_FAT32, 0 while not mounted
    BYTE n_fats;      // FAT copies kept in step (1 or 2)
    BYTE wflag;       // window holds unwritten changes
    BYTE fsi_flag;    // bit 0: FSInfo to be written, bit 7: the volume has no usable FSInfo
    WORD csize;       // sectors per cluster
    WORD n_rootdir;   // root entries on FAT12/16
    DWORD id;         // mount identity; handles of an earlier mount no longer match
    DWORD n_fatent;   // clusters + 2
    DWORD fsize;      // sectors per FAT
    DWORD last_clust; // last allocated cluster, where the next search starts
    DWORD free_clst;  // free clusters, 0xFFFFFFFF while unknown
    LBA_t volbase;    // first sector of the volume
    LBA_t volsize;    // sectors of the volume
    LBA_t fatbase;    // first sector of the first FAT
    LBA_t dirbase;    // root directory: first sector (FAT12/16) or first cluster (FAT32)
    LBA_t database;   // first sector of cluster 2
    LBA_t fsi_sect;   // FSInfo sector (FAT32)
    LBA_t winsect;    // sector in win, 0xFFFFFFFF for none
    BYTE win[FAT_SECTOR_SIZE];
} FATFS;

// What files and directories share: the volume, its mount identity and the first cluster.
typedef struct {
    FATFS* fs;
    DWORD id;
    BYTE attr;
    DWORD sclust;
    FSIZE_t objsize;
} FATOBJ;

// An open file, with its own sector buffer.
typedef struct {
    FATOBJ obj;
    BYTE flag;        // FA_READ/FA_WRITE plus internal state bits
    BYTE err;         // sticky error after a failed transfer
    FSIZE_t fptr;     // read/write position
    DWORD clust;      // cluster of the byte before fptr (of fptr when fptr is 0)
    LBA_t sect;       // sector held in buf, 0 for none
    LBA_t dir_sect;   // sector of the directory entry
    UINT dir_ofs;     // byte offset of the entry in that sector
    DWORD loop_mark;  // loop check of the chain walk: a cluster passed, and when to move it on
    DWORD loop_power;
    DWORD loop_steps;
    BYTE buf[FAT_SECTOR_SIZE];
} FIL;

// An open directory and its listing position.
typedef struct {
    FATOBJ obj;
    DWORD dptr;       // byte offset of the current entry in the directory
    DWORD clust;      // cluster of the current entry (0 in a FAT12/16 root)
    LBA_t sect;       // sector of the current entry, 0 once the listing has ended
} DIR;

// A directory entry as listed. Names are UTF-8; a long name that does not fit fname is given as
// its short name, which opens the same entry.
typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[13];
    TCHAR fname[FAT_MAX_NAME + 1];
} FILINFO;

// What an entry is on the volume, whatever spelling of its name reached it (long name, short
// name, another letter case): a directory by its first cluster (the root's is 0 on FAT12/16), a
// file by the place of its entry. Two paths name one object exactly when their ids are equal.
typedef struct {
    BYTE is_dir;
    DWORD clust;      // a directory's first cluster; for a file, that of the directory holding it
    DWORD entry;      // a file's entry index in that directory; 0 for a directory
} FILEID;

// Paths are UTF-8, absolute, '/' or '\\' separated, optionally prefixed with "0:". Names "." and
// ".." are invalid; trailing dots and spaces are dropped; letter case is ignored when looking up.

// Registers `fs` as volume 0 (null unregisters; handles of the old mount become invalid).
// opt 1 mounts at once and returns the result; opt 0 mounts at the first access.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
// Reads up to btr bytes; *br is short at the end of the file.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
// Writes up to btw bytes; *bw is short (with FR_OK) when the volume is full.
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
// Moves the position. A read-only file clips at its size; a writable file grows, zero-filled.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
// Cuts the file at the current position.
FRESULT f_truncate(FIL* fp);
// Writes buffered data and the directory entry.
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
// Next entry ("." and ".." and the volume label are skipped); fname[0] == 0 at the end.
// A null fno restarts the listing.
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
// The identity of the file or directory at `path` (the root included).
FRESULT f_identify(const TCHAR* path, FILEID* id);
// Removes a file or an empty directory; read-only entries and non-empty directories: FR_DENIED.
FRESULT f_unlink(const TCHAR* path);
// Renames or moves; an existing new name gives FR_EXIST, a directory moved into itself
// FR_INVALID_NAME.
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_mkdir(const TCHAR* path);
// Changes the attribute bits in mask (AM_RDO, AM_ARC, AM_SYS, AM_HID only).
FRESULT f_chmod(const TCHAR* path, BYTE attr, BYTE mask);
// Sets the modification date and time from fno->fdate and fno->ftime.
FRESULT f_utime(const TCHAR* path, const FILINFO* fno);
// Free clusters; *fatfs points to the volume (csize, n_fatent and fs_type describe it).
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
// Volume label (UTF-8, up to 33 bytes and a terminator; "" for none) and serial number;
// either pointer may be null.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
// Sets the label ("0:" prefix allowed); stored upper-case, at most 11 characters; "" removes it.
FRESULT f_setlabel(const TCHAR* label);
// Creates a file system. opt: FM_ flags (0 = FM_ANY); without FM_SFD the disk gets a partition
// table with one partition. au: cluster size in bytes, 0 for the default by size. work: a buffer
// of len bytes (at least 512; null uses an internal one) for writing several sectors at once.
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len);

static inline FSIZE_t f_tell(const FIL* fp) { return fp->fptr; }
static inline FSIZE_t f_size(const FIL* fp) { return fp->obj.objsize; }
static inline int f_eof(const FIL* fp) { return fp->fptr == fp->obj.objsize; }
static inline FRESULT f_rewinddir(DIR* dp) { return f_readdir(dp, 0); }

#ifdef __cplusplus
}
#endif
