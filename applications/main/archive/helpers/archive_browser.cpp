// Archive browsing: the tab table and tab switching, the folder worker's callbacks with the loaded
// window, and the list operations of the browser scene.
#include "archive_browser.h"

#include <algorithm>
#include <cstring>

#include "applications/main/archive/favorites/archive_favorites.h"
#include "lib/korvex_application/korvex_application.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

using Model = ArchiveBrowserModel;

struct TabInfo {
    const char* path;
    ArchiveFileTypeEnum type;
    const char* title;
};

constexpr TabInfo kTabs[ArchiveTabTotal] = {
    {"/app:favorites", ArchiveFileTypeUnknown, "Favorites"},
    {"/ext/subghz", ArchiveFileTypeSubGhz, "Sub-GHz"},
    {"/ext/lfrfid", ArchiveFileTypeLFRFID, "RFID LF"},
    {"/ext/nfc", ArchiveFileTypeNFC, "NFC"},
    {"/ext/infrared", ArchiveFileTypeInfrared, "Infrared"},
    {"/ext/ibutton", ArchiveFileTypeIButton, "iButton"},
    {"/ext/badusb", ArchiveFileTypeBadUsb, "Bad USB"},
    {"/app:u2f", ArchiveFileTypeU2f, "U2F"},
    {"/ext/apps", ArchiveFileTypeAppOrJs, "Apps"},
    {"/ext", ArchiveFileTypeUnknown, "Browser"},
};

// Windows start this many entries before the selection: moving down, moving up, and a follow-up.
constexpr int32_t kLeadDown = 12;
constexpr int32_t kLeadUp = 36;
constexpr int32_t kLeadFollowUp = 24;
// A package's own icon: a 10x10 frame as the package stores it.
constexpr size_t kPackageIconSize = 32;


struct StorageRecord {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    ~StorageRecord() {
        zarn_record_close(RECORD_STORAGE);
    }
};

bool is_folder_tab(ArchiveTabEnum tab) {
    return !archive_is_app_path(kTabs[tab].path);
}

uint32_t clamp_offset(const ArchiveBrowserViewModel& model, int32_t offset) {
    if(model.item_cnt <= ARCHIVE_WINDOW_SIZE) return 0;
    return uint32_t(std::clamp<int32_t>(offset, 0, int32_t(model.item_cnt)));
}

// A package shows its manifest's name and icon; one that cannot be read is an unknown file.
void load_package(ArchiveFile_t& file, Storage* storage) {
    ZarnString* path = zarn_string_alloc_set_str(file.path.c_str());
    ZarnString* name = zarn_string_alloc();
    std::shared_ptr<uint8_t[]> icon(new uint8_t[kPackageIconSize]());
    uint8_t* data = icon.get();
    if(korvex_application_load_name_and_icon(path, storage, &data, name)) {
        file.custom_name = zarn_string_get_cstr(name);
        if(std::any_of(data, data + kPackageIconSize, [](uint8_t byte) { return byte != 0; })) {
            file.custom_icon_data = icon;
        }
    } else {
        file.type = ArchiveFileTypeUnknown;
    }
    zarn_string_free(name);
    zarn_string_free(path);
}

ArchiveFile_t make_item(const char* path, bool is_folder, bool is_app) {
    ArchiveFile_t file;
    file.path = path;
    file.is_app = is_app;
    archive_set_file_type(&file, path, is_folder, is_app);
    if(file.type == ArchiveFileTypeApplication) {
        StorageRecord record;
        load_package(file, record.storage);
    }
    return file;
}

void set_loading(ArchiveBrowserViewModel& model, bool loading) {
    model.folder_loading = loading;
    if(loading) {
        icon_animation_start(model.loading);
    } else {
        icon_animation_stop(model.loading);
    }
}

