// File browser: the list view, its keys, and the model updates that arrive from the worker thread.
#include "file_browser.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/icon_animation.h"
#include "assets/assets_icons.h"
#include "file_browser_worker_i.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Lists a folder through a worker that reads it in the background, holding only a window of its
// entries in memory. Opening a folder gives the entry count and asks for a first window; the
// worker then announces the window, delivers its items one by one and ends with a last marker.
// Keys move the selection and ask for another window when it nears an edge. Both sides share the
// model and change it only while holding it, and requests go to the worker after it is released.
// Start creates the worker, and stop must come before free.
struct FileBrowser {
    View* view;
    BrowserWorker* worker;
    const char* ext_filter;
    const char* base_path;
    bool skip_assets;
    bool hide_dot_files;
    bool hide_ext;
    FileBrowserCallback callback;
    void* context;
    FileBrowserLoadItemCallback item_callback;
    void* item_context;
    ZarnString* result_path;
    ZarnTimer* scroll_timer;
};

namespace {

enum BrowserItemType : uint8_t {
    BrowserItemTypeLoading = 0,
    BrowserItemTypeBack = 1,
    BrowserItemTypeFolder = 2,
    BrowserItemTypeFile = 3,
};

// One loaded entry. The path goes to the worker or to the result, while display_name is only
// shown; custom_icon_data is null unless the item callback supplied an icon.
struct BrowserItem_t {
    std::string path;
    BrowserItemType type;
    std::unique_ptr<uint8_t[]> custom_icon_data;
    std::string display_name;
};

// item_cnt and item_idx count the rows of the whole list, including the ".." row at index 0
// outside the root. items is the loaded window, and array_offset is the row number of its first
// item. list_offset is the row shown at the top of the screen.
struct FileBrowserModel {
    std::vector<BrowserItem_t> items;
    bool is_root = true;
    bool folder_loading = false;
    bool list_loading = false;
    uint32_t item_cnt = 0;
    int32_t item_idx = 0;
    int32_t array_offset = 0;
    int32_t list_offset = 0;
    const Icon* file_icon = nullptr;
    bool hide_ext = false;
    size_t scroll_counter = 0;
    uint32_t button_held_for_ticks = 0;
    IconAnimation* loading = nullptr;
};

using Model = ModelScope<FileBrowserModel>;

constexpr int32_t kRows = 5;
constexpr int32_t kRowHeight = 12;
constexpr int32_t kFirstRowY = 4;
constexpr uint32_t kWindowSize = 50;
constexpr uint32_t kScrollPeriodMs = 333;
// Ticks of the scroll timer before a long selected name starts to scroll.
constexpr size_t kScrollPause = 2;

// Entries of the folder itself, without the ".." entry.
int32_t folder_entries(const FileBrowserModel& model) {
    // Gives -1 for a list outside the root whose count is still zero, so callers have to cope with
    // a negative number.
    return int32_t(model.item_cnt) - (model.is_root ? 0 : 1);
}

// Tells whether the selection is within about twelve rows of a window edge that has more entries
// behind it. With 200 entries in the root and rows 0 to 49 loaded, row 39 is the first to need
// more, since 39 > 50 - 12.
bool window_needed(const FileBrowserModel& model) {
    // Only one request may be under way. The last marker runs this check again, so movement made
    // meanwhile is not lost.
    if(model.list_loading) return false;
    const int32_t loaded =
        int32_t(model.items.size()) - ((!model.is_root && model.array_offset == 0 && !model.items.empty()) ? 1 : 0);
    // The ".." row is left out on both sides, so this holds exactly when the whole folder is
    // loaded.
    if(loaded >= folder_entries(model)) return false;
    const int32_t window_end = model.array_offset + int32_t(model.items.size());
    if(model.array_offset > 0 && model.item_idx <= model.array_offset + 11) return true;
    return window_end < int32_t(model.item_cnt) && model.item_idx > window_end - 12;
}

uint32_t clamp_offset(const FileBrowserModel& model, int32_t offset) {
    return uint32_t(std::clamp<int32_t>(offset, 0, std::max<int32_t>(folder_entries(model), 0)));
}

void update_list_offset(FileBrowserModel& model) {
    const int32_t count = int32_t(model.item_cnt);
    if(count < kRows) {
        model.list_offset = 0;
        return;
    }
    const int32_t selected = model.item_idx;
    if(selected == count - 1) {
        model.list_offset = count - kRows;
    } else if(model.list_offset < selected - 2) {
        model.list_offset = selected - 3;
    } else if(model.list_offset > selected - 2) {
        model.list_offset = selected - 1;
    }
    model.list_offset = std::clamp<int32_t>(model.list_offset, 0, count - 2);
}

// Null when the row lies outside the loaded window. The pointer is good only while the model is
// held, since loading replaces the items.
const BrowserItem_t* loaded_item(const FileBrowserModel& model, int32_t index) {
    const int32_t at = index - model.array_offset;
    if(at < 0 || at >= int32_t(model.items.size())) return nullptr;
    return &model.items[size_t(at)];
}

void draw_row(Canvas* canvas, const FileBrowserModel& model, int32_t row, bool scrollbar) {
    const int32_t index = model.list_offset + row;
    const BrowserItem_t* item = loaded_item(model, index);
    const int32_t y = kFirstRowY + row * kRowHeight;
    const bool selected = index == model.item_idx;
    const size_t box_width = scrollbar ? 122 : 127;
    if(selected) {
        canvas_set_color(canvas, ColorBlack);
        canvas_draw_box(canvas, 0, y - 1, box_width, kRowHeight);
        canvas_set_color(canvas, ColorWhite);
        // Puts the four corner pixels back to white, which makes the selection bar look rounded.
        canvas_draw_dot(canvas, 0, y - 1);
        canvas_draw_dot(canvas, 0, y + 10);
        canvas_draw_dot(canvas, int32_t(box_width) - 1, y - 1);
        canvas_draw_dot(canvas, int32_t(box_width) - 1, y + 10);
    } else {
        canvas_set_color(canvas, ColorBlack);
    }

    // Stands in for a row whose entry has not arrived yet, so the list can be scrolled ahead of
    // the worker.
    const char* name = "---";
    const Icon* icon = &I_loading_10px;
    if(item) {
        name = item->display_name.c_str();
        switch(item->type) {
        case BrowserItemTypeBack:
            name = ". .";
            icon = &I_back_10px;
            break;
        case BrowserItemTypeFolder:
            icon = &I_dir_10px;
            break;
        case BrowserItemTypeFile:
            icon = model.file_icon ? model.file_icon : &I_unknown_10px;
            break;
        case BrowserItemTypeLoading:
            break;
        }
    }
    if(item && item->custom_icon_data) {
        (void)canvas_draw_bitmap_bounded(canvas, 2, y, 10, 10, item->custom_icon_data.get(), FILE_BROWSER_ICON_SIZE);
    } else {
        canvas_draw_icon(canvas, 2, y, icon);
    }
    ZarnString* text = zarn_string_alloc_set_str(name);
    // Only the selected name scrolls, and not until the pause is over: a counter of 3 gives a
    // scroll of 1.
    const size_t scroll = selected && model.scroll_counter > kScrollPause ? model.scroll_counter - kScrollPause : 0;
    elements_scrollable_text_line(canvas, 15, row * kRowHeight + 12, scrollbar ? 104 : 110, text, scroll, !selected);
    zarn_string_free(text);
    canvas_set_color(canvas, ColorBlack);
}

void file_browser_draw_callback(Canvas* canvas, void* data) {
    FileBrowserModel* model = static_cast<FileBrowserModel*>(data);
    // While a folder is opening slowly, the old list no longer applies, so only the animation is
    // drawn.
    if(model->folder_loading) {
        canvas_draw_icon_animation(canvas, 52, 20, model->loading);
        return;
    }
    const bool scrollbar = model->item_cnt > uint32_t(kRows);
    for(int32_t row = 0; row < kRows && model->list_offset + row < int32_t(model->item_cnt); row++) {
        draw_row(canvas, *model, row, scrollbar);
    }
    if(scrollbar) {
        elements_scrollbar_pos(canvas, 126, 3, canvas_height(canvas) - 3, size_t(model->item_idx), model->item_cnt);
    }
    // Outside the root an empty folder still has its ".." row, and the message is drawn as well.
    if(folder_entries(*model) <= 0) {
        canvas_draw_str_aligned(canvas, int32_t(canvas_width(canvas)) / 2, int32_t(canvas_height(canvas)) / 2,
            AlignCenter, AlignCenter, "<Empty>");
    }
}

// Makes a held key speed up. Counts 0 to 5 move one row each; after that odd counts stand still,
// while 6 and 8 move three rows and even counts from 10 on move five.
uint32_t step_for_ticks(uint32_t held) {
    if(held <= 5) return 1;
    if(held % 2) return 0;
    return held < 10 ? 3 : 5;
}

// Moves the selection and, if that brings it near the edge of the window, asks for the next one.
// Short presses and repeats both come here.
bool handle_up_down(FileBrowser* browser, InputKey key) {
    bool load = false;
    uint32_t load_offset = 0;
    {
        Model model(browser->view, true);
        if(model->item_cnt == 0) return true;
        const int32_t count = int32_t(model->item_cnt);
        const int32_t step = int32_t(step_for_ticks(model->button_held_for_ticks));
        bool wrapped = false;
        if(key == InputKeyUp) {
            // A step that would pass the end wraps at once, even if it is larger than the rows
            // left: with row 2 selected, a step of 3 goes to the last row. A step of 0 never
            // wraps.
            if(model->item_idx < step) {
                model->item_idx = count - 1;
                wrapped = true;
            } else {
                model->item_idx -= step;
            }
        } else {
            if(model->item_idx + step >= count) {
                model->item_idx = 0;
                wrapped = true;
            } else {
                model->item_idx += step;
            }
        }
        if(wrapped) {
            // Returns to single steps after a wrap, so a held key does not race on from the other
            // end.
            model->button_held_for_ticks = 0;
            const int32_t loaded = int32_t(model->items.size()) - ((!model->is_root && model->array_offset == 0) ? 1 : 0);
            // The wrap lands far from a partly loaded window, so that window is dropped and the
            // check below asks for one at the new place. A window still being filled is left
            // alone, since clearing it would part its items from array_offset.
            if(!model->list_loading && loaded < folder_entries(*model)) model->items.clear();
        }
        if(window_needed(*model)) {
            model->list_loading = true;
            load = true;
            // Most of the new window lies in the direction of travel. Going down from row 39 it
            // starts at 27 and covers 27 to 76; going up from row 38 it starts at 2. Either way
            // the selection is clear of both edges, so the next step does not load again.
            load_offset = clamp_offset(*model, model->item_idx - (key == InputKeyUp ? 36 : 12));
        }
        // The newly selected name starts from its beginning, after a fresh pause.
        model->scroll_counter = 0;
        model->button_held_for_ticks++;
        update_list_offset(*model);
    }
    if(load) file_browser_worker_load(browser->worker, load_offset, kWindowSize);
    return true;
}

// Copies what it needs out of the model and acts after releasing it, since the worker may replace
// the items at any time. An entry that is not loaded yet leaves the type at Loading, and the key
// then does nothing.
void handle_ok(FileBrowser* browser) {
    BrowserItemType type = BrowserItemTypeLoading;
    ZarnString* path = zarn_string_alloc();
    int32_t selection = 0;
    {
        Model model(browser->view, false);
        const BrowserItem_t* item = loaded_item(*model, model->item_idx);
        if(item) {
            type = item->type;
            zarn_string_set_str(path, item->path.c_str());
            // The worker counts without the ".." row, so row 4 outside the root is passed as 3. It
            // gets this number with the folder being entered.
            selection = model->item_idx - ((!model->is_root && model->item_idx != 0) ? 1 : 0);
        }
    }
    switch(type) {
    case BrowserItemTypeBack:
        file_browser_worker_folder_exit(browser->worker);
        break;
    case BrowserItemTypeFolder:
        file_browser_worker_folder_enter(browser->worker, path, selection);
        break;
    case BrowserItemTypeFile:
        // The result has to be in place before the callback runs, as the callback itself is given
        // no path.
        zarn_string_set(browser->result_path, path);
        if(browser->callback) browser->callback(browser->context);
        break;
    case BrowserItemTypeLoading:
        break;
    }
    zarn_string_free(path);
}

bool file_browser_input_callback(InputEvent* event, void* context) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    bool is_root;
    {
        Model model(browser->view, false);
        // No key is taken while a folder is opening, not even Back, which then passes through
        // unhandled.
        if(model->folder_loading) return false;
        is_root = model->is_root;
    }
    const bool up_down = event->key == InputKeyUp || event->key == InputKeyDown;
    if(up_down && (event->type == InputTypeShort || event->type == InputTypeRepeat)) {
        return handle_up_down(browser, event->key);
    }
    if(up_down && event->type == InputTypeRelease) {
        Model model(browser->view, false);
        // Letting go ends the speed-up, so the next press starts with single steps.
        model->button_held_for_ticks = 0;
        return false;
    }
    if(event->type != InputTypeShort || !browser->worker) return false;
    switch(event->key) {
    case InputKeyOk:
        handle_ok(browser);
        return true;
    case InputKeyLeft:
        // In the root there is nowhere to go, but the key is still consumed.
        if(!is_root) file_browser_worker_folder_exit(browser->worker);
        return true;
    case InputKeyBack:
        // In the root or the folder where browsing began, Back passes through unhandled instead of
        // going up.
        if(is_root || file_browser_worker_is_in_start_folder(browser->worker)) return false;
        file_browser_worker_folder_exit(browser->worker);
        return true;
    default:
        return false;
    }
}

