// File browser worker: counts a folder's entries without keeping them and streams windows of them to
// the view; requests arrive as thread flags, so several made while it is busy are merged.
#include "file_browser_worker.h"
#include "file_browser_worker_i.h"

#include <cinttypes>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/storage_scoped_file.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

#define TAG "BrowserWorker"

namespace {

// The thread's stack must also hold the kNameLength name buffer that count_folder and handle_load
// each keep as a local, so raising that length uses up this stack.
constexpr uint32_t kStackSize = 2048;
constexpr uint16_t kNameLength = 256;
// Counting this many entries makes the view show its spinner.
constexpr uint32_t kLongLoadEntries = 100;
constexpr const char* kRootPath = "/ext";

// Each request is one bit, so raising a flag that is already pending changes nothing.
// WorkerFlagAll is (1 << 6) - 1 = 63, the mask of bits 0 to 5; a new flag at bit 6 needs a wider
// mask or the thread would not wake for it.
enum WorkerFlag : uint32_t {
    WorkerFlagStop = 1 << 0,
    WorkerFlagLoad = 1 << 1,
    WorkerFlagEnter = 1 << 2,
    WorkerFlagExit = 1 << 3,
    WorkerFlagRefresh = 1 << 4,
    WorkerFlagReconfigure = 1 << 5,
    WorkerFlagAll = (1 << 6) - 1,
};

} // namespace

// A configuration as set_config gives it, applied by the thread when it starts anew.
struct BrowserWorkerConfig {
    // Still the unsplit text, such as "a|b"; handle_reconfigure parses it on the thread, so the
    // parsed vector needs no lock.
    std::string ext_filter;
    bool skip_assets;
    bool hide_dot_files;
};

// State shared by the callers and one thread. A caller stores its parameters under the mutex and
// then raises a flag; the thread copies them out under the mutex and works on the copies, so the
// lock is not held during storage access or callbacks.
struct BrowserWorker {
    ZarnThread* thread;
    // Set before the thread starts and not changed by a later set_config, so the start folder
    // stays the one given at allocation.
    std::string path_start;
    // Written by the thread under `mutex`, read by it without.
    std::string path_current;
    // The thread's own fields.
    std::vector<int32_t> idx_last;
    std::vector<std::string> ext_filter;
    bool skip_assets;
    bool hide_dot_files;
    // The file given as a path, to select once its folder is counted.
    std::string preselect_name;
    // Callers write these while the thread runs; `mutex` guards them.
    ZarnMutex* mutex;
    // Written at allocation, by set_config and by folder_enter; may name a file or a missing path,
    // which the thread resolves.
    std::string path_next;
    // Shared by enter, which pushes it on idx_last, and refresh, which hands it back to the view.
    // It is -1 when nothing is selected.
    int32_t item_sel_idx;
    // Counts entries that pass the filter, not raw directory entries, so it matches the indexes
    // count_folder gives.
    uint32_t load_offset;
    uint32_t load_count;
    BrowserWorkerConfig config_next;
    BrowserWorkerCallbacks callbacks;
};

namespace {

BrowserWorkerCallbacks callbacks_of(BrowserWorker* worker) {
    ZarnMutexGuard lock(worker->mutex);
    return worker->callbacks;
}

void set_current(BrowserWorker* worker, const std::string& path) {
    ZarnMutexGuard lock(worker->mutex);
    worker->path_current = path;
}

// Compares plain text and gives a dot no special meaning: ".txt" matches "Song.TXT" by its last
// four characters, while "txt" would match "mytxt" too.
bool ends_with_nocase(std::string_view text, std::string_view end) {
    if(end.size() > text.size()) return false;
    const std::string_view tail = text.substr(text.size() - end.size());
    for(size_t i = 0; i < end.size(); i++) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        if(std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(end[i]))) {
            return false;
        }
    }
    return true;
}

// A path of one component ("/ext") is the top of a storage and has no parent entry.
bool path_is_root(const std::string& path) {
    return path.find('/', 1) == std::string::npos;
}

