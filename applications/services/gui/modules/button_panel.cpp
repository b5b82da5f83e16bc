// Button panel: the grid of buttons, drawing of icons and labels, and moves to the nearest button in
// the neighbouring row or column.
#include "button_panel.h"

#include <vector>

#include "module_model.h"
#include "zarn/core/check.h"

// Draws a sparse grid of icon buttons and moves a selection through it with the arrow keys. The
// model owns the buttons through raw pointers in a flat matrix, while plain icons and labels are
// kept as values in draw order. The grid has to be reserved before buttons are added, because
// adding checks the cell against the reserved size. OK events go to the selected button's callback
// with a copy of the button, after the model scope has ended.
struct ButtonPanel {
    View* view;
    // True between Press and Release of OK, which keeps the arrows from moving the selection in
    // the meantime.
    bool freeze_input;
};

namespace {

struct IconElement {
    uint16_t x;
    uint16_t y;
    // Also used for plain icons, which leave name_selected null as they can't be selected.
    const Icon* name;
    const Icon* name_selected;
};

struct ButtonItem {
    uint32_t index;
    ButtonItemCallback callback;
    IconElement icon;
    void* callback_context;
};

struct LabelElement {
    uint16_t x;
    uint16_t y;
    Font font;
    const char* text;
};

struct ButtonPanelModel {
    // Cell (x, y) at x * reserve_y + y: columns of rows; empty cells are null.
    std::vector<ButtonItem*> button_matrix;
    std::vector<IconElement> icons;
    std::vector<LabelElement> labels;
    uint16_t reserve_x = 0;
    uint16_t reserve_y = 0;
    // Column and row of the selection. They may name an empty cell, for instance (0, 0) right
    // after a reserve, so the button found there can be null.
    uint16_t selected_item_x = 0;
    uint16_t selected_item_y = 0;

    ButtonPanelModel() = default;
    // The matrix holds owning raw pointers, so a copied model would delete the same buttons twice.
    ButtonPanelModel(const ButtonPanelModel&) = delete;
    ButtonPanelModel& operator=(const ButtonPanelModel&) = delete;
    ~ButtonPanelModel() {
        clear_buttons();
    }
    // Leaves the matrix empty but the reserved size unchanged. The caller has to set a matching
    // size within the same model scope, or cell() would index past the end.
    void clear_buttons() {
        for(ButtonItem* item : button_matrix) delete item;
        button_matrix.clear();
    }
    // Returns a reference to the slot so that a button can be put in place. There is no range
    // check here; callers keep x and y inside the grid. With 4 rows, cell (2, 1) is slot 2 * 4 + 1
    // = 9.
    ButtonItem*& cell(size_t x, size_t y) {
        return button_matrix[x * reserve_y + y];
    }
    // The range check covers the empty grid, where the selection (0, 0) names no cell.
    ButtonItem* selected() {
        if(selected_item_x >= reserve_x || selected_item_y >= reserve_y) return nullptr;
        return cell(selected_item_x, selected_item_y);
    }
};

using Model = ModelScope<ButtonPanelModel>;

void button_panel_draw_callback(Canvas* canvas, void* data) {
    ButtonPanelModel* model = static_cast<ButtonPanelModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    // Plain icons come first, then buttons, then labels, so later groups are drawn over earlier
    // ones.
    for(const IconElement& icon : model->icons) canvas_draw_icon(canvas, icon.x, icon.y, icon.name);
    for(size_t x = 0; x < model->reserve_x; x++) {
        for(size_t y = 0; y < model->reserve_y; y++) {
            const ButtonItem* item = model->cell(x, y);
            if(!item) continue;
            const bool selected = x == model->selected_item_x && y == model->selected_item_y;
            const Icon* icon = selected ? item->icon.name_selected : item->icon.name;
            // Either icon may be null, in which case the button shows nothing in that state but
            // still works.
            if(icon) canvas_draw_icon(canvas, item->icon.x, item->icon.y, icon);
        }
    }
    for(const LabelElement& label : model->labels) {
        canvas_set_font(canvas, label.font);
        canvas_draw_str(canvas, label.x, label.y, label.text);
    }
}

// Selects the first button of the neighbouring row (dy) or column (dx), searched from the current
// column or row onwards with wrap-around; nothing changes when there is no neighbour or no button.
void move_selection(ButtonPanelModel& model, int dx, int dy) {
    // Signed arithmetic lets a step from 0 become -1, which the next check rejects; the selection
    // doesn't wrap at the grid's edges.
    const int x = int(model.selected_item_x) + dx;
    const int y = int(model.selected_item_y) + dy;
    if(x < 0 || y < 0 || x >= model.reserve_x || y >= model.reserve_y) return;
    // Callers pass exactly one non-zero step. A vertical move scans the columns of the new row, a
    // horizontal one the rows of the new column.
    const size_t span = dy != 0 ? model.reserve_x : model.reserve_y;
    for(size_t k = 0; k < span; k++) {
        // The scan starts level with the current button and wraps: from column 2 of 4 it tries 2,
        // 3, 0, 1. If the whole neighbouring line is empty, the selection stays and lines beyond
        // it are not tried.
        const size_t cx = dy != 0 ? (size_t(x) + k) % span : size_t(x);
        const size_t cy = dy != 0 ? size_t(y) : (size_t(y) + k) % span;
        if(model.cell(cx, cy)) {
            model.selected_item_x = uint16_t(cx);
            model.selected_item_y = uint16_t(cy);
            return;
        }
    }
}

bool button_panel_input_callback(InputEvent* event, void* context) {
    ButtonPanel* button_panel = static_cast<ButtonPanel*>(context);
    if(event->key == InputKeyOk) {
        // The flag is updated before the lookup, so a Release clears it even when no button is
        // selected.
        if(event->type == InputTypePress) button_panel->freeze_input = true;
        if(event->type == InputTypeRelease) button_panel->freeze_input = false;
        ButtonItem item = {};
        {
            Model model(button_panel->view, false);
            const ButtonItem* selected = model->selected();
            if(!selected) return true;
            // A copy, because the callback may reset the panel or replace the button, which
            // deletes the original.
            item = *selected;
        }
        // Every event type of OK is passed on, so the callback has to pick the ones it wants.
        if(item.callback) item.callback(item.callback_context, item.index, event->type);
        return true;
    }
    // Press and Release of the arrows stay unconsumed. Back does so for all types, here or through
    // the default case below.
    if(event->type != InputTypeShort && event->type != InputTypeLong && event->type != InputTypeRepeat) return false;
    int dx = 0, dy = 0;
    switch(event->key) {
    case InputKeyUp:
        dy = -1;
        break;
    case InputKeyDown:
        dy = 1;
        break;
    case InputKeyLeft:
        dx = -1;
        break;
    case InputKeyRight:
        dx = 1;
        break;
    default:
        return false;
    }
    // The key counts as consumed even when frozen or when there is nowhere to move.
    if(!button_panel->freeze_input) {
        Model model(button_panel->view, true);
        move_selection(*model, dx, dy);
    }
    return true;
}

} // namespace

