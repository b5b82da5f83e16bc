// File browser: a view listing one folder of the storage at a time, with folders to enter and leave
// and a file to pick; a worker thread counts the folder and loads windows of it around the selection.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/icon.h"
#include "applications/services/gui/view.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size of an item loader's icon: a stored 10x10 bitmap.
#define FILE_BROWSER_ICON_SIZE 32

typedef struct FileBrowser FileBrowser;

// A file was chosen; its path is in the result path.
typedef void (*FileBrowserCallback)(void* context);

// Asked for each listed file: may write a stored 10x10 bitmap of at most FILE_BROWSER_ICON_SIZE bytes
// into `*icon` and a name to show into `item_name`. True when it wrote the icon.
typedef bool (*FileBrowserLoadItemCallback)(ZarnString* path, void* context, uint8_t** icon, ZarnString* item_name);

// `result_path` receives the chosen file's path and must outlive the browser.
FileBrowser* file_browser_alloc(ZarnString* result_path);
void file_browser_free(FileBrowser* browser);
View* file_browser_get_view(FileBrowser* browser);

// `extension` holds extensions separated by "|"; `base_path` (may be NULL) is the folder where Back
// leaves the browser. Both strings are kept, not copied. `file_icon` (may be NULL) replaces the
// default icon of files.
void file_browser_configure(FileBrowser* browser, const char* extension, const char* base_path, bool skip_assets,
    bool hide_dot_files, const Icon* file_icon, bool hide_ext);
void file_browser_set_callback(FileBrowser* browser, FileBrowserCallback callback, void* context);
void file_browser_set_item_callback(FileBrowser* browser, FileBrowserLoadItemCallback callback, void* context);

// Opens `path`: a folder, or a file to select in its folder; a path that does not exist opens its
// nearest existing parent.
void file_browser_start(FileBrowser* browser, ZarnString* path);
// Ends the worker and empties the list.
void file_browser_stop(FileBrowser* browser);

#ifdef __cplusplus
}
#endif