// Worker callbacks: they run on the worker's thread and touch only the model.
void folder_open_cb(void* context, uint32_t item_cnt, int32_t file_idx, bool is_root) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    browser->is_root = is_root;
    uint32_t load_offset;
    {
        Model model(browser->view, true);
        model->files.clear();
        model->item_cnt = item_cnt;
        model->item_idx = (file_idx >= 0 && uint32_t(file_idx) < item_cnt) ? file_idx : 0;
        set_loading(*model, false);
        model->list_loading = item_cnt > 0;
        model->array_offset = 0;
        model->list_offset = 0;
        model->scroll_counter = 0;
        archive_browser_update_offset(*model);
        load_offset = clamp_offset(*model, model->item_idx - kLeadFollowUp);
    }
    if(item_cnt == 0) {
        if(browser->callback) browser->callback(ArchiveBrowserEventSwitchTab, browser->context);
        return;
    }
    file_browser_worker_load(browser->worker, load_offset, ARCHIVE_WINDOW_SIZE);
}

void list_load_cb(void* context, uint32_t list_load_offset) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    Model model(browser->view, false);
    model->files.clear();
    model->array_offset = int32_t(list_load_offset);
}

void list_item_cb(void* context, ZarnString* item_path, bool is_folder, bool is_last) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    if(!is_last) {
        ArchiveFile_t file = make_item(zarn_string_get_cstr(item_path), is_folder, false);
        Model model(browser->view, false);
        model->files.push_back(std::move(file));
        return;
    }
    bool load = false;
    uint32_t load_offset = 0;
    {
        Model model(browser->view, true);
        model->list_loading = false;
        if(archive_window_needed(*model)) {
            model->list_loading = true;
            load = true;
            load_offset = clamp_offset(*model, model->item_idx - kLeadFollowUp);
        }
    }
    if(load) file_browser_worker_load(browser->worker, load_offset, ARCHIVE_WINDOW_SIZE);
}

void long_load_cb(void* context) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    Model model(browser->view, true);
    set_loading(*model, true);
}

void start_worker(ArchiveBrowserView* browser, ArchiveTabEnum tab) {
    const char* filter = archive_get_tab_ext(tab);
    const bool hide = strcmp(filter, "*") != 0;
    if(!browser->worker) {
        browser->worker = file_browser_worker_alloc(browser->path, nullptr, filter, hide, hide);
        file_browser_worker_set_callback_context(browser->worker, browser);
        file_browser_worker_set_folder_callback(browser->worker, folder_open_cb);
        file_browser_worker_set_list_callback(browser->worker, list_load_cb);
        file_browser_worker_set_item_callback(browser->worker, list_item_cb);
        file_browser_worker_set_long_load_callback(browser->worker, long_load_cb);
        browser->worker_running = true;
    } else {
        file_browser_worker_set_config(browser->worker, browser->path, filter, hide, hide);
    }
}

struct FavoritesReading {
    Storage* storage;
    std::vector<ArchiveFile_t> files;
};

bool keep_favorite(const char* entry, void* context) {
    auto* reading = static_cast<FavoritesReading*>(context);
    if(archive_is_app_path(entry)) {
        if(!archive_app_is_available(reading->storage, entry)) return false;
        reading->files.push_back(make_item(entry, false, true));
        return true;
    }
    FileInfo info{};
    if(storage_common_stat(reading->storage, entry, &info) != FSE_OK) return false;
    ArchiveFile_t file = make_item(entry, file_info_is_dir(&info), false);
    file.fav = true;
    reading->files.push_back(std::move(file));
    return true;
}

// The list of a tab that has no folder: the favourites, or the U2F item.
void load_pseudo_tab(ArchiveBrowserView* browser, ArchiveTabEnum tab, Storage* storage) {
    FavoritesReading reading{storage, {}};
    if(tab == ArchiveTabFavorites) {
        archive_favorites_filter(storage, keep_favorite, &reading);
    } else if(archive_app_is_available(storage, ARCHIVE_U2F_ITEM)) {
        reading.files.push_back(make_item(ARCHIVE_U2F_ITEM, false, true));
    }
    Model model(browser->view, true);
    model->files = std::move(reading.files);
    model->item_cnt = uint32_t(model->files.size());
    model->item_idx = std::clamp<int32_t>(model->item_idx, 0, std::max<int32_t>(int32_t(model->item_cnt) - 1, 0));
    model->array_offset = 0;
    model->list_loading = false;
    set_loading(*model, false);
    archive_browser_update_offset(*model);
}

