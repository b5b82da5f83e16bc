// File browser worker internals shared with the browser and the tests: the extension filter and a
// worker whose callbacks are connected before its thread runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "file_browser_worker.h"

struct BrowserWorkerCallbacks {
    void* cb_ctx;
    BrowserWorkerFolderOpenCallback folder_cb;
    BrowserWorkerListLoadCallback list_load_cb;
    BrowserWorkerListItemCallback list_item_cb;
    BrowserWorkerLongLoadCallback long_load_cb;
};

// As file_browser_worker_alloc, with the callbacks in place when the thread opens its first folder
// (host threads run at once, so setting them afterwards could miss it).
BrowserWorker* file_browser_worker_alloc_connected(ZarnString* path, const char* base_path, const char* ext_filter,
    bool skip_assets, bool hide_dot_files, const BrowserWorkerCallbacks& callbacks);

// The filter text split at "|".
std::vector<std::string> browser_parse_filter(std::string_view ext_filter);

// Whether a directory entry is listed.
bool browser_filter_by_name(const std::vector<std::string>& ext_filter, bool skip_assets, bool hide_dot_files,
    std::string_view name, bool is_folder);
