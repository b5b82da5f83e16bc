// Files: open, buffered and direct sector transfers, seeking with zero-filled growth, truncation.
#include "directory.h"

#include <algorithm>

using namespace fat;

namespace {

constexpr BYTE kFlagModified = 0x40; // size, cluster or data changed: the entry needs writing
constexpr BYTE kFlagDirty = 0x80;    // buf holds unwritten data
constexpr FSIZE_t kMaxFileSize = 0xFFFFFFFF;
const BYTE zero_sector[kSectorSize] = {};

// Only internal and disk errors stick to the handle, and file_validate then returns them from
// every later call. Results such as FR_DENIED leave the file usable, and FR_OK passes straight
// through.
FRESULT fail(FIL* fp, FRESULT res) {
    if (res == FR_INT_ERR || res == FR_DISK_ERR) fp->err = BYTE(res);
    return res;
}

FRESULT buffer_flush(FIL* fp, FATFS* fs) {
    if (!(fp->flag & kFlagDirty)) return FR_OK;
    const FRESULT res = sectors_write(fs, fp->buf, fp->sect, 1);
    if (res == FR_OK) fp->flag &= BYTE(~kFlagDirty);
    return res;
}

// Makes buf hold `sector`, read from the disk or, when nothing of it is in the file yet, zeros.
FRESULT buffer_load(FIL* fp, FATFS* fs, LBA_t sector, bool read) {
    if (fp->sect == sector) return FR_OK;
    FRESULT res = buffer_flush(fp, fs);
    if (res != FR_OK) return res;
    // Cleared before the transfer because a failed read may leave buf partly overwritten; the next
    // load must not take it for a valid copy.
    fp->sect = 0;
    if (read) {
        res = sectors_read(fs, fp->buf, sector, 1);
        if (res != FR_OK) return res;
    } else {
        std::fill(fp->buf, fp->buf + kSectorSize, BYTE(0));
    }
    fp->sect = sector;
    return FR_OK;
}

// The chain must end in the cluster holding the file's last byte. Checked whenever a walk enters
// that cluster, this also catches a loop anywhere before it.
FRESULT tail_check(FIL* fp, FATFS* fs, FSIZE_t index) {
    // The last byte's index is size - 1: with 4096-byte clusters, a size of 4096 ends in cluster
    // index 0 and 4097 in index 1. Other clusters are not checked, nor is one just added past the
    // end.
    if (fp->obj.objsize == 0 || index != (fp->obj.objsize - 1) / cluster_bytes(fs)) return FR_OK;
    DWORD next = 0;
    const FRESULT res = chain_next(fs, fp->clust, &next);
    if (res != FR_OK) return res;
    return next == kChainEnd ? FR_OK : FR_INT_ERR;
}

// The file's walk along its chain restarts its loop check at `clust`.
void walk_restart(FIL* fp, DWORD clust) {
    fp->loop_mark = clust;
    fp->loop_power = 1;
    fp->loop_steps = 0;
}

// The next cluster of the file's sequential walk, with the walk's loop check.
FRESULT walk_next(FIL* fp, FATFS* fs, DWORD* next) {
    // The loop check's state lives in the handle because a sequential walk is spread over many
    // read and write calls, one cluster at a time.
    ChainWalk walk(fp->loop_mark);
    walk.power = fp->loop_power;
    walk.steps = fp->loop_steps;
    const FRESULT res = chain_walk_next(fs, walk, fp->clust, next);
    fp->loop_mark = walk.mark;
    fp->loop_power = walk.power;
    fp->loop_steps = walk.steps;
    return res;
}

// At a cluster boundary: the cluster that holds the byte at fptr, extended with `grow`.
FRESULT cluster_enter(FIL* fp, FATFS* fs, bool grow) {
    DWORD clust = 0;
    FRESULT res;
    // On entry fp->clust is still the cluster of the byte before fptr, so the next one is found by
    // following its link. At position 0 there is no such byte, and the walk starts from sclust.
    if (fp->fptr == 0) {
        clust = fp->obj.sclust;
        if (clust == 0) {
            if (!grow) return FR_INT_ERR;
            res = chain_extend(fs, 0, &clust);
            if (res != FR_OK) return res;
            fp->obj.sclust = clust;
            fp->flag |= kFlagModified;
        }
        walk_restart(fp, clust);
    } else {
        res = walk_next(fp, fs, &clust);
        if (res != FR_OK) return res;
        if (clust == kChainEnd) {
            // A reader arrives here only with bytes left before the size, so a chain that has
            // ended is damaged.
            if (!grow) return FR_INT_ERR;
            res = chain_extend(fs, fp->clust, &clust);
            if (res != FR_OK) return res;
        } else if (fp->fptr >= fp->obj.objsize) {
            // The chain runs on past the size: a loop or a damaged table.
            return FR_INT_ERR;
        }
    }
    fp->clust = clust;
    return tail_check(fp, fs, fp->fptr / cluster_bytes(fs));
}

// Needs fp->clust to hold the byte at fptr, so at a cluster boundary cluster_enter must run first.
// With 8 sectors per cluster, fptr 5000 is 904 bytes into its cluster, which gives the second
// sector.
LBA_t position_sector(const FIL* fp, const FATFS* fs) {
    return cluster_sector(fs, fp->clust) + LBA_t((fp->fptr % cluster_bytes(fs)) / kSectorSize);
}

// Writes `count` bytes from data (zeros when null) at fptr; stops short when the volume is full.
FRESULT write_span(FIL* fp, FATFS* fs, const BYTE* data, UINT count, UINT* written) {
    *written = 0;
    const DWORD bcs = cluster_bytes(fs);
    while (count > 0) {
        if (fp->fptr % bcs == 0) {
            const FRESULT res = cluster_enter(fp, fs, true);
            // A full volume is not an error here: the loop ends with fptr after the last byte
            // stored, and the caller sees a short count with FR_OK.
            if (res == FR_DENIED) break;
            if (res != FR_OK) return fail(fp, res);
        }
        const LBA_t sector = position_sector(fp, fs);
        const UINT in_sector = UINT(fp->fptr % kSectorSize);
        UINT n;
        if (in_sector == 0 && count >= kSectorSize) {
            const UINT in_cluster = UINT((fp->fptr % bcs) / kSectorSize);
            // A direct transfer stops at the end of the cluster, since the next one may lie
            // elsewhere. At fptr 3584 with 4096-byte clusters, 3000 bytes would fill 5 sectors,
            // but only 1 is left, so the first pass writes 512 bytes.
            const UINT sectors = std::min<UINT>(count / kSectorSize, fs->csize - in_cluster);
            // The buffered sector is about to be overwritten in full, so its contents are dropped
            // unwritten. The dirty flag must go as well: with sect at 0, a later flush would write
            // the old bytes to sector 0.
            if (fp->sect >= sector && fp->sect < sector + sectors) {
                fp->sect = 0;
                fp->flag &= BYTE(~kFlagDirty);
            }
            FRESULT res = FR_OK;
            if (data) {
                res = sectors_write(fs, data, sector, sectors);
            } else {
                for (UINT i = 0; i < sectors && res == FR_OK; i++) res = sectors_write(fs, zero_sector, sector + i, 1);
            }
            if (res != FR_OK) return fail(fp, res);
            n = sectors * kSectorSize;
        } else {
            // The old sector is read only if it starts before the end of the file. At size and
            // fptr 1000 the sector starts at 512 and must be kept; at 1024 it starts at the end,
            // so zeros will do.
            const bool has_data = fp->fptr - in_sector < fp->obj.objsize;
            const FRESULT res = buffer_load(fp, fs, sector, has_data);
            if (res != FR_OK) return fail(fp, res);
            n = std::min<UINT>(kSectorSize - in_sector, count);
            if (data) {
                std::copy(data, data + n, fp->buf + in_sector);
            } else {
                std::fill(fp->buf + in_sector, fp->buf + in_sector + n, BYTE(0));
            }
            fp->flag |= kFlagDirty;
        }
        // fptr may now stand on a cluster boundary while clust stays on the cluster just filled.
        // The next pass or call moves on, so no cluster is allocated before there is a byte for
        // it.
        fp->fptr += n;
        if (data) data += n;
        count -= n;
        *written += n;
        // The size follows every pass, so after a later failure it still covers what was already
        // stored.
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        fp->flag |= kFlagModified;
    }
    return FR_OK;
}

// Moves fptr to ofs (at most the size), following the chain to the cluster of byte ofs - 1.
FRESULT position_set(FIL* fp, FATFS* fs, FSIZE_t ofs) {
    if (ofs == fp->fptr) return FR_OK;
    if (ofs == 0) {
        fp->fptr = 0;
        fp->clust = fp->obj.sclust;
        walk_restart(fp, fp->clust);
        return FR_OK;
    }
    const DWORD bcs = cluster_bytes(fs);
    // Taking ofs - 1 keeps a position on a boundary in the cluster before it: with 4096-byte
    // clusters, ofs 4096 gives index 0 and 4097 gives index 1. This matches what cluster_enter
    // expects of fp->clust.
    const FSIZE_t target = (ofs - 1) / bcs;
    FSIZE_t index = 0;
    DWORD clust = fp->obj.sclust;
    // Links lead only forward, so the walk starts from the current cluster when that is at or
    // before the target, and otherwise from the first one.
    if (fp->fptr > 0 && (fp->fptr - 1) / bcs <= target) {
        index = (fp->fptr - 1) / bcs;
        clust = fp->clust;
    }
    if (clust == 0) return FR_INT_ERR;
    ChainWalk walk(clust);
    for (; index < target; index++) {
        DWORD next = 0;
        const FRESULT res = chain_walk_next(fs, walk, clust, &next);
        if (res != FR_OK) return res;
        if (next == kChainEnd) return FR_INT_ERR;
        clust = next;
    }
    // Nothing in the handle changes until the walk has succeeded. The buffer needs no flush,
    // because it belongs to sect and not to the position.
    fp->clust = clust;
    fp->fptr = ofs;
    walk_restart(fp, clust);
    return tail_check(fp, fs, target);
}

FRESULT file_validate(FIL* fp, FATFS** fs) {
    const FRESULT res = object_validate(fp ? &fp->obj : nullptr, fs);
    if (res != FR_OK) return res;
    return fp->err ? FRESULT(fp->err) : FR_OK;
}

// Empties an existing entry for FA_CREATE_ALWAYS: no clusters, size 0.
FRESULT entry_truncate(FATFS* fs, DIR* dp) {
    BYTE* e = nullptr;
    FRESULT res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    const DWORD clust = entry_cluster(fs, e);
    if (clust != 0 && !cluster_valid(fs, clust)) return FR_INT_ERR;
    // The old cluster number is already saved and checked. The entry is finished and marked dirty
    // before chain_free, which may move the window that e points into.
    entry_set_cluster(e, 0);
    st32(e + kDirSize, 0);
    e[kDirAttr] |= AM_ARC;
    entry_stamp(e, false);
    fs->wflag = 1;
    return clust ? chain_free(fs, clust) : FR_OK;
}

FRESULT file_open(FIL* fp, const TCHAR* path, BYTE mode) {
    const BYTE creating = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, mode & ~FA_READ);
    if (res != FR_OK) return res;
    PathLookup lookup;
    res = path_follow(fs, path, lookup);
    if (res == FR_OK && lookup.root) return FR_INVALID_NAME;
    bool modified = false;
    if (creating) {
        // Only a missing last component leads to creation; a missing directory on the way gives
        // FR_NO_PATH, which is returned below. FA_OPEN_APPEND creates as well, since its bits
        // include FA_OPEN_ALWAYS.
        if (res == FR_NO_FILE) {
            BYTE proto[kEntrySize] = {};
            proto[kDirAttr] = AM_ARC;
            entry_stamp(proto, true);
            res = dir_register(&lookup.dir, lookup.name, proto, nullptr);
            modified = true;
        } else if (res == FR_OK) {
            const BYTE attr = lookup.item.sfn[kDirAttr];
            // Tested first, so FA_CREATE_NEW reports FR_EXIST even for a directory or a read-only
            // file. The other creating modes refuse both, even when only reading is asked for.
            if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            } else if (attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_ALWAYS) {
                res = entry_truncate(fs, &lookup.dir);
                modified = true;
            }
        }
    } else if (res == FR_OK) {
        const BYTE attr = lookup.item.sfn[kDirAttr];
        if (attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;

    BYTE* e = nullptr;
    // Fetched again because registering or truncating changes the entry and may move the window;
    // lookup.item still holds what the path walk saw.
    res = dir_entry(&lookup.dir, &e);
    if (res != FR_OK) return res;
    const DWORD sclust = entry_cluster(fs, e);
    const DWORD size = ld32(e + kDirSize);
    if (sclust != 0 && !cluster_valid(fs, sclust)) return FR_INT_ERR;
    // A size without a cluster is contradictory, whereas a cluster with size 0 is accepted.
    if (sclust == 0 && size != 0) return FR_INT_ERR;
    fp->obj.id = fs->id;
    fp->obj.attr = e[kDirAttr] & kAttrMask;
    fp->obj.sclust = sclust;
    fp->obj.objsize = size;
    // A file just created or emptied counts as modified, so f_sync writes its entry even if no
    // data follows.
    fp->flag = BYTE((mode & (FA_READ | FA_WRITE)) | (modified ? kFlagModified : 0));
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = sclust;
    walk_restart(fp, sclust);
    fp->sect = 0;
    fp->dir_sect = lookup.dir.sect;
    // f_sync goes back to the entry through these two fields without repeating the lookup. A dptr
    // of 1568 gives offset 32, the second entry of its sector.
    fp->dir_ofs = lookup.dir.dptr % kSectorSize;
    fp->obj.fs = fs;
    // Both bits are compared because FA_OPEN_ALWAYS alone is one of them and must leave the
    // position at 0.
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && size > 0) {
        res = position_set(fp, fs, size);
        if (res != FR_OK) fp->obj.fs = nullptr;
    }
    return res;
}

} // namespace

extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    // Cleared first and set only near the end of file_open, so a failed open does not leave the
    // handle attached to a volume.
    fp->obj.fs = nullptr;
    return file_open(fp, path, mode & 0x3F);
}

extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    *br = 0;
    FATFS* fs = nullptr;
    FRESULT res = file_validate(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    // The min keeps the unsigned subtraction from wrapping if the position is ever past the size.
    const FSIZE_t remain = fp->obj.objsize - std::min(fp->fptr, fp->obj.objsize);
    if (btr > remain) btr = UINT(remain);
    BYTE* out = static_cast<BYTE*>(buff);
    const DWORD bcs = cluster_bytes(fs);
    while (btr > 0) {
        if (fp->fptr % bcs == 0) {
            res = cluster_enter(fp, fs, false);
            if (res != FR_OK) return fail(fp, res);
        }
        const LBA_t sector = position_sector(fp, fs);
        const UINT in_sector = UINT(fp->fptr % kSectorSize);
        UINT n;
        if (in_sector == 0 && btr >= kSectorSize) {
            const UINT in_cluster = UINT((fp->fptr % bcs) / kSectorSize);
            const UINT sectors = std::min<UINT>(btr / kSectorSize, fs->csize - in_cluster);
            // The direct read bypasses buf, so unwritten changes to a sector in the range must
            // reach the disk first or the caller would get old data.
            if (fp->sect >= sector && fp->sect < sector + sectors) {
                res = buffer_flush(fp, fs);
                if (res != FR_OK) return fail(fp, res);
            }
            res = sectors_read(fs, out, sector, sectors);
            if (res != FR_OK) return fail(fp, res);
            n = sectors * kSectorSize;
        } else {
            res = buffer_load(fp, fs, sector, true);
            if (res != FR_OK) return fail(fp, res);
            n = std::min<UINT>(kSectorSize - in_sector, btr);
            std::copy(fp->buf + in_sector, fp->buf + in_sector + n, out);
        }
        fp->fptr += n;
        out += n;
        btr -= n;
        *br += n;
    }
    return FR_OK;
}