// "/ext/a/b" becomes "/ext/a". With no slash, or only the leading one, nothing would remain above,
// so the result is kRootPath.
void path_cut_last(std::string& path) {
    const size_t slash = path.rfind('/');
    if(slash == std::string::npos || slash == 0) {
        path = kRootPath;
    } else {
        path.resize(slash);
    }
}

bool is_folder(Storage* storage, const std::string& path) {
    FileInfo info{};
    return storage_common_stat(storage, path.c_str(), &info) == FSE_OK && file_info_is_dir(&info);
}

// Climbs to the nearest folder that exists; a root is kept even when its storage is missing.
void to_existing_folder(Storage* storage, std::string& path) {
    // Each round removes one component, so the loop ends at a root at the latest. A file is not a
    // folder either: "/ext/a/b.txt" gives "/ext/a".
    while(true) {
        if(path.empty() || path[0] != '/') path = kRootPath;
        if(path_is_root(path) || is_folder(storage, path)) return;
        path_cut_last(path);
    }
}

struct FolderCount {
    uint32_t count;
    // Index among the entries that pass the filter, or -1 when no name is to be preselected or it
    // is not listed.
    int32_t preselected;
};

FolderCount count_folder(BrowserWorker* worker, Storage* storage, const std::string& path) {
    FolderCount result = {0, -1};
    StorageScopedFile dir_handle(storage);
    File* dir = dir_handle.get();
    if(storage_dir_open(dir, path.c_str())) {
        char name[kNameLength];
        FileInfo info{};
        uint32_t read = 0;
        const BrowserWorkerCallbacks cb = callbacks_of(worker);
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            read++;
            if(read == kLongLoadEntries && cb.long_load_cb) cb.long_load_cb(cb.cb_ctx);
            if(name[0] == '\0') continue;
            if(!browser_filter_by_name(
                   worker->ext_filter, worker->skip_assets, worker->hide_dot_files, name, file_info_is_dir(&info))) {
                continue;
            }
            if(!worker->preselect_name.empty() && worker->preselect_name == name) {
                result.preselected = int32_t(result.count);
            }
            result.count++;
        }
    }
    return result;
}

// Enters `path`, remembering `parent_selection` for the way back.
void enter_folder(BrowserWorker* worker, Storage* storage, std::string path, int32_t parent_selection) {
    // A file path is cut to its folder here, which is why handle_reconfigure takes the file's name
    // beforehand.
    to_existing_folder(storage, path);
    worker->idx_last.push_back(parent_selection);
    const FolderCount folder = count_folder(worker, storage, path);
    // Set before folder_cb, so that a callback asking whether this is the start folder gets the
    // answer for the new one.
    set_current(worker, path);
    ZARN_LOG_D(TAG, "Enter folder: %s items: %" PRIu32 " idx: %" PRId32, path.c_str(), folder.count,
        folder.preselected);
    // Fetched again because a setter may have run during the count.
    const BrowserWorkerCallbacks cb = callbacks_of(worker);
    if(cb.folder_cb) cb.folder_cb(cb.cb_ctx, folder.count, folder.preselected, path_is_root(path));
    // The name serves one count only; left set, it would be matched again in folders entered
    // later.
    worker->preselect_name.clear();
}

void handle_enter(BrowserWorker* worker, Storage* storage) {
    std::string path;
    int32_t selected;
    {
        ZarnMutexGuard lock(worker->mutex);
        path = worker->path_next;
        selected = worker->item_sel_idx;
    }
    enter_folder(worker, storage, path, selected);
}

void handle_reconfigure(BrowserWorker* worker, Storage* storage) {
    std::string next;
    BrowserWorkerConfig config;
    {
        ZarnMutexGuard lock(worker->mutex);
        next = worker->path_next;
        config = worker->config_next;
    }
    worker->ext_filter = browser_parse_filter(config.ext_filter);
    worker->skip_assets = config.skip_assets;
    worker->hide_dot_files = config.hide_dot_files;
    worker->preselect_name.clear();
    FileInfo info{};
    if(storage_common_stat(storage, next.c_str(), &info) == FSE_OK && !file_info_is_dir(&info)) {
        const size_t slash = next.rfind('/');
        worker->preselect_name = slash == std::string::npos ? next : next.substr(slash + 1);
    }
    worker->idx_last.clear();
    // Entered at once, so that no later request is handled before it; starting anew, there is no
    // selection to go back to above it.
    enter_folder(worker, storage, next, -1);
}

