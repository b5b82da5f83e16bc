// Archive list view: drawing the tab bar, rows, file menu and move mode; keys with scroll
// acceleration; the scroll timer of the selected row's name.
#include "archive_browser_view.h"

#include <algorithm>
#include <new>
#include <string>

#include "applications/main/archive/helpers/archive_browser.h"
#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "zarn/core/check.h"

namespace {

using Model = ArchiveBrowserModel;

constexpr int32_t kFirstRowY = 16;
constexpr int32_t kRowHeight = 12;
constexpr uint32_t kScrollPeriodMs = 333;
constexpr size_t kScrollPause = 2;
constexpr uint8_t kMenuItems = 4;
constexpr uint32_t kPackageIconSize = 32;
// A window is moved once the selection comes this close to an edge that has more behind it.
constexpr int32_t kWindowMargin = 12;

void send(ArchiveBrowserView* browser, ArchiveBrowserEvent event) {
    if(browser->callback) browser->callback(event, browser->context);
}

void draw_tab_bar(Canvas* canvas, const ArchiveBrowserViewModel& model) {
    canvas_draw_icon(canvas, 0, 0, &I_Background_128x11);
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 0, 0, 50, 13);
    canvas_draw_box(canvas, 107, 0, 20, 13);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_rframe(canvas, 0, 0, 51, 13, 1);
    canvas_draw_line(canvas, 49, 1, 49, 11);
    canvas_draw_line(canvas, 1, 11, 49, 11);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 25, 9, AlignCenter, AlignBottom, archive_get_tab_title(model.tab_idx));
    canvas_draw_rframe(canvas, 107, 0, 21, 13, 1);
    canvas_draw_line(canvas, 126, 1, 126, 11);
    canvas_draw_line(canvas, 108, 11, 126, 11);
    if(model.move_fav) {
        canvas_draw_icon(canvas, 110, 4, &I_ButtonUp_7x4);
        canvas_draw_icon(canvas, 117, 4, &I_ButtonDown_7x4);
    } else {
        canvas_draw_icon(canvas, 111, 2, &I_ButtonLeft_4x7);
        canvas_draw_icon(canvas, 119, 2, &I_ButtonRight_4x7);
    }
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_dot(canvas, 50, 0);
    canvas_draw_dot(canvas, 127, 0);
    canvas_set_color(canvas, ColorBlack);
}

void draw_row(Canvas* canvas, const ArchiveBrowserViewModel& model, int32_t row, bool scrollbar) {
    const int32_t index = model.list_offset + row;
    const ArchiveFile_t* file = archive_get_file_at(model, index);
    const int32_t y = kFirstRowY + row * kRowHeight;
    const int32_t x0 = model.move_fav ? 5 : 0;
    const bool selected = index == model.item_idx;
    if(selected) {
        const int32_t width = (scrollbar ? 122 : 127) - x0;
        canvas_draw_box(canvas, x0, y - 1, size_t(width), kRowHeight);
        canvas_set_color(canvas, ColorWhite);
        canvas_draw_dot(canvas, x0, y - 1);
        canvas_draw_dot(canvas, x0, y + kRowHeight - 2);
        canvas_draw_dot(canvas, x0 + width - 1, y - 1);
        canvas_draw_dot(canvas, x0 + width - 1, y + kRowHeight - 2);
    }
    std::string name = "---";
    if(file) name = archive_get_display_name(*file);
    if(file && file->custom_icon_data) {
        (void)canvas_draw_bitmap_bounded(canvas, x0 + 2, y, 11, 10, file->custom_icon_data.get(), kPackageIconSize);
    } else {
        canvas_draw_icon(canvas, x0 + 2, y, file ? archive_get_file_icon(file->type) : &I_loading_10px);
    }
    ZarnString* text = zarn_string_alloc_set_str(name.c_str());
    const size_t scroll = selected && model.scroll_counter > kScrollPause ? model.scroll_counter - kScrollPause : 0;
    elements_scrollable_text_line(
        canvas, x0 + 15, y + 8, size_t((scrollbar ? 104 : 110) - x0), text, scroll, !selected);
    zarn_string_free(text);
    canvas_set_color(canvas, ColorBlack);
}

// Menu entries by row: what each reads for the selected entry, "---" where it does nothing.
void draw_menu(Canvas* canvas, const ArchiveBrowserViewModel& model) {
    const ArchiveFile_t* file = archive_get_file_at(model, model.item_idx);
    const bool favorites = model.tab_idx == ArchiveTabFavorites;
    const bool plain = !file || file->type == ArchiveFileTypeFolder || file->type == ArchiveFileTypeUnknown;
    const bool app = file && file->is_app;
    const char* texts[kMenuItems] = {
        plain ? "---" : "Run in app",
        favorites ? "Unpin" : plain ? "---" : (file->fav ? "Unpin" : "Pin"),
        favorites ? "Move" : app ? "---" : "Rename",
        favorites ? "---" : "Delete",
    };
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 71, 17, 57, 46);
    canvas_set_color(canvas, ColorBlack);
    elements_slightly_rounded_frame(canvas, 70, 16, 58, 48);
    canvas_set_font(canvas, FontSecondary);
    for(uint8_t i = 0; i < kMenuItems; i++) canvas_draw_str(canvas, 82, 27 + 11 * i, texts[i]);
    canvas_draw_icon(canvas, 74, 20 + 11 * model.menu_idx, &I_ButtonRight_4x7);
}