extern "C" FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    *bw = 0;
    FATFS* fs = nullptr;
    const FRESULT res = file_validate(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // The position is 64-bit, so the sum cannot wrap. At fptr 0xFFFFFF00 a request for 512 bytes
    // is cut to 255, and the caller sees a short count with FR_OK.
    if (fp->fptr + btw > kMaxFileSize) btw = UINT(kMaxFileSize - fp->fptr);
    return write_span(fp, fs, static_cast<const BYTE*>(buff), btw, bw);
}

extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs = nullptr;
    FRESULT res = file_validate(fp, &fs);
    if (res != FR_OK) return res;
    if (ofs > kMaxFileSize) ofs = kMaxFileSize;
    if (ofs <= fp->obj.objsize) return fail(fp, position_set(fp, fs, ofs));
    // A file not open for writing cannot grow, so the position stops at its end.
    if (!(fp->flag & FA_WRITE)) return fail(fp, position_set(fp, fs, fp->obj.objsize));
    // Growing: whatever the new clusters held before must not show through.
    res = position_set(fp, fs, fp->obj.objsize);
    if (res != FR_OK) return fail(fp, res);
    UINT written = 0;
    // If the volume fills up, this still returns FR_OK and the position stays where the zeros
    // ended; a caller learns of it by comparing f_tell with the offset asked for.
    return write_span(fp, fs, nullptr, UINT(ofs - fp->obj.objsize), &written);
}