// Goes one folder up and restores the selection saved on entering. After a start, idx_last holds
// -1; entering a folder from item 5 makes it -1, 5. The first exit then reports 5, the second -1,
// and further exits find it empty and report -1 too.
void handle_exit(BrowserWorker* worker, Storage* storage) {
    std::string path = worker->path_current;
    path_cut_last(path);
    to_existing_folder(storage, path);
    const FolderCount folder = count_folder(worker, storage, path);
    // Leaving a folder above the one first entered has no remembered selection.
    int32_t selected = -1;
    if(!worker->idx_last.empty()) {
        selected = worker->idx_last.back();
        worker->idx_last.pop_back();
    }
    set_current(worker, path);
    ZARN_LOG_D(TAG, "Exit to: %s items: %" PRIu32 " idx: %" PRId32, path.c_str(), folder.count, selected);
    const BrowserWorkerCallbacks cb = callbacks_of(worker);
    if(cb.folder_cb) cb.folder_cb(cb.cb_ctx, folder.count, selected, path_is_root(path));
}

void handle_refresh(BrowserWorker* worker, Storage* storage) {
    std::string path = worker->path_current;
    to_existing_folder(storage, path);
    const FolderCount folder = count_folder(worker, storage, path);
    int32_t selected;
    {
        ZarnMutexGuard lock(worker->mutex);
        selected = worker->item_sel_idx;
    }
    set_current(worker, path);
    ZARN_LOG_D(TAG, "Refresh folder: %s items: %" PRIu32 " idx: %" PRId32, path.c_str(), folder.count, selected);
    const BrowserWorkerCallbacks cb = callbacks_of(worker);
    if(cb.folder_cb) cb.folder_cb(cb.cb_ctx, folder.count, selected, path_is_root(path));
}

// Reports up to `count` entries from `offset` on; the folder is closed again when it returns.
void list_folder(BrowserWorker* worker, Storage* storage, uint32_t offset, uint32_t count, const BrowserWorkerCallbacks& cb) {
    const std::string& folder = worker->path_current;
    StorageScopedFile dir_handle(storage);
    File* dir = dir_handle.get();
    if(storage_dir_open(dir, folder.c_str())) {
        char name[kNameLength];
        FileInfo info{};
        uint32_t skipped = 0;
        uint32_t listed = 0;
        bool started = false;
        ZarnString* item_path = zarn_string_alloc();
        while(listed < count) {
            if(skipped == offset && !started) {
                if(cb.list_load_cb) cb.list_load_cb(cb.cb_ctx, offset);
                started = true;
            }
            if(!storage_dir_read(dir, &info, name, sizeof(name))) break;
            if(name[0] == '\0') continue;
            const bool folder_entry = file_info_is_dir(&info);
            if(!browser_filter_by_name(worker->ext_filter, worker->skip_assets, worker->hide_dot_files, name, folder_entry)) {
                continue;
            }
            if(skipped < offset) {
                skipped++;
                continue;
            }
            zarn_string_printf(item_path, "%s/%s", folder.c_str(), name);
            if(cb.list_item_cb) cb.list_item_cb(cb.cb_ctx, item_path, folder_entry, false);
            listed++;
        }
        if(!started && cb.list_load_cb) cb.list_load_cb(cb.cb_ctx, offset);
        zarn_string_free(item_path);
    } else if(cb.list_load_cb) {
        cb.list_load_cb(cb.cb_ctx, offset);
    }
}