void scroll_timer_callback(void* context) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    Model model(browser->view, true);
    model->scroll_counter++;
}

void file_browser_enter_callback(void* context) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    // A timer period of zero ticks would be no period at all, so it is at least one tick even
    // where a tick is long.
    zarn_check(zarn_timer_start(browser->scroll_timer, std::max<uint32_t>(zarn_ms_to_ticks(kScrollPeriodMs), 1)) ==
               ZarnStatusOk);
}

void file_browser_exit_callback(void* context) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    // Stopped with the view hidden, as the counter serves only the drawing of the selected name.
    zarn_timer_stop(browser->scroll_timer);
}

// Keeps the flag and the animation in step. The caller must hold the model.
void set_loading(FileBrowserModel& model, bool loading) {
    model.folder_loading = loading;
    if(loading) {
        icon_animation_start(model.loading);
    } else {
        icon_animation_stop(model.loading);
    }
}

// Called by the worker once a folder's entry count is known. It starts the list afresh, places the
// selection and asks for the first window. file_idx counts without the ".." row and may be
// negative when there is nothing to select.
void browser_folder_open_cb(void* context, uint32_t item_cnt, int32_t file_idx, bool is_root) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    uint32_t load_offset;
    BrowserWorker* worker;
    {
        Model model(browser->view, true);
        // Read only after the model is taken, because file_browser_start holds the model until
        // this field is set.
        worker = browser->worker;
        model->items.clear();
        model->is_root = is_root;
        model->item_cnt = is_root ? item_cnt : item_cnt + 1;
        // A remembered selection may lie past the end of a folder that has shrunk since.
        if(file_idx >= 0 && uint32_t(file_idx) < item_cnt) {
            model->item_idx = is_root ? file_idx : file_idx + 1;
        } else {
            model->item_idx = 0;
        }
        set_loading(*model, false);
        // Set before the request is sent, so that a key pressed in between does not send another.
        model->list_loading = true;
        model->array_offset = 0;
        model->list_offset = 0;
        model->scroll_counter = 0;
        update_list_offset(*model);
        // Puts the selection near the middle of the window: index 60 loads from 35. Near the start
        // of the folder the offset becomes 0.
        load_offset = clamp_offset(*model, file_idx - int32_t(kWindowSize / 2));
    }
    file_browser_worker_load(worker, load_offset, kWindowSize);
}

