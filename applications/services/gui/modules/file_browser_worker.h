// File browser worker: a thread that counts the entries of one folder and streams windows of them,
// driven by requests raised as thread flags.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrowserWorker BrowserWorker;

// A folder was opened: `item_cnt` entries pass the filter, `file_idx` is the entry to select (-1: none).
typedef void (*BrowserWorkerFolderOpenCallback)(void* context, uint32_t item_cnt, int32_t file_idx, bool is_root);
// A window of entries starting at `list_load_offset` follows.
typedef void (*BrowserWorkerListLoadCallback)(void* context, uint32_t list_load_offset);
// One entry of the window (`item_path` its full path), or, with `is_last`, the end of the window.
typedef void (*BrowserWorkerListItemCallback)(void* context, ZarnString* item_path, bool is_folder, bool is_last);
// Counting the folder takes long: the view shows its spinner.
typedef void (*BrowserWorkerLongLoadCallback)(void* context);

// Starts the thread on `path` (a folder, or a file to select in its folder). `base_path` may be NULL.
// `ext_filter` holds extensions separated by "|"; empty, an empty entry or "*" let every file pass.
BrowserWorker* file_browser_worker_alloc(
    ZarnString* path, const char* base_path, const char* ext_filter, bool skip_assets, bool hide_dot_files);
// Stops and joins the thread.
void file_browser_worker_free(BrowserWorker* browser);

void file_browser_worker_set_callback_context(BrowserWorker* browser, void* context);
void file_browser_worker_set_folder_callback(BrowserWorker* browser, BrowserWorkerFolderOpenCallback cb);
void file_browser_worker_set_list_callback(BrowserWorker* browser, BrowserWorkerListLoadCallback cb);
void file_browser_worker_set_item_callback(BrowserWorker* browser, BrowserWorkerListItemCallback cb);
void file_browser_worker_set_long_load_callback(BrowserWorker* browser, BrowserWorkerLongLoadCallback cb);

// Starts anew from `path` with another filter.
void file_browser_worker_set_config(
    BrowserWorker* browser, ZarnString* path, const char* ext_filter, bool skip_assets, bool hide_dot_files);
// Enters `path`; `item_idx` is the selection in the current folder, restored on the way back.
void file_browser_worker_folder_enter(BrowserWorker* browser, ZarnString* path, int32_t item_idx);
bool file_browser_worker_is_in_start_folder(BrowserWorker* browser);
void file_browser_worker_folder_exit(BrowserWorker* browser);
void file_browser_worker_folder_refresh(BrowserWorker* browser, int32_t item_idx);
// Streams up to `count` entries from `offset` of the current folder.
void file_browser_worker_load(BrowserWorker* browser, uint32_t offset, uint32_t count);

#ifdef __cplusplus
}
#endif