void handle_load(BrowserWorker* worker, Storage* storage) {
    uint32_t offset, count;
    {
        ZarnMutexGuard lock(worker->mutex);
        offset = worker->load_offset;
        count = worker->load_count;
    }
    ZARN_LOG_D(TAG, "Load offset: %" PRIu32 " cnt: %" PRIu32, offset, count);
    const BrowserWorkerCallbacks cb = callbacks_of(worker);
    list_folder(worker, storage, offset, count, cb);
    if(cb.list_item_cb) cb.list_item_cb(cb.cb_ctx, nullptr, false, true);
}

// The loop that serves all requests. Flags that arrived together are handled in the order of the
// tests below, not the order they were raised.
int32_t browser_worker_thread(void* context) {
    BrowserWorker* worker = static_cast<BrowserWorker*>(context);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    ZARN_LOG_D(TAG, "Start");
    set_current(worker, kRootPath);
    // The thread raises its own flag, so the path and configuration from allocation go through the
    // same code as a later set_config.
    zarn_thread_flags_set(zarn_thread_get_id(worker->thread), WorkerFlagReconfigure);
    while(true) {
        const uint32_t flags = zarn_thread_flags_wait(WorkerFlagAll, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_check(!(flags & ZarnFlagError));
        // Stop comes first, so other requests pending with it are dropped.
        if(flags & WorkerFlagStop) break;
        if(flags & WorkerFlagReconfigure) handle_reconfigure(worker, storage);
        if(flags & WorkerFlagEnter) handle_enter(worker, storage);
        if(flags & WorkerFlagExit) handle_exit(worker, storage);
        if(flags & WorkerFlagRefresh) handle_refresh(worker, storage);
        // Last, so that a window requested together with a folder change is read from the folder
        // then current.
        if(flags & WorkerFlagLoad) handle_load(worker, storage);
    }
    ZARN_LOG_D(TAG, "End");
    zarn_record_close(RECORD_STORAGE);
    return 0;
}

void raise(BrowserWorker* worker, uint32_t flag) {
    zarn_thread_flags_set(zarn_thread_get_id(worker->thread), flag);
}

} // namespace