// Announces a new window, whose items follow in order. Outside the root the offset is shifted to
// make room for the ".." row: 10 becomes row 11, while a window from 0 starts with the ".." row
// itself.
void browser_list_load_cb(void* context, uint32_t list_load_offset) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    Model model(browser->view, false);
    model->items.clear();
    model->array_offset = int32_t(list_load_offset);
    if(!model->is_root) {
        if(list_load_offset > 0) {
            model->array_offset++;
        } else {
            model->items.push_back({"", BrowserItemTypeBack, nullptr, ""});
        }
    }
}

// Takes what follows the last slash, or the whole path if there is none. Only the last extension
// is cut, so a.tar.gz becomes a.tar, and a name that begins with its only dot is kept whole.
std::string file_name_of(const std::string& path, bool hide_ext) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if(hide_ext) {
        const size_t dot = name.rfind('.');
        if(dot != std::string::npos && dot > 0) name.resize(dot);
    }
    return name;
}

// Builds an entry without holding the model, since the item callback is outside code and may take
// its time.
BrowserItem_t make_item(FileBrowser* browser, ZarnString* item_path, bool is_folder, bool hide_ext) {
    BrowserItem_t item{zarn_string_get_cstr(item_path), is_folder ? BrowserItemTypeFolder : BrowserItemTypeFile,
        nullptr, ""};
    if(is_folder) {
        // Folders keep their full name even with extensions hidden: in a folder called v1.2 the
        // dot starts no extension.
        item.display_name = file_name_of(item.path, false);
        return item;
    }
    if(browser->item_callback) {
        // The callback is given the address of this pointer. Whatever it leaves there is freed
        // with delete[] in either case, so a replacement must come from new[].
        uint8_t* icon = new uint8_t[FILE_BROWSER_ICON_SIZE]();
        ZarnString* name = zarn_string_alloc();
        if(browser->item_callback(item_path, browser->item_context, &icon, name)) {
            item.custom_icon_data.reset(icon);
        } else {
            delete[] icon;
        }
        // The name is used even if the icon was turned down. If the callback left it empty, the
        // file name takes its place below.
        item.display_name = zarn_string_get_cstr(name);
        zarn_string_free(name);
    }
    if(item.display_name.empty()) item.display_name = file_name_of(item.path, hide_ext);
    return item;
}