bool tab_available(ArchiveTabEnum tab, Storage* storage) {
    const char* path = kTabs[tab].path;
    if(tab == ArchiveTabFavorites) return archive_favorites_count(storage) > 0;
    if(archive_is_app_path(path)) return archive_app_is_available(storage, ARCHIVE_U2F_ITEM);
    if(strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0) return storage_sd_status(storage) == FSE_OK;
    return storage_dir_exists(storage, path);
}

} // namespace

const char* archive_get_tab_path(ArchiveTabEnum tab) {
    return kTabs[tab < ArchiveTabTotal ? tab : ArchiveTabBrowser].path;
}

ArchiveFileTypeEnum archive_get_tab_filetype(ArchiveTabEnum tab) {
    return kTabs[tab < ArchiveTabTotal ? tab : ArchiveTabBrowser].type;
}

const char* archive_get_tab_title(ArchiveTabEnum tab) {
    return kTabs[tab < ArchiveTabTotal ? tab : ArchiveTabBrowser].title;
}

const char* archive_get_tab_ext(ArchiveTabEnum tab) {
    const char* extension = archive_get_file_extension(archive_get_tab_filetype(tab));
    return strcmp(extension, "?") == 0 ? "*" : extension;
}

ArchiveTabEnum archive_get_tab(ArchiveBrowserView* browser) {
    Model model(browser->view, false);
    return model->tab_idx;
}

void archive_switch_tab(ArchiveBrowserView* browser, InputKey key) {
    StorageRecord record;
    ArchiveTabEnum tab = archive_get_tab(browser);
    for(int attempt = 0; attempt < ArchiveTabTotal; attempt++) {
        tab = ArchiveTabEnum(key == InputKeyLeft ? (tab + ArchiveTabTotal - 1) % ArchiveTabTotal : (tab + 1) % ArchiveTabTotal);
        if(tab == ArchiveTabBrowser || tab_available(tab, record.storage)) break;
    }
    browser->last_tab_switch_dir = key;
    zarn_string_set_str(browser->path, archive_get_tab_path(tab));
    {
        Model model(browser->view, true);
        model->tab_idx = tab;
        model->files.clear();
        model->item_cnt = 0;
        model->item_idx = 0;
        model->array_offset = 0;
        model->list_offset = 0;
        model->menu = false;
        model->menu_idx = 0;
        model->scroll_counter = 0;
        model->list_loading = is_folder_tab(tab);
    }
    if(is_folder_tab(tab)) {
        start_worker(browser, tab);
    } else {
        load_pseudo_tab(browser, tab, record.storage);
    }
}

bool archive_is_home(ArchiveBrowserView* browser) {
    const char* home = archive_get_tab_path(archive_get_tab(browser));
    return browser->is_root || strcmp(zarn_string_get_cstr(browser->path), home) == 0 ||
           archive_is_app_path(home);
}

void archive_file_array_load(ArchiveBrowserView* browser, bool backward) {
    uint32_t offset;
    {
        Model model(browser->view, false);
        if(!browser->worker || model->list_loading) return;
        model->list_loading = true;
        offset = clamp_offset(*model, model->item_idx - (backward ? kLeadUp : kLeadDown));
    }
    file_browser_worker_load(browser->worker, offset, ARCHIVE_WINDOW_SIZE);
}

void archive_enter_dir(ArchiveBrowserView* browser, const std::string& path) {
    if(!browser->worker) return;
    int32_t selection;
    {
        Model model(browser->view, false);
        selection = model->item_idx;
    }
    zarn_string_set_str(browser->path, path.c_str());
    file_browser_worker_folder_enter(browser->worker, browser->path, selection);
}

void archive_leave_dir(ArchiveBrowserView* browser) {
    if(!browser->worker) return;
    const std::string path = zarn_string_get_cstr(browser->path);
    const size_t slash = path.rfind('/');
    if(slash != std::string::npos && slash > 0) zarn_string_set_str(browser->path, path.substr(0, slash).c_str());
    file_browser_worker_folder_exit(browser->worker);
}

