// Submenu: item list, window arithmetic with one row of context above and below, drawing and keys.
#include "submenu.h"

#include <algorithm>
#include <vector>

#include "applications/services/gui/elements.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/zarn_string.h"

// Turns a vector of labelled items into a scrolling menu and routes OK to the selected item's
// callback. Public calls and key handling both work on a SubmenuModel that lives in the view, and
// each opens a Model scope to reach it. Two numbers drive everything: the selected place in the
// vector and the first place shown, which the key moves and the selection setter adjust together
// so that drawing needs only a plain loop. An item's id is separate from its place in the list;
// lookups by id are linear and take the first match.
struct Submenu {
    View* view;
};

namespace {

constexpr size_t kRowHeight = 16;

// Plain record with no destructor: copying it copies the label pointer, not the string. The
// vector's entry is the owner, so whoever drops an entry must free its label first.
struct SubmenuItem {
    ZarnString* label;
    uint32_t index;
    // has_extended_events tells which member is valid; reading the other one would call a function
    // through the wrong signature.
    union {
        SubmenuItemCallback callback;
        SubmenuItemCallbackEx callback_ex;
    };
    void* callback_context;
    bool has_extended_events;
};

struct SubmenuModel {
    std::vector<SubmenuItem> items;
    ZarnString* header = zarn_string_alloc();
    // Places in `items`, not caller ids: the selected item and the first one drawn.
    size_t position = 0;
    size_t window_position = 0;

    SubmenuModel() = default;
    // A copy would hold the same header and label pointers, and both destructors would free them.
    SubmenuModel(const SubmenuModel&) = delete;
    SubmenuModel& operator=(const SubmenuModel&) = delete;
    ~SubmenuModel() {
        clear_items();
        zarn_string_free(header);
    }
    void clear_items() {
        // Labels go first: once the vector is cleared, nothing else points at them.
        for(SubmenuItem& item : items) zarn_string_free(item.label);
        items.clear();
    }
    // A header takes the space of one row, so the window shrinks from four rows to three. Drawing
    // and window arithmetic both ask here and so agree on the count.
    size_t visible_rows() const {
        return zarn_string_empty(header) ? 4 : 3;
    }
    // The item with the caller's id, or items.end().
    std::vector<SubmenuItem>::iterator find(uint32_t index) {
        return std::find_if(items.begin(), items.end(), [index](const SubmenuItem& item) { return item.index == index; });
    }
};

using Model = ModelScope<SubmenuModel>;

void submenu_draw_callback(Canvas* canvas, void* data) {
    SubmenuModel* model = static_cast<SubmenuModel*>(data);
    const size_t width = canvas_width(canvas);
    const bool has_header = !zarn_string_empty(model->header);
    canvas_clear(canvas);
    if(has_header) {
        canvas_set_font(canvas, FontPrimary);
        canvas_draw_str(canvas, 4, 11, zarn_string_get_cstr(model->header));
    }
    canvas_set_font(canvas, FontSecondary);

    // Scratch copy: fitting to the width changes the string it is given, and the stored label must
    // stay whole for later draws.
    ZarnString* label = zarn_string_alloc();
    const size_t rows = model->visible_rows();
    for(size_t i = model->window_position; i < model->items.size() && i - model->window_position < rows; i++) {
        // Top of the row in pixels. With a header and window_position 2, item 3 gets (3 - 2) * 16
        // + 16 = 32, its box covers 33 to 46 and its text baseline is 44.
        const int32_t y0 = int32_t((i - model->window_position) * kRowHeight + (has_header ? kRowHeight : 0));
        if(i == model->position) {
            canvas_set_color(canvas, ColorBlack);
            // Fourteen of the sixteen pixels are filled, leaving one free above and below; the
            // five columns left at the right keep the box away from the scrollbar.
            elements_slightly_rounded_box(canvas, 0, y0 + 1, width - 5, 14);
            canvas_set_color(canvas, ColorWhite);
        } else {
            canvas_set_color(canvas, ColorBlack);
        }
        zarn_string_set(label, model->items[i].label);
        elements_string_fit_width(canvas, label, width - 17);
        canvas_draw_str(canvas, 6, y0 + 12, zarn_string_get_cstr(label));
    }
    zarn_string_free(label);
    // The last row drawn may have been the selected one, which leaves white as the current colour.
    canvas_set_color(canvas, ColorBlack);
    elements_scrollbar(canvas, model->position, model->items.size());
}

// Keeps one row visible above the selection while there is one. With ten items and four rows,
// moving from position 3 with window 2 gives position 2, equal to the window start, so the window
// becomes 1. From the first item it wraps to position 9 and window 10 - 4 = 6.
void move_up(SubmenuModel& model) {
    const size_t count = model.items.size();
    const size_t rows = model.visible_rows();
    // Without this, count - 1 below would wrap to a huge position on an empty list.
    if(count == 0) return;
    if(model.position > 0) {
        model.position--;
        if(model.position == model.window_position && model.position != 0) {
            model.window_position = model.position - 1;
        }
    } else {
        model.position = count - 1;
        if(count > rows) model.window_position = count - rows;
    }
}

// Scrolls once the selection would reach the bottom row, unless the list's end is already in view.
// With ten items and four rows, going from position 2 to 3 with window 0 gives 3 > 2, so the
// window becomes 1. At window 6 it stops, and the selection walks down to item 9 before wrapping
// to the top.
void move_down(SubmenuModel& model) {
    const size_t count = model.items.size();
    const size_t rows = model.visible_rows();
    if(count == 0) return;
    if(model.position + 1 < count) {
        model.position++;
        if(model.position - model.window_position > rows - 2 && count > rows &&
            model.window_position < count - rows) {
            model.window_position++;
        }
    } else {
        model.position = 0;
        model.window_position = 0;
    }
}

// OK of any type: extended items hear every type, plain items only Short. The callback runs with
// the model released, so it may change the menu.
void press_ok(Submenu* submenu, InputType type) {
    // Copied out so that id, callback and context survive the end of the scope. The label pointer
    // in the copy must not be used after that, since the callback may remove the item.
    SubmenuItem item = {};
    bool selected = false;
    {
        Model model(submenu->view, false);
        // Also covers the empty list, where position 0 is not below size 0.
        if(model->position < model->items.size()) {
            item = model->items[model->position];
            selected = true;
        }
    }
    if(!selected) return;
    if(item.has_extended_events) {
        if(item.callback_ex) item.callback_ex(item.callback_context, type, item.index);
    } else if(type == InputTypeShort && item.callback) {
        item.callback(item.callback_context, item.index);
    }
}

bool submenu_input_callback(InputEvent* event, void* context) {
    Submenu* submenu = static_cast<Submenu*>(context);
    // OK is consumed for every event type, even when the item ignores that type or the list is
    // empty.
    if(event->key == InputKeyOk) {
        press_ok(submenu, event->type);
        return true;
    }
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    Model model(submenu->view, true);
    if(event->key == InputKeyUp) {
        move_up(*model);
    } else {
        move_down(*model);
    }
    return true;
}

// Shared tail of both add functions: `callbacks` brings the callback, context and kind, while
// label and id are filled in here. The new string passes to the vector with push_back. Ids are not
// checked for duplicates, so a second item with the same id can be reached only by keys.
void add_item(Submenu* submenu, const char* label, uint32_t index, const SubmenuItem& callbacks) {
    zarn_check(submenu);
    zarn_check(label);
    Model model(submenu->view, true);
    SubmenuItem item = callbacks;
    item.label = zarn_string_alloc_set_str(label);
    item.index = index;
    model->items.push_back(item);
}

} // namespace

