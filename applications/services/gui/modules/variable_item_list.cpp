// Variable item list: four rows with "<" value ">" on the right, window arithmetic as in the submenu,
// Left and Right stepping the selected item's value.
#include "variable_item_list.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "applications/services/gui/elements.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/zarn_string.h"

// Shows labelled settings in a scrolling window of rows and lets the keys move the selection or
// change the selected value. The items, the selection and the window's first row live in the
// view's model, which the draw callback, the input callback and the public functions share. A key
// press first changes the model inside a scope; the user's callback runs after that scope has
// closed, and usually sets the new text through the item. Items belong to the model, so their
// pointers last until the list is reset or freed.
struct VariableItemList {
    View* view;
    VariableItemListEnterCallback callback;
    void* context;
};

struct VariableItem {
    const char* label;
    uint8_t current_value_index;
    ZarnString* current_value_text;
    uint8_t values_count;
    VariableItemChangeCallback change_callback;
    void* context;
    // The list whose model guards the item.
    VariableItemList* list;
};

namespace {

constexpr size_t kRows = 4;
constexpr int32_t kRowHeight = 16;

// Releases the text along with the item, so clearing the vector or destroying the model leaves
// neither behind.
struct ItemDeleter {
    void operator()(VariableItem* item) const {
        zarn_string_free(item->current_value_text);
        delete item;
    }
};

struct VariableItemListModel {
    // Items stay where they are while others are added: callers hold their pointers.
    std::vector<std::unique_ptr<VariableItem, ItemDeleter>> items;
    uint8_t position = 0;
    uint8_t window_position = 0;
};

using Model = ModelScope<VariableItemListModel>;

void variable_item_list_draw_callback(Canvas* canvas, void* data) {
    VariableItemListModel* model = static_cast<VariableItemListModel*>(data);
    canvas_clear(canvas);
    canvas_set_font(canvas, FontSecondary);
    const size_t count = model->items.size();
    // Stops at the last item as well as at the last row, so a short or empty list draws fewer
    // rows. With the window at 2, row 1 shows item 3.
    for(size_t row = 0; row < kRows && model->window_position + row < count; row++) {
        const size_t index = model->window_position + row;
        const VariableItem& item = *model->items[index];
        const int32_t top = int32_t(row) * kRowHeight;
        if(index == model->position) {
            canvas_set_color(canvas, ColorBlack);
            elements_slightly_rounded_box(canvas, 0, top + 1, 123, 14);
            canvas_set_color(canvas, ColorWhite);
        } else {
            canvas_set_color(canvas, ColorBlack);
        }
        canvas_draw_str(canvas, 6, top + 12, item.label);
        if(item.current_value_index > 0) canvas_draw_str(canvas, 73, top + 12, "<");
        canvas_draw_str_aligned(
            canvas, 95, top + 12, AlignCenter, AlignBottom, zarn_string_get_cstr(item.current_value_text));
        // Signed comparison: a count of 0 gives -1 and draws no arrow. With 3 values the arrow
        // shows at indexes 0 and 1 and is gone at 2.
        if(int32_t(item.current_value_index) < int32_t(item.values_count) - 1) {
            canvas_draw_str(canvas, 115, top + 12, ">");
        }
    }
    canvas_set_color(canvas, ColorBlack);
    elements_scrollbar(canvas, model->position, count);
}

// Moves the selection up and wraps from the first item to the last. An empty list is left alone,
// since count - 1 would wrap around.
void move_up(VariableItemListModel& model) {
    const size_t count = model.items.size();
    if(count == 0) return;
    if(model.position > 0) {
        model.position--;
        // Keeps one item visible above the selection unless it is the first. From position 3 with
        // the window at 2, the selection becomes 2, equals the window's top, and the window moves
        // to 1.
        if(model.position == model.window_position && model.position != 0) {
            model.window_position = uint8_t(model.position - 1);
        }
    } else {
        model.position = uint8_t(count - 1);
        // The last item lands on the bottom row: 6 items give position 5 and window 2. Lists that
        // fit entirely stay at window 0.
        model.window_position = count > kRows ? uint8_t(count - kRows) : 0;
    }
}

// Mirror of move_up: wraps from the last item to the first and otherwise keeps one item visible
// below the selection.
void move_down(VariableItemListModel& model) {
    const size_t count = model.items.size();
    if(count == 0) return;
    if(size_t(model.position) + 1 < count) {
        model.position++;
        // With 6 items, going from position 2 to 3 at window 0 puts the selection on the bottom
        // row, so the window moves to 1. The limit of count - kRows (2 here) stops it from running
        // past the end; count > kRows is tested first because that subtraction is unsigned.
        if(size_t(model.position - model.window_position) > kRows - 2 && count > kRows &&
            model.window_position < count - kRows) {
            model.window_position++;
        }
    } else {
        model.position = 0;
        model.window_position = 0;
    }
}

// Steps the selected item's value by `delta` within its range; the changed item or null.
VariableItem* step_value(VariableItemListModel& model, int delta) {
    if(model.position >= model.items.size()) return nullptr;
    VariableItem* item = model.items[model.position].get();
    // Computed as int so that stepping left from 0 gives -1 and is refused, not 255. Values do not
    // wrap, and a count of 0 refuses both directions.
    const int index = int(item->current_value_index) + delta;
    if(index < 0 || index >= int(item->values_count)) return nullptr;
    item->current_value_index = uint8_t(index);
    return item;
}

bool variable_item_list_input_callback(InputEvent* event, void* context) {
    VariableItemList* list = static_cast<VariableItemList*>(context);
    if(event->key == InputKeyOk && event->type == InputTypeShort) {
        uint8_t position = 0;
        {
            // This scope only copies the position out. It closes before the enter callback runs,
            // so the callback can use list functions that open a scope of their own.
            Model model(list->view, false);
            if(model->position >= model->items.size()) return false;
            position = model->position;
        }
        if(list->callback) list->callback(list->context, position);
        return false;
    }
    // A held key repeats moves and value steps, whereas OK acts on a short press alone.
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;

    VariableItem* changed = nullptr;
    {
        Model model(list->view, true);
        switch(event->key) {
        case InputKeyUp:
            move_up(*model);
            break;
        case InputKeyDown:
            move_down(*model);
            break;
        case InputKeyLeft:
            changed = step_value(*model, -1);
            break;
        case InputKeyRight:
            changed = step_value(*model, 1);
            break;
        default:
            return false;
        }
    }
    // Runs outside the scope above because the callback usually calls
    // variable_item_set_current_value_text, which opens a scope on the same view. A step refused
    // at either end of the range leaves `changed` null, yet the key still returns true.
    if(changed && changed->change_callback) changed->change_callback(changed);
    return true;
}

} // namespace