void archive_refresh_dir(ArchiveBrowserView* browser) {
    const ArchiveTabEnum tab = archive_get_tab(browser);
    if(!is_folder_tab(tab)) {
        StorageRecord record;
        load_pseudo_tab(browser, tab, record.storage);
        return;
    }
    if(!browser->worker) return;
    int32_t selection;
    {
        Model model(browser->view, false);
        selection = model->item_idx;
    }
    file_browser_worker_folder_refresh(browser->worker, selection);
}

bool archive_get_selected(ArchiveBrowserView* browser, ArchiveFile_t* file) {
    Model model(browser->view, false);
    const ArchiveFile_t* selected = archive_get_file_at(*model, model->item_idx);
    if(!selected) return false;
    *file = *selected;
    return true;
}

void archive_set_selected_fav(ArchiveBrowserView* browser, bool fav) {
    Model model(browser->view, true);
    const int32_t at = model->item_idx - model->array_offset;
    if(at >= 0 && at < int32_t(model->files.size())) model->files[size_t(at)].fav = fav;
}

void archive_select_by_prefix(ArchiveBrowserView* browser, const char* prefix) {
    if(!prefix || !prefix[0]) return;
    Model model(browser->view, true);
    const size_t length = strlen(prefix);
    for(size_t i = 0; i < model->files.size(); i++) {
        if(model->files[i].path.compare(0, length, prefix) == 0) {
            model->item_idx = model->array_offset + int32_t(i);
            archive_browser_update_offset(*model);
            return;
        }
    }
}

void archive_remove_selected(ArchiveBrowserView* browser) {
    bool emptied;
    {
        Model model(browser->view, true);
        const int32_t at = model->item_idx - model->array_offset;
        if(at < 0 || at >= int32_t(model->files.size())) return;
        model->files.erase(model->files.begin() + at);
        if(model->item_cnt > 0) model->item_cnt--;
        model->item_idx = std::clamp<int32_t>(model->item_idx, 0, std::max<int32_t>(int32_t(model->item_cnt) - 1, 0));
        archive_browser_update_offset(*model);
        emptied = model->item_cnt == 0 && model->tab_idx != ArchiveTabBrowser;
    }
    if(emptied && archive_is_home(browser)) archive_switch_tab(browser, browser->last_tab_switch_dir);
}

void archive_favorites_move(ArchiveBrowserView* browser, bool up) {
    Model model(browser->view, true);
    std::vector<ArchiveFile_t>& files = model->files;
    const int32_t count = int32_t(files.size());
    if(count < 2 || model->item_idx >= count) return;
    const int32_t from = model->item_idx;
    if(up && from == 0) {
        std::rotate(files.begin(), files.begin() + 1, files.end());
        model->item_idx = count - 1;
    } else if(!up && from == count - 1) {
        std::rotate(files.begin(), files.end() - 1, files.end());
        model->item_idx = 0;
    } else {
        const int32_t to = up ? from - 1 : from + 1;
        std::swap(files[size_t(from)], files[size_t(to)]);
        model->item_idx = to;
    }
    archive_browser_update_offset(*model);
}

void archive_favorites_save(ArchiveBrowserView* browser) {
    std::vector<std::string> paths;
    {
        Model model(browser->view, false);
        for(const ArchiveFile_t& file : model->files) paths.push_back(file.path);
    }
    std::vector<const char*> entries;
    for(const std::string& path : paths) entries.push_back(path.c_str());
    StorageRecord record;
    (void)archive_favorites_write(record.storage, entries.data(), entries.size());
}

void archive_set_menu(ArchiveBrowserView* browser, bool open) {
    Model model(browser->view, true);
    model->menu = open;
    model->menu_idx = 0;
}

void archive_set_move_mode(ArchiveBrowserView* browser, bool move) {
    Model model(browser->view, true);
    model->move_fav = move;
}

bool archive_is_move_mode(ArchiveBrowserView* browser) {
    Model model(browser->view, false);
    return model->move_fav;
}
