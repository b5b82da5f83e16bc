// Directory listing, entry status and identity.
#include "directory.h"

using namespace fat;

// dp->obj.fs stays set only on success, so a failed open leaves a handle tied to no volume. A
// missing last component gives FR_NO_PATH, as does a file where a directory is expected.
extern "C" FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, false);
    if (res != FR_OK) return res;
    PathLookup lookup;
    res = path_follow(fs, path, lookup);
    if (res == FR_NO_FILE) return FR_NO_PATH;
    if (res != FR_OK) return res;
    DWORD sclust = 0;
    if (!lookup.root) {
        if (!(lookup.item.sfn[kDirAttr] & AM_DIR)) return FR_NO_PATH;
        sclust = entry_cluster(fs, lookup.item.sfn);
        // Cluster 0 would make dir_start open the root, so a subdirectory entry carrying it counts
        // as corruption.
        if (sclust == 0) return FR_INT_ERR;
    }
    res = dir_start(dp, fs, sclust);
    // dir_start fills in obj.fs before it checks the cluster.
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

extern "C" FRESULT f_closedir(DIR* dp) {
    FATFS* fs = nullptr;
    const FRESULT res = object_validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

extern "C" FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs = nullptr;
    FRESULT res = object_validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!fno) return dir_start(dp, fs, dp->obj.sclust);
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    // Sector 0 marks an ended listing: further calls return FR_OK with an empty name until a null
    // fno restarts it.
    if (dp->sect == 0) return FR_OK;
    DirItem item;
    res = dir_read(dp, item, false);
    if (res == FR_NO_FILE) {
        dp->sect = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    item_info(item, fno);
    // Moves past the item just reported. Reaching the end here only ends the listing; this item is
    // still returned.
    res = dir_next(dp, false);
    if (res == FR_NO_FILE) {
        dp->sect = 0;
        return FR_OK;
    }
    return res;
}

extern "C" FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, false);
    if (res != FR_OK) return res;
    PathLookup lookup;
    res = path_follow(fs, path, lookup);
    if (res != FR_OK) return res;
    if (lookup.root) return FR_INVALID_NAME;
    if (fno) item_info(lookup.item, fno);
    return FR_OK;
}

extern "C" FRESULT f_identify(const TCHAR* path, FILEID* id) {
    if (!id) return FR_INVALID_PARAMETER;
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, false);
    if (res != FR_OK) return res;
    PathLookup lookup;
    res = path_follow(fs, path, lookup);
    if (res != FR_OK) return res;
    if (lookup.root) {
        *id = FILEID{1, lookup.dir.obj.sclust, 0};
    } else if (lookup.item.sfn[kDirAttr] & AM_DIR) {
        *id = FILEID{1, entry_cluster(fs, lookup.item.sfn), 0};
    } else {
        *id = FILEID{0, lookup.dir.obj.sclust, lookup.item.sfn_ofs / kEntrySize};
    }
    return FR_OK;
}