void draw_callback(Canvas* canvas, void* data) {
    archive_browser_draw(canvas, static_cast<ArchiveBrowserViewModel*>(data));
}

uint32_t step_for_ticks(uint32_t held) {
    if(held < 6) return 1;
    if(held % 2) return 0;
    return held < 10 ? 2 : 4;
}

bool handle_menu_key(ArchiveBrowserView* browser, const InputEvent* event) {
    if(event->type != InputTypeShort) return true;
    uint8_t index;
    {
        Model model(browser->view, true);
        if(event->key == InputKeyUp) model->menu_idx = uint8_t((model->menu_idx + kMenuItems - 1) % kMenuItems);
        if(event->key == InputKeyDown) model->menu_idx = uint8_t((model->menu_idx + 1) % kMenuItems);
        index = model->menu_idx;
    }
    if(event->key == InputKeyOk) {
        static constexpr ArchiveBrowserEvent kActions[kMenuItems] = {ArchiveBrowserEventFileMenuRun,
            ArchiveBrowserEventFileMenuPin, ArchiveBrowserEventFileMenuRename, ArchiveBrowserEventFileMenuDelete};
        send(browser, kActions[index]);
    } else if(event->key == InputKeyBack) {
        send(browser, ArchiveBrowserEventFileMenuClose);
    }
    return true;
}

void handle_up_down(ArchiveBrowserView* browser, InputKey key) {
    bool move_fav;
    bool load = false;
    {
        Model model(browser->view, true);
        move_fav = model->move_fav;
        const int32_t count = int32_t(model->item_cnt);
        if(count == 0) return;
        if(!move_fav) {
            const int32_t step = int32_t(step_for_ticks(model->button_held_for_ticks));
            if(key == InputKeyUp) {
                if(model->item_idx - step < 0) {
                    model->item_idx = count - 1;
                    model->button_held_for_ticks = 0;
                } else {
                    model->item_idx -= step;
                }
            } else if(model->item_idx + step >= count) {
                model->item_idx = 0;
                model->button_held_for_ticks = 0;
            } else {
                model->item_idx += step;
            }
            archive_browser_update_offset(*model);
            load = archive_window_needed(*model);
        }
        model->scroll_counter = 0;
        model->button_held_for_ticks++;
    }
    if(move_fav) {
        send(browser, key == InputKeyUp ? ArchiveBrowserEventFavMoveUp : ArchiveBrowserEventFavMoveDown);
    } else if(load) {
        send(browser, key == InputKeyUp ? ArchiveBrowserEventLoadPrevItems : ArchiveBrowserEventLoadNextItems);
    }
}

void handle_ok(ArchiveBrowserView* browser, InputType type) {
    bool move_fav, favorites, folder, loaded;
    {
        Model model(browser->view, false);
        move_fav = model->move_fav;
        favorites = model->tab_idx == ArchiveTabFavorites;
        const ArchiveFile_t* file = archive_get_file_at(*model, model->item_idx);
        loaded = file != nullptr;
        folder = file && file->type == ArchiveFileTypeFolder;
    }
    if(move_fav) {
        send(browser, ArchiveBrowserEventSaveFavMove);
        return;
    }
    if(!loaded) return;
    if(type == InputTypeShort) {
        if(favorites) {
            send(browser, ArchiveBrowserEventFileMenuRun);
        } else {
            send(browser, folder ? ArchiveBrowserEventEnterDir : ArchiveBrowserEventFileMenuOpen);
        }
    } else if(folder || favorites) {
        send(browser, ArchiveBrowserEventFileMenuOpen);
    }
}

bool input_callback(InputEvent* event, void* context) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    bool menu, move_fav, folder_loading;
    {
        Model model(browser->view, false);
        menu = model->menu;
        move_fav = model->move_fav;
        folder_loading = model->folder_loading;
    }
    if(menu) return handle_menu_key(browser, event);
    const bool up_down = event->key == InputKeyUp || event->key == InputKeyDown;
    if(up_down && event->type == InputTypeRelease) {
        Model model(browser->view, false);
        model->button_held_for_ticks = 0;
        return true;
    }
    if(folder_loading && event->key != InputKeyBack) return true;
    if(up_down && (event->type == InputTypeShort || event->type == InputTypeRepeat)) {
        handle_up_down(browser, event->key);
    } else if(event->key == InputKeyOk && (event->type == InputTypeShort || event->type == InputTypeLong)) {
        handle_ok(browser, event->type);
    } else if((event->key == InputKeyLeft || event->key == InputKeyRight) && event->type == InputTypeShort) {
        if(!move_fav) archive_switch_tab(browser, event->key);
    } else if(event->key == InputKeyBack && event->type == InputTypeShort) {
        send(browser, move_fav ? ArchiveBrowserEventExitFavMove : ArchiveBrowserEventExit);
    }
    return true;
}