Submenu* submenu_alloc(void) {
    Submenu* submenu = new Submenu{};
    submenu->view = view_alloc();
    view_set_context(submenu->view, submenu);
    module_model_create<SubmenuModel>(submenu->view);
    view_set_draw_callback(submenu->view, submenu_draw_callback);
    view_set_input_callback(submenu->view, submenu_input_callback);
    return submenu;
}

void submenu_free(Submenu* submenu) {
    zarn_check(submenu);
    // The model hangs on the view, so it has to be destroyed while the view still exists.
    module_model_destroy<SubmenuModel>(submenu->view);
    view_free(submenu->view);
    delete submenu;
}

View* submenu_get_view(Submenu* submenu) {
    zarn_check(submenu);
    return submenu->view;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
    void* callback_context) {
    SubmenuItem item = {};
    item.callback = callback;
    item.callback_context = callback_context;
    item.has_extended_events = false;
    add_item(submenu, label, index, item);
}

void submenu_add_item_ex(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallbackEx callback,
    void* callback_context) {
    SubmenuItem item = {};
    item.callback_ex = callback;
    item.callback_context = callback_context;
    item.has_extended_events = true;
    add_item(submenu, label, index, item);
}

void submenu_change_item_label(Submenu* submenu, uint32_t index, const char* label) {
    zarn_check(submenu);
    zarn_check(label);
    Model model(submenu->view, true);
    auto item = model->find(index);
    if(item != model->items.end()) zarn_string_set_str(item->label, label);
}

void submenu_remove_item(Submenu* submenu, uint32_t index) {
    zarn_check(submenu);
    Model model(submenu->view, true);
    auto item = model->find(index);
    if(item == model->items.end()) return;
    // Erasing the entry does not free its string, so this must come before erase.
    zarn_string_free(item->label);
    model->items.erase(item);
}

void submenu_reset(Submenu* submenu) {
    zarn_check(submenu);
    Model model(submenu->view, true);
    model->clear_items();
    // With the header empty, visible_rows is back at four.
    zarn_string_reset(model->header);
    model->position = 0;
    model->window_position = 0;
}

uint32_t submenu_get_selected_item(Submenu* submenu) {
    zarn_check(submenu);
    Model model(submenu->view, false);
    // Since 0 is also a valid id, a caller that uses it cannot tell that item from an empty list.
    return model->position < model->items.size() ? model->items[model->position].index : 0;
}

void submenu_set_selected_item(Submenu* submenu, uint32_t index) {
    zarn_check(submenu);
    Model model(submenu->view, true);
    auto item = model->find(index);
    const size_t count = model->items.size();
    const size_t rows = model->visible_rows();
    // The place is the distance from the start of the vector; an unknown id falls back to 0.
    model->position = item == model->items.end() ? 0 : size_t(item - model->items.begin());
    // One row of context above, without going below zero for the first item.
    model->window_position = model->position > 0 ? model->position - 1 : 0;
    // Limits the window so that no blank rows follow the last item. With ten items and four rows,
    // place 8 asks for window 7 and gets 6, while place 5 keeps window 4. A list that fits starts
    // at 0.
    model->window_position = count > rows ? std::min(model->window_position, count - rows) : 0;
}

void submenu_set_header(Submenu* submenu, const char* header) {
    zarn_check(submenu);
    Model model(submenu->view, true);
    // An empty string acts like NULL, because drawing and visible_rows test for emptiness.
    zarn_string_set_str(model->header, header ? header : "");
}
