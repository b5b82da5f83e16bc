// Menu: three rows around the selection with wrap-around, the selected row framed and in the bold
// font; only the selected item's icon animation runs while the view is shown.
#include "menu.h"

#include <vector>

#include "applications/services/gui/elements.h"
#include "module_model.h"
#include "zarn/core/check.h"

// Keeps a list of items in the view's model and moves one selection through it. Key moves and
// menu_set_selected_item go through select, which lets the running animation follow the selection
// while the view is shown. The OK key copies the selected item out of the model and calls its
// callback after the model is released. Drawing only reads the model and finds the neighbouring
// rows by modulo.
struct Menu {
    View* view;
};

namespace {

struct MenuItem {
    const char* label;
    IconAnimation* icon;
    uint32_t index;
    MenuItemCallback callback;
    void* callback_context;
};

struct MenuModel {
    std::vector<MenuItem> items;
    // Stays below the item count while there are items and is 0 when the list is empty.
    size_t position = 0;
    // Between enter and exit: the selected item's animation runs.
    bool active = false;

    // Runs from module_model_destroy, so menu_free needs no loop over the items.
    ~MenuModel() {
        clear_items();
    }
    void clear_items() {
        // Items hold their animations by bare pointer, so these are freed before the vector drops
        // the pointers.
        for(MenuItem& item : items) icon_animation_free(item.icon);
        items.clear();
    }
    void animate_selected(bool run) {
        // In an empty list position 0 names no item; this test lets enter, exit and select run
        // without one of their own.
        if(position >= items.size()) return;
        if(run) {
            icon_animation_start(items[position].icon);
        } else {
            icon_animation_stop(items[position].icon);
        }
    }
    // Moves the selection, handing the running animation over to the new item.
    void select(size_t new_position) {
        // The old item is stopped before position changes, because animate_selected acts on
        // whatever item position names at that moment.
        if(active) animate_selected(false);
        position = new_position;
        if(active) animate_selected(true);
    }
};

using Model = ModelScope<MenuModel>;

struct MenuRow {
    int32_t icon_y;
    int32_t baseline;
    Font font;
};

// Previous, selected and next item.
constexpr MenuRow kRows[] = {
    {3, 14, FontSecondary},
    {25, 36, FontPrimary},
    {47, 58, FontSecondary},
};

void menu_draw_callback(Canvas* canvas, void* data) {
    MenuModel* model = static_cast<MenuModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    const size_t count = model->items.size();
    if(count == 0) {
        canvas_set_font(canvas, FontSecondary);
        canvas_draw_str(canvas, 2, 32, "Empty");
        return;
    }
    // Adding count before subtracting 1 keeps the unsigned value from wrapping: with 5 items and
    // position 0 the upper row shows (0 + 5 - 1) % 5 = 4, the last item. A single item fills all
    // three rows, and with two items the upper and lower rows show the same one.
    const size_t shown[] = {(model->position + count - 1) % count, model->position, (model->position + 1) % count};
    for(size_t row = 0; row < 3; row++) {
        const MenuItem& item = model->items[shown[row]];
        canvas_set_font(canvas, kRows[row].font);
        canvas_draw_icon_animation(canvas, 4, kRows[row].icon_y, item.icon);
        canvas_draw_str(canvas, 22, kRows[row].baseline, item.label);
    }
    elements_frame(canvas, 0, 21, 123, 21);
    elements_scrollbar(canvas, model->position, count);
}

bool menu_input_callback(InputEvent* event, void* context) {
    Menu* menu = static_cast<Menu*>(context);
    if(event->key == InputKeyOk && event->type == InputTypeShort) {
        MenuItem item = {};
        {
            // The item is copied and the scope closed before its callback runs, so the callback
            // may call menu functions that take the model themselves, such as menu_reset.
            Model model(menu->view, false);
            if(model->position >= model->items.size()) return true;
            item = model->items[model->position];
        }
        if(item.callback) item.callback(item.callback_context, item.index);
        return true;
    }
    // Other event types and keys leave before the model is taken, so they stay unconsumed and
    // cause no redraw.
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    Model model(menu->view, true);
    const size_t count = model->items.size();
    if(count > 0) {
        // Up adds count - 1, which equals one step back modulo count without going below zero:
        // with 4 items, position 0 becomes (0 + 3) % 4 = 3.
        const size_t step = event->key == InputKeyUp ? count - 1 : 1;
        model->select((model->position + step) % count);
    }
    return true;
}

void menu_enter_callback(void* context) {
    Menu* menu = static_cast<Menu*>(context);
    Model model(menu->view, false);
    // Set even for an empty list, so that menu_add_item knows to start the first item added later.
    model->active = true;
    model->animate_selected(true);
}

void menu_exit_callback(void* context) {
    Menu* menu = static_cast<Menu*>(context);
    Model model(menu->view, false);
    model->animate_selected(false);
    model->active = false;
}

} // namespace

Menu* menu_alloc(void) {
    Menu* menu = new Menu{};
    menu->view = view_alloc();
    view_set_context(menu->view, menu);
    module_model_create<MenuModel>(menu->view);
    view_set_draw_callback(menu->view, menu_draw_callback);
    view_set_input_callback(menu->view, menu_input_callback);
    view_set_enter_callback(menu->view, menu_enter_callback);
    view_set_exit_callback(menu->view, menu_exit_callback);
    return menu;
}

void menu_free(Menu* menu) {
    zarn_check(menu);
    module_model_destroy<MenuModel>(menu->view);
    view_free(menu->view);
    delete menu;
}

View* menu_get_view(Menu* menu) {
    zarn_check(menu);
    return menu->view;
}

void menu_add_item(Menu* menu, const char* label, const Icon* icon, uint32_t index, MenuItemCallback callback,
    void* context) {
    zarn_check(menu);
    zarn_check(label);
    zarn_check(icon);
    Model model(menu->view, true);
    MenuItem item = {label, icon_animation_alloc(icon), index, callback, context};
    view_tie_icon_animation(menu->view, item.icon);
    model->items.push_back(item);
    // The first item of a shown menu is selected at once.
    if(model->active && model->items.size() == 1) model->animate_selected(true);
}

void menu_reset(Menu* menu) {
    zarn_check(menu);
    Model model(menu->view, true);
    model->clear_items();
    // The active flag is left alone, so a menu refilled while it is shown animates its first item
    // again.
    model->position = 0;
}

void menu_set_selected_item(Menu* menu, uint32_t index) {
    zarn_check(menu);
    Model model(menu->view, true);
    size_t position = 0;
    for(size_t i = 0; i < model->items.size(); i++) {
        if(model->items[i].index == index) {
            position = i;
            break;
        }
    }
    model->select(position);
}