extern "C" FRESULT f_truncate(FIL* fp) {
    FATFS* fs = nullptr;
    FRESULT res = file_validate(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    // The buffer may hold unwritten bytes from before the cut, so it is flushed. It is then
    // dropped, because its sector may belong to a cluster about to be freed.
    res = buffer_flush(fp, fs);
    if (res != FR_OK) return fail(fp, res);
    fp->sect = 0;
    if (fp->fptr == 0) {
        if (fp->obj.sclust) res = chain_free(fs, fp->obj.sclust);
        fp->obj.sclust = 0;
        fp->clust = 0;
    } else {
        DWORD next = 0;
        // fp->clust holds the last byte kept, so everything after it goes. The chain is terminated
        // before the rest is freed, so that the file does not link to free clusters.
        res = chain_next(fs, fp->clust, &next);
        if (res == FR_OK && next != kChainEnd) {
            res = chain_terminate(fs, fp->clust);
            if (res == FR_OK) res = chain_free(fs, next);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= kFlagModified;
    return fail(fp, res);
}

extern "C" FRESULT f_sync(FIL* fp) {
    FATFS* fs = nullptr;
    FRESULT res = file_validate(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & kFlagModified)) return FR_OK;
    // Data goes out before the entry that describes it. The early return above loses nothing,
    // since write_span sets the modified flag whenever it sets the dirty one.
    res = buffer_flush(fp, fs);
    if (res != FR_OK) return fail(fp, res);
    res = window_move(fs, fp->dir_sect);
    if (res != FR_OK) return fail(fp, res);
    BYTE* e = fs->win + fp->dir_ofs;
    // The entry must still be a file's short entry; writing over anything else corrupts the volume.
    if (e[0] == 0 || e[0] == kEntryDeleted || (e[kDirAttr] & (AM_DIR | kAttrVolume))) return fail(fp, FR_INT_ERR);
    e[kDirAttr] |= AM_ARC;
    entry_set_cluster(e, fp->obj.sclust);
    st32(e + kDirSize, DWORD(fp->obj.objsize));
    entry_stamp(e, false);
    fs->wflag = 1;
    res = volume_sync(fs);
    if (res != FR_OK) return fail(fp, res);
    // Cleared only once everything is written, so a sync that failed without a sticky error can be
    // repeated.
    fp->flag &= BYTE(~kFlagModified);
    return FR_OK;
}

extern "C" FRESULT f_close(FIL* fp) {
    const FRESULT res = f_sync(fp);
    // After a failed sync the handle stays attached, so closing can be tried again; a sticky
    // error, though, will be returned each time.
    if (res == FR_OK) fp->obj.fs = nullptr;
    return res;
}
