// Archive browsing: the tabs with their paths, types and titles, switching between them, the folder
// worker's callbacks and the loaded window, and the list operations the scenes use.
#pragma once

#include <string>

#include "applications/main/archive/views/archive_browser_view.h"

const char* archive_get_tab_path(ArchiveTabEnum tab);
ArchiveFileTypeEnum archive_get_tab_filetype(ArchiveTabEnum tab);
const char* archive_get_tab_title(ArchiveTabEnum tab);
// The worker's extension filter for the tab: "*" for every file.
const char* archive_get_tab_ext(ArchiveTabEnum tab);

ArchiveTabEnum archive_get_tab(ArchiveBrowserView* browser);
// Moves to the next tab that has something to show, Left going back and Right on.
void archive_switch_tab(ArchiveBrowserView* browser, InputKey key);
// At the tab's default path (or at the top of a storage).
bool archive_is_home(ArchiveBrowserView* browser);

// Loads the window around the selection (LoadPrevItems or LoadNextItems).
void archive_file_array_load(ArchiveBrowserView* browser, bool backward);
void archive_enter_dir(ArchiveBrowserView* browser, const std::string& path);
void archive_leave_dir(ArchiveBrowserView* browser);
// Reads the folder or the favourites again, keeping the selection.
void archive_refresh_dir(ArchiveBrowserView* browser);

// The selected entry, copied; false when none is loaded.
bool archive_get_selected(ArchiveBrowserView* browser, ArchiveFile_t* file);
void archive_set_selected_fav(ArchiveBrowserView* browser, bool fav);
// Selects the first entry whose path begins with `prefix`.
void archive_select_by_prefix(ArchiveBrowserView* browser, const char* prefix);
// Drops the selected entry from the list; an emptied home tab then switches on.
void archive_remove_selected(ArchiveBrowserView* browser);
// Swaps the selected favourite with its neighbour (wrapping at the ends) and follows it.
void archive_favorites_move(ArchiveBrowserView* browser, bool up);
// Favourites in the order the list shows them now.
void archive_favorites_save(ArchiveBrowserView* browser);
void archive_set_menu(ArchiveBrowserView* browser, bool open);
void archive_set_move_mode(ArchiveBrowserView* browser, bool move);
bool archive_is_move_mode(ArchiveBrowserView* browser);