VariableItemList* variable_item_list_alloc(void) {
    VariableItemList* list = new VariableItemList{};
    list->view = view_alloc();
    view_set_context(list->view, list);
    // The draw callback uses the model without a null check, so the model is created before the
    // callbacks are set.
    module_model_create<VariableItemListModel>(list->view);
    view_set_draw_callback(list->view, variable_item_list_draw_callback);
    view_set_input_callback(list->view, variable_item_list_input_callback);
    return list;
}

void variable_item_list_free(VariableItemList* variable_item_list) {
    zarn_check(variable_item_list);
    // The model is reached through the view, so it has to go before the view does.
    module_model_destroy<VariableItemListModel>(variable_item_list->view);
    view_free(variable_item_list->view);
    delete variable_item_list;
}

View* variable_item_list_get_view(VariableItemList* variable_item_list) {
    zarn_check(variable_item_list);
    return variable_item_list->view;
}

VariableItem* variable_item_list_add(VariableItemList* variable_item_list, const char* label, uint8_t values_count,
    VariableItemChangeCallback change_callback, void* context) {
    zarn_check(variable_item_list);
    zarn_check(label);
    Model model(variable_item_list->view, true);
    // A new item starts at index 0 with an empty text, and the change callback is not run for it;
    // the caller sets the first text.
    VariableItem* item = new VariableItem{
        label, 0, zarn_string_alloc(), values_count, change_callback, context, variable_item_list};
    model->items.emplace_back(item);
    return item;
}

void variable_item_list_set_enter_callback(
    VariableItemList* variable_item_list, VariableItemListEnterCallback callback, void* context) {
    zarn_check(variable_item_list);
    variable_item_list->callback = callback;
    variable_item_list->context = context;
}

void variable_item_list_set_selected_item(VariableItemList* variable_item_list, uint8_t index) {
    zarn_check(variable_item_list);
    Model model(variable_item_list->view, true);
    const size_t count = model->items.size();
    model->position = index < count ? index : 0;
    // Puts the selection on the second row where possible, then limits the window to the last full
    // one. With 6 items, index 3 gives window 2; index 5 first gives 4, which is cut to 2.
    size_t window = model->position > 0 ? model->position - 1 : 0;
    window = count > kRows ? std::min(window, count - kRows) : 0;
    model->window_position = uint8_t(window);
}

uint8_t variable_item_list_get_selected_item_index(VariableItemList* variable_item_list) {
    zarn_check(variable_item_list);
    Model model(variable_item_list->view, false);
    return model->position;
}

void variable_item_list_reset(VariableItemList* variable_item_list) {
    zarn_check(variable_item_list);
    Model model(variable_item_list->view, true);
    // Pointers returned by variable_item_list_add are invalid from here on. The enter callback and
    // its context stay set.
    model->items.clear();
    model->position = 0;
    model->window_position = 0;
}

// Stores the index as given, without running the change callback or touching the text. The caller
// keeps it below the values count and sets the matching text.
void variable_item_set_current_value_index(VariableItem* item, uint8_t current_value_index) {
    zarn_check(item);
    Model model(item->list->view, true);
    item->current_value_index = current_value_index;
}

// Changes the count alone. A caller that shrinks it sets the index too, because step_value refuses
// any result outside the new range.
void variable_item_set_values_count(VariableItem* item, uint8_t values_count) {
    zarn_check(item);
    Model model(item->list->view, true);
    item->values_count = values_count;
}

void variable_item_set_current_value_text(VariableItem* item, const char* current_value_text) {
    zarn_check(item);
    Model model(item->list->view, true);
    zarn_string_set_str(item->current_value_text, current_value_text ? current_value_text : "");
}

uint8_t variable_item_get_current_value_index(VariableItem* item) {
    zarn_check(item);
    return item->current_value_index;
}

void* variable_item_get_context(VariableItem* item) {
    zarn_check(item);
    return item->context;
}
