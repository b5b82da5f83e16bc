// Favourites file "/ext/favorites.txt": one absolute path or pseudo-application path ("/app:...")
// per line. Every rewrite goes through "/ext/favorites.tmp", made fresh each time. Settings
// applications and the settings menu pin their entries here.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARCHIVE_FAV_PATH EXT_PATH("favorites.txt")
#define ARCHIVE_FAV_TEMP_PATH EXT_PATH("favorites.tmp")

// Longest entry kept: a path of at most 255 bytes. Longer lines, lines with control bytes or broken
// UTF-8, and repeats of an earlier line are damage: they are dropped at the next rewrite.
#define ARCHIVE_FAV_LINE_MAX (255)

// True to keep the entry.
typedef bool (*ArchiveFavoritesKeepCallback)(const char* entry, void* context);

// Entries (empty and damaged lines left out).
size_t archive_favorites_count(Storage* storage);
// Some entry is `path` or lies inside it.
bool archive_is_favorite(Storage* storage, const char* path);
// Drops the entry and every entry inside it.
bool archive_favorites_delete(Storage* storage, const char* path);
// Moves the entry and every entry inside it to `dst`, keeping what lies below.
bool archive_favorites_rename(Storage* storage, const char* src, const char* dst);
// Adds `path` as the last entry unless it is one already.
bool archive_favorites_add(Storage* storage, const char* path);
// Offers every entry to `keep` in order; when it refused one or the file held damage, the file is
// rewritten with the entries kept.
void archive_favorites_filter(Storage* storage, ArchiveFavoritesKeepCallback keep, void* context);
// Rewrites the file with `count` entries in this order; false when it could not be written (the old
// file is then kept).
bool archive_favorites_write(Storage* storage, const char* const* entries, size_t count);

// Asks whether to pin or unpin the setting ("/app:setting/<app_name>[/<setting>]", `setting` may be
// NULL) and does it; runs in the caller's thread.
void archive_favorites_handle_setting_pin_unpin(const char* app_name, const char* setting);

#ifdef __cplusplus
}
#endif