// Each item is added at the end, so its place in the window depends on the order of arrival. The
// call with is_last set brings no item; it only closes the load.
void browser_list_item_cb(void* context, ZarnString* item_path, bool is_folder, bool is_last) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    if(!is_last) {
        bool hide_ext;
        {
            Model model(browser->view, false);
            hide_ext = model->hide_ext;
        }
        BrowserItem_t item = make_item(browser, item_path, is_folder, hide_ext);
        Model model(browser->view, false);
        model->items.push_back(std::move(item));
        return;
    }
    bool load = false;
    uint32_t load_offset = 0;
    BrowserWorker* worker;
    {
        Model model(browser->view, true);
        worker = browser->worker;
        model->list_loading = false;
        // The selection may have moved away while this window was loading, and key presses could
        // not ask for another in that time. If it now lies near or beyond an edge, a window around
        // it is loaded next.
        if(window_needed(*model)) {
            model->list_loading = true;
            load = true;
            load_offset = clamp_offset(*model, model->item_idx - int32_t(kWindowSize / 2));
        }
    }
    if(load) file_browser_worker_load(worker, load_offset, kWindowSize);
}

void browser_long_load_cb(void* context) {
    FileBrowser* browser = static_cast<FileBrowser*>(context);
    Model model(browser->view, true);
    // The animation runs until browser_folder_open_cb or file_browser_stop switches it off.
    set_loading(*model, true);
}

} // namespace