ButtonPanel* button_panel_alloc(void) {
    ButtonPanel* button_panel = new ButtonPanel{};
    button_panel->view = view_alloc();
    view_set_orientation(button_panel->view, ViewOrientationVertical);
    view_set_context(button_panel->view, button_panel);
    module_model_create<ButtonPanelModel>(button_panel->view);
    view_set_draw_callback(button_panel->view, button_panel_draw_callback);
    view_set_input_callback(button_panel->view, button_panel_input_callback);
    return button_panel;
}

void button_panel_free(ButtonPanel* button_panel) {
    zarn_check(button_panel);
    module_model_destroy<ButtonPanelModel>(button_panel->view);
    view_free(button_panel->view);
    delete button_panel;
}

View* button_panel_get_view(ButtonPanel* button_panel) {
    zarn_check(button_panel);
    return button_panel->view;
}

void button_panel_reserve(ButtonPanel* button_panel, size_t reserve_x, size_t reserve_y) {
    zarn_check(button_panel);
    // Sizes and the selection are stored in 16 bits; a larger value would be cut and no longer
    // match the matrix.
    zarn_check(reserve_x <= UINT16_MAX && reserve_y <= UINT16_MAX);
    Model model(button_panel->view, true);
    // Has to run before the assign below, which would overwrite the pointers without deleting the
    // buttons. Plain icons and labels are kept.
    model->clear_buttons();
    model->reserve_x = uint16_t(reserve_x);
    model->reserve_y = uint16_t(reserve_y);
    model->button_matrix.assign(reserve_x * reserve_y, nullptr);
    model->selected_item_x = 0;
    model->selected_item_y = 0;
}

void button_panel_add_item(ButtonPanel* button_panel, uint32_t index, uint16_t matrix_place_x,
    uint16_t matrix_place_y, uint16_t x, uint16_t y, const Icon* icon_name, const Icon* icon_name_selected,
    ButtonItemCallback callback, void* callback_context) {
    zarn_check(button_panel);
    Model model(button_panel->view, true);
    zarn_check(matrix_place_x < model->reserve_x && matrix_place_y < model->reserve_y);
    ButtonItem*& cell = model->cell(matrix_place_x, matrix_place_y);
    // A button already in this cell is replaced; deleting an empty cell's null does nothing.
    delete cell;
    cell = new ButtonItem{index, callback, {x, y, icon_name, icon_name_selected}, callback_context};
}

void button_panel_add_label(ButtonPanel* button_panel, uint16_t x, uint16_t y, Font font, const char* label) {
    zarn_check(button_panel);
    zarn_check(label);
    Model model(button_panel->view, true);
    // Only the pointer is stored, and it is read again at each draw.
    model->labels.push_back({x, y, font, label});
}

void button_panel_add_icon(ButtonPanel* button_panel, uint16_t x, uint16_t y, const Icon* icon_name) {
    zarn_check(button_panel);
    zarn_check(icon_name);
    Model model(button_panel->view, true);
    model->icons.push_back({x, y, icon_name, nullptr});
}

void button_panel_reset(ButtonPanel* button_panel) {
    zarn_check(button_panel);
    Model model(button_panel->view, true);
    // Buttons are deleted while the matrix still lists them; the sizes are zeroed in the same
    // scope to match the emptied matrix.
    model->clear_buttons();
    model->icons.clear();
    model->labels.clear();
    model->reserve_x = 0;
    model->reserve_y = 0;
    model->selected_item_x = 0;
    model->selected_item_y = 0;
}