// Splits at each bar and keeps empty parts: "a|b" gives "a" and "b", and "a|" gives "a" and an
// empty one, which browser_filter_by_name takes as matching any file. An empty text gives an empty
// list, which also lets every file through.
std::vector<std::string> browser_parse_filter(std::string_view ext_filter) {
    std::vector<std::string> filter;
    if(ext_filter.empty()) return filter;
    size_t start = 0;
    while(true) {
        const size_t bar = ext_filter.find('|', start);
        filter.emplace_back(ext_filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if(bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return filter;
}

// The dot rule covers files and folders, the extensions only files, so folders stay open to
// browsing under any filter. "assets" is compared exactly, with case, while extensions ignore
// case.
bool browser_filter_by_name(const std::vector<std::string>& ext_filter, bool skip_assets, bool hide_dot_files,
    std::string_view name, bool is_folder) {
    if(hide_dot_files && !name.empty() && name[0] == '.') return false;
    if(is_folder) return !(skip_assets && name == "assets");
    if(ext_filter.empty()) return true;
    for(const std::string& ext : ext_filter) {
        if(ext.empty() || ext == "*" || ends_with_nocase(name, ext)) return true;
    }
    return false;
}

// The callbacks are in place before the thread starts, so the first folder's result reaches them.
// Nothing here needs the mutex, because no other thread knows the worker until zarn_thread_start;
// fields the thread reads must be set above that call.
BrowserWorker* file_browser_worker_alloc_connected(ZarnString* path, const char* base_path, const char* ext_filter,
    bool skip_assets, bool hide_dot_files, const BrowserWorkerCallbacks& callbacks) {
    zarn_check(path);
    BrowserWorker* worker = new BrowserWorker{};
    worker->mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    worker->path_next = zarn_string_get_cstr(path);
    worker->path_start = base_path ? base_path : "";
    worker->config_next = {ext_filter ? ext_filter : "", skip_assets, hide_dot_files};
    worker->item_sel_idx = -1;
    worker->callbacks = callbacks;
    worker->thread = zarn_thread_alloc_ex("BrowserWorker", kStackSize, browser_worker_thread, worker);
    zarn_thread_start(worker->thread);
    return worker;
}

// Starts with no callbacks, and the thread skips those that are null. The first folder may be
// counted before the setters run; a caller that needs its result passes the callbacks to
// file_browser_worker_alloc_connected.
BrowserWorker* file_browser_worker_alloc(
    ZarnString* path, const char* base_path, const char* ext_filter, bool skip_assets, bool hide_dot_files) {
    return file_browser_worker_alloc_connected(path, base_path, ext_filter, skip_assets, hide_dot_files, {});
}

// The join must come before anything is freed, as the thread uses the mutex and the fields until
// it ends. It waits for a count or load in progress, and must not be called from a callback, where
// the thread would wait for itself.
void file_browser_worker_free(BrowserWorker* browser) {
    zarn_check(browser);
    raise(browser, WorkerFlagStop);
    zarn_thread_join(browser->thread);
    zarn_thread_free(browser->thread);
    zarn_mutex_free(browser->mutex);
    delete browser;
}

namespace {

template <typename Field>
void set_callback(BrowserWorker* browser, Field BrowserWorkerCallbacks::*field, Field value) {
    zarn_check(browser);
    ZarnMutexGuard lock(browser->mutex);
    browser->callbacks.*field = value;
}

} // namespace

void file_browser_worker_set_callback_context(BrowserWorker* browser, void* context) {
    set_callback(browser, &BrowserWorkerCallbacks::cb_ctx, context);
}

void file_browser_worker_set_folder_callback(BrowserWorker* browser, BrowserWorkerFolderOpenCallback cb) {
    set_callback(browser, &BrowserWorkerCallbacks::folder_cb, cb);
}

void file_browser_worker_set_list_callback(BrowserWorker* browser, BrowserWorkerListLoadCallback cb) {
    set_callback(browser, &BrowserWorkerCallbacks::list_load_cb, cb);
}

void file_browser_worker_set_item_callback(BrowserWorker* browser, BrowserWorkerListItemCallback cb) {
    set_callback(browser, &BrowserWorkerCallbacks::list_item_cb, cb);
}

void file_browser_worker_set_long_load_callback(BrowserWorker* browser, BrowserWorkerLongLoadCallback cb) {
    set_callback(browser, &BrowserWorkerCallbacks::long_load_cb, cb);
}

void file_browser_worker_set_config(
    BrowserWorker* browser, ZarnString* path, const char* ext_filter, bool skip_assets, bool hide_dot_files) {
    zarn_check(browser);
    zarn_check(path);
    {
        ZarnMutexGuard lock(browser->mutex);
        browser->path_next = zarn_string_get_cstr(path);
        browser->config_next = {ext_filter ? ext_filter : "", skip_assets, hide_dot_files};
    }
    raise(browser, WorkerFlagReconfigure);
}

void file_browser_worker_folder_enter(BrowserWorker* browser, ZarnString* path, int32_t item_idx) {
    zarn_check(browser);
    zarn_check(path);
    {
        ZarnMutexGuard lock(browser->mutex);
        browser->path_next = zarn_string_get_cstr(path);
        browser->item_sel_idx = item_idx;
    }
    raise(browser, WorkerFlagEnter);
}

bool file_browser_worker_is_in_start_folder(BrowserWorker* browser) {
    zarn_check(browser);
    ZarnMutexGuard lock(browser->mutex);
    return browser->path_current == browser->path_start;
}

void file_browser_worker_folder_exit(BrowserWorker* browser) {
    zarn_check(browser);
    raise(browser, WorkerFlagExit);
}

void file_browser_worker_folder_refresh(BrowserWorker* browser, int32_t item_idx) {
    zarn_check(browser);
    {
        ZarnMutexGuard lock(browser->mutex);
        browser->item_sel_idx = item_idx;
    }
    raise(browser, WorkerFlagRefresh);
}

void file_browser_worker_load(BrowserWorker* browser, uint32_t offset, uint32_t count) {
    zarn_check(browser);
    {
        ZarnMutexGuard lock(browser->mutex);
        browser->load_offset = offset;
        browser->load_count = count;
    }
    raise(browser, WorkerFlagLoad);
}