void scroll_timer_callback(void* context) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    Model model(browser->view, true);
    model->scroll_counter++;
}

void enter_callback(void* context) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    zarn_check(zarn_timer_start(browser->scroll_timer, kScrollPeriodMs) == ZarnStatusOk);
}

void exit_callback(void* context) {
    auto* browser = static_cast<ArchiveBrowserView*>(context);
    (void)zarn_timer_stop(browser->scroll_timer);
}

// Each frame of the spinner is a redraw.
void loading_update(IconAnimation* animation, void* context) {
    Model model(static_cast<ArchiveBrowserView*>(context)->view, true);
}

} // namespace

void archive_browser_update_offset(ArchiveBrowserViewModel& model) {
    const int32_t count = int32_t(model.item_cnt);
    if(count <= ARCHIVE_ROWS) {
        model.list_offset = 0;
        return;
    }
    if(model.item_idx == count - 1) {
        model.list_offset = count - ARCHIVE_ROWS;
    } else if(model.list_offset < model.item_idx - 2) {
        model.list_offset = model.item_idx - 2;
    } else if(model.list_offset > model.item_idx - 1) {
        model.list_offset = model.item_idx - 1;
    }
    model.list_offset = std::clamp<int32_t>(model.list_offset, 0, count - ARCHIVE_ROWS);
}

bool archive_window_needed(const ArchiveBrowserViewModel& model) {
    if(model.list_loading || model.files.size() >= model.item_cnt) return false;
    const int32_t window_end = model.array_offset + int32_t(model.files.size());
    if(model.array_offset > 0 && model.item_idx < model.array_offset + kWindowMargin) return true;
    return window_end < int32_t(model.item_cnt) && model.item_idx > window_end - kWindowMargin;
}

const ArchiveFile_t* archive_get_file_at(const ArchiveBrowserViewModel& model, int32_t index) {
    const int32_t at = index - model.array_offset;
    if(at < 0 || at >= int32_t(model.files.size())) return nullptr;
    return &model.files[size_t(at)];
}

void archive_browser_draw(Canvas* canvas, ArchiveBrowserViewModel* model) {
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    draw_tab_bar(canvas, *model);
    if(model->folder_loading) {
        canvas_draw_icon_animation(canvas, 52, 20, model->loading);
        return;
    }
    canvas_set_font(canvas, FontSecondary);
    if(model->item_cnt == 0 && !model->list_loading) {
        canvas_draw_str_aligned(canvas, 64, 40, AlignCenter, AlignCenter, "Empty");
        return;
    }
    const bool scrollbar = model->item_cnt > ARCHIVE_ROWS;
    for(int32_t row = 0; row < ARCHIVE_ROWS && model->list_offset + row < int32_t(model->item_cnt); row++) {
        draw_row(canvas, *model, row, scrollbar);
    }
    if(scrollbar) elements_scrollbar_pos(canvas, 126, 15, 49, size_t(model->item_idx), model->item_cnt);
    if(model->menu) draw_menu(canvas, *model);
}

ArchiveBrowserView* browser_alloc(void) {
    auto* browser = new ArchiveBrowserView{};
    browser->view = view_alloc();
    view_allocate_model(browser->view, ViewModelTypeLocking, sizeof(ArchiveBrowserViewModel));
    new(view_get_model(browser->view)) ArchiveBrowserViewModel();
    view_commit_model(browser->view, false);
    view_set_context(browser->view, browser);
    view_set_draw_callback(browser->view, draw_callback);
    view_set_input_callback(browser->view, input_callback);
    view_set_enter_callback(browser->view, enter_callback);
    view_set_exit_callback(browser->view, exit_callback);
    browser->path = zarn_string_alloc_set_str(archive_get_tab_path(ArchiveTabFavorites));
    browser->scroll_timer = zarn_timer_alloc(scroll_timer_callback, ZarnTimerTypePeriodic, browser);
    {
        Model model(browser->view, false);
        model->loading = icon_animation_alloc(&A_Loading_24);
        icon_animation_set_update_callback(model->loading, loading_update, browser);
    }
    return browser;
}

void browser_free(ArchiveBrowserView* browser) {
    zarn_check(browser);
    if(browser->worker) file_browser_worker_free(browser->worker);
    (void)zarn_timer_stop(browser->scroll_timer);
    zarn_timer_free(browser->scroll_timer);
    {
        Model model(browser->view, false);
        icon_animation_free(model->loading);
    }
    static_cast<ArchiveBrowserViewModel*>(view_get_model(browser->view))->~ArchiveBrowserViewModel();
    view_commit_model(browser->view, false);
    view_free(browser->view);
    zarn_string_free(browser->path);
    delete browser;
}

View* archive_browser_get_view(ArchiveBrowserView* browser) {
    return browser->view;
}

void archive_browser_set_callback(ArchiveBrowserView* browser, ArchiveBrowserViewCallback callback, void* context) {
    browser->callback = callback;
    browser->context = context;
}