// result_path stays with the caller and must outlive the browser, which writes the chosen file's
// path into it. The timer is created here but does not run until the view is entered.
FileBrowser* file_browser_alloc(ZarnString* result_path) {
    zarn_check(result_path);
    FileBrowser* browser = new FileBrowser{};
    browser->result_path = result_path;
    browser->scroll_timer = zarn_timer_alloc(scroll_timer_callback, ZarnTimerTypePeriodic, browser);
    browser->view = view_alloc();
    view_set_context(browser->view, browser);
    module_model_create<FileBrowserModel>(browser->view);
    {
        Model model(browser->view, false);
        model->loading = icon_animation_alloc(&A_Loading_24);
        view_tie_icon_animation(browser->view, model->loading);
    }
    view_set_draw_callback(browser->view, file_browser_draw_callback);
    view_set_input_callback(browser->view, file_browser_input_callback);
    view_set_enter_callback(browser->view, file_browser_enter_callback);
    view_set_exit_callback(browser->view, file_browser_exit_callback);
    return browser;
}

void file_browser_free(FileBrowser* browser) {
    zarn_check(browser);
    // The worker's callbacks use this object, so file_browser_stop has to be called first.
    zarn_check(!browser->worker);
    // The timer goes before the model, because its callback counts in the model.
    zarn_timer_free(browser->scroll_timer);
    {
        Model model(browser->view, false);
        // The model holds only a plain pointer to the animation, so destroying the model would not
        // free it.
        icon_animation_free(model->loading);
    }
    module_model_destroy<FileBrowserModel>(browser->view);
    view_free(browser->view);
    delete browser;
}

View* file_browser_get_view(FileBrowser* browser) {
    zarn_check(browser);
    return browser->view;
}

// The filter, base path and skip options reach the worker in file_browser_start, so changing them
// while it runs has no effect until the next start. Both strings are kept as pointers and must
// still be valid then. The icon and hide_ext go into the model and apply to a running browser.
void file_browser_configure(FileBrowser* browser, const char* extension, const char* base_path, bool skip_assets,
    bool hide_dot_files, const Icon* file_icon, bool hide_ext) {
    zarn_check(browser);
    browser->ext_filter = extension;
    browser->base_path = base_path;
    browser->skip_assets = skip_assets;
    browser->hide_dot_files = hide_dot_files;
    browser->hide_ext = hide_ext;
    Model model(browser->view, false);
    model->file_icon = file_icon;
    model->hide_ext = hide_ext;
}

void file_browser_set_callback(FileBrowser* browser, FileBrowserCallback callback, void* context) {
    zarn_check(browser);
    browser->callback = callback;
    browser->context = context;
}

void file_browser_set_item_callback(FileBrowser* browser, FileBrowserLoadItemCallback callback, void* context) {
    zarn_check(browser);
    browser->item_callback = callback;
    browser->item_context = context;
}

void file_browser_start(FileBrowser* browser, ZarnString* path) {
    zarn_check(browser);
    zarn_check(path);
    // Only one worker at a time; a running browser has to be stopped before it is started again.
    zarn_check(!browser->worker);
    const BrowserWorkerCallbacks callbacks = {
        browser, browser_folder_open_cb, browser_list_load_cb, browser_list_item_cb, browser_long_load_cb};
    // The worker's callbacks take the model before they use `worker`, so holding the model here
    // keeps them waiting until it is set.
    Model model(browser->view, false);
    browser->worker = file_browser_worker_alloc_connected(
        path, browser->base_path, browser->ext_filter, browser->skip_assets, browser->hide_dot_files, callbacks);
}

// May be called when nothing runs. The worker is freed without holding the model, which its
// callbacks take, and the list is cleared after that so no late item can fill it again.
void file_browser_stop(FileBrowser* browser) {
    zarn_check(browser);
    if(browser->worker) {
        file_browser_worker_free(browser->worker);
        browser->worker = nullptr;
    }
    Model model(browser->view, true);
    model->items.clear();
    model->item_cnt = 0;
    model->item_idx = 0;
    model->array_offset = 0;
    model->list_offset = 0;
    model->is_root = true;
    // A stop can come in the middle of a slow folder opening, when the animation is still running.
    set_loading(*model, false);
}
