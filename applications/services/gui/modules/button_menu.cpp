// Button menu: pages of six buttons on the upright frame, long labels scrolled by a periodic timer,
// navigation with wrap-around and page jumps, OK held freezing navigation.
#include "button_menu.h"

#include <vector>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"
#include "zarn/core/zarn_string.h"

// Shows a list of labelled buttons page by page and reports OK on the selected one. The items, the
// selection and the scroll counter live in the view's model, which the draw callback reads and the
// input callback, the timer and the setters change through a ModelScope. Navigation moves the
// selection and restarts scrolling, and the page shown follows from the selection alone. The
// periodic timer runs from alloc until free, so the model has to exist before it starts and
// outlast it.
struct ButtonMenu {
    View* view;
    // True between Press and Release of OK. It sits outside the model and is used by the input
    // callback alone.
    bool freeze_input;
    ZarnTimer* scroll_timer;
};

namespace {

constexpr size_t kItemsOnPage = 6;
constexpr uint32_t kScrollPeriodMs = 333;
constexpr int32_t kButtonWidth = 64;
constexpr int32_t kButtonHeight = 14;

struct ButtonMenuItem {
    const char* label;
    int32_t index;
    ButtonMenuItemCallback callback;
    ButtonMenuItemType type;
    void* callback_context;
};

struct ButtonMenuModel {
    // In display order; an item's place here, not its index field, decides its page and slot.
    std::vector<ButtonMenuItem> items;
    // Place of the selected item in items. It stays 0 while the menu is empty, so it has to be
    // checked against the size before use.
    size_t position = 0;
    const char* header = nullptr;
    // Shared by the header and the selected label, so both restart when the selection moves.
    size_t scroll_counter = 0;
};

using Model = ModelScope<ButtonMenuModel>;

// Integer division drops the slot within the page: position 8 gives 8 / 6 * 6 = 6, the first item
// of the second page.
size_t page_start(size_t position) {
    return position / kItemsOnPage * kItemsOnPage;
}

void draw_label(Canvas* canvas, const char* label, int32_t y, bool scrolled, size_t scroll_counter) {
    // Works on a string copy, since the fitting below may shorten the text and the caller's label
    // is const.
    ZarnString* text = zarn_string_alloc_set_str(label);
    // Only a selected label too wide for the button scrolls; others are fitted to 58 pixels and
    // centred at 32, the middle of the 64-pixel button.
    if(scrolled && canvas_string_width(canvas, label) > 55) {
        elements_scrollable_text_line(canvas, 4, y + 11, 56, text, scroll_counter, false);
    } else {
        elements_string_fit_width(canvas, text, 58);
        canvas_draw_str_aligned(canvas, 32, y + 11, AlignCenter, AlignBottom, zarn_string_get_cstr(text));
    }
    zarn_string_free(text);
}

void draw_item(Canvas* canvas, const ButtonMenuItem& item, int32_t y, bool selected, size_t scroll_counter) {
    canvas_set_color(canvas, ColorBlack);
    if(item.type == ButtonMenuItemTypeCommon) {
        if(selected) {
            canvas_draw_rbox(canvas, 0, y, kButtonWidth, kButtonHeight, 5);
        } else {
            canvas_draw_rframe(canvas, 0, y, kButtonWidth, kButtonHeight, 5);
        }
    } else if(selected) {
        // A control item has no frame, so it gets a background only while selected.
        elements_slightly_rounded_box(canvas, 0, y, kButtonWidth, kButtonHeight);
    }
    // The label of a selected item is drawn in white on the filled box; black is restored at the
    // end for the next item.
    if(selected) canvas_set_color(canvas, ColorWhite);
    draw_label(canvas, item.label, y, selected, scroll_counter);
    canvas_set_color(canvas, ColorBlack);
}

void button_menu_draw_callback(Canvas* canvas, void* data) {
    ButtonMenuModel* model = static_cast<ButtonMenuModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    const size_t count = model->items.size();
    const size_t first = page_start(model->position);

    // A position of 6 or more means there is a page before this one.
    if(model->position >= kItemsOnPage) canvas_draw_icon(canvas, 28, 1, &I_InfraredArrowUp_4x8);
    if(first + kItemsOnPage < count) canvas_draw_icon(canvas, 28, 123, &I_InfraredArrowDown_4x8);

    if(model->header) {
        if(canvas_string_width(canvas, model->header) < 56) {
            canvas_draw_str_aligned(canvas, 32, 10, AlignCenter, AlignBottom, model->header);
        } else {
            ZarnString* header = zarn_string_alloc_set_str(model->header);
            elements_scrollable_text_line(canvas, 3, 13, 58, header, model->scroll_counter, false);
            zarn_string_free(header);
        }
    }

    for(size_t i = first; i < count && i < first + kItemsOnPage; i++) {
        // Slots are 18 pixels apart from y = 17, so the sixth starts at 5 * 18 + 17 = 107 and ends
        // at 121, just above the down arrow at 123.
        const int32_t y = int32_t(18 * (i % kItemsOnPage) + 17);
        draw_item(canvas, model->items[i], y, i == model->position, model->scroll_counter);
    }
}

// Moves the selection; false when the key does not move it.
bool navigate(ButtonMenuModel& model, InputKey key) {
    const size_t count = model.items.size();
    // Without this, Up would compute 0 - 1 on an unsigned count and Down would take a modulo by
    // zero.
    if(count == 0) return false;
    const size_t page = page_start(model.position);
    switch(key) {
    case InputKeyUp:
        model.position = model.position > 0 ? model.position - 1 : count - 1;
        return true;
    case InputKeyDown:
        model.position = (model.position + 1) % count;
        return true;
    case InputKeyRight:
        if(count <= kItemsOnPage) return false;
        // Page jumps land on the first item of a page. With 14 items, position 3 goes to 6, and
        // position 13 (page start 12) finds no page at 18 and goes to 0.
        model.position = page + kItemsOnPage < count ? page + kItemsOnPage : 0;
        return true;
    case InputKeyLeft:
        if(count <= kItemsOnPage) return false;
        // From the first page this wraps to the last: with 14 items, page_start(13) = 12.
        model.position = page > 0 ? page - kItemsOnPage : page_start(count - 1);
        return true;
    default:
        return false;
    }
}

// Updates the freeze flag before looking at the items, so that a Release lifts the freeze even
// when the menu is empty. Long and Repeat are left unconsumed.
bool press_ok(ButtonMenu* button_menu, InputType type) {
    if(type == InputTypePress) button_menu->freeze_input = true;
    if(type == InputTypeRelease) button_menu->freeze_input = false;
    if(type != InputTypePress && type != InputTypeRelease && type != InputTypeShort) return false;

    // The item is copied out so that its callback runs after the model scope has ended; the
    // callback can then change the menu, even reset it, without touching the item in use.
    ButtonMenuItem item = {};
    {
        Model model(button_menu->view, false);
        if(model->position >= model->items.size()) return true;
        item = model->items[model->position];
    }
    const bool reported = item.type == ButtonMenuItemTypeCommon ? type != InputTypeShort : type == InputTypeShort;
    if(reported && item.callback) item.callback(item.callback_context, item.index, type);
    return true;
}

bool button_menu_input_callback(InputEvent* event, void* context) {
    ButtonMenu* button_menu = static_cast<ButtonMenu*>(context);
    if(event->key == InputKeyOk) return press_ok(button_menu, event->type);
    if(event->key == InputKeyBack) return false;
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    // While OK is held, movement keys are still consumed but have no effect, so Press and Release
    // reach the same item.
    if(!button_menu->freeze_input) {
        Model model(button_menu->view, true);
        // A key that moves nothing, such as Right on a single page, leaves the scrolling text
        // where it is.
        if(navigate(*model, event->key)) model->scroll_counter = 0;
    }
    return true;
}

void button_menu_scroll_timer_callback(void* context) {
    ButtonMenu* button_menu = static_cast<ButtonMenu*>(context);
    Model model(button_menu->view, true);
    model->scroll_counter++;
}

} // namespace

ButtonMenu* button_menu_alloc(void) {
    ButtonMenu* button_menu = new ButtonMenu{};
    button_menu->view = view_alloc();
    view_set_orientation(button_menu->view, ViewOrientationVertical);
    view_set_context(button_menu->view, button_menu);
    module_model_create<ButtonMenuModel>(button_menu->view);
    view_set_draw_callback(button_menu->view, button_menu_draw_callback);
    view_set_input_callback(button_menu->view, button_menu_input_callback);
    // Created last, because its callback opens the model through the view.
    button_menu->scroll_timer = zarn_timer_alloc(button_menu_scroll_timer_callback, ZarnTimerTypePeriodic, button_menu);
    zarn_check(zarn_timer_start(button_menu->scroll_timer, zarn_ms_to_ticks(kScrollPeriodMs)) == ZarnStatusOk);
    return button_menu;
}

void button_menu_free(ButtonMenu* button_menu) {
    zarn_check(button_menu);
    // The timer goes first, as its callback uses the view and the model released below.
    zarn_timer_free(button_menu->scroll_timer);
    module_model_destroy<ButtonMenuModel>(button_menu->view);
    view_free(button_menu->view);
    delete button_menu;
}

View* button_menu_get_view(ButtonMenu* button_menu) {
    zarn_check(button_menu);
    return button_menu->view;
}

void button_menu_add_item(ButtonMenu* button_menu, const char* label, int32_t index, ButtonMenuItemCallback callback,
    ButtonMenuItemType type, void* callback_context) {
    zarn_check(button_menu);
    zarn_check(label);
    Model model(button_menu->view, true);
    model->items.push_back({label, index, callback, type, callback_context});
}

void button_menu_set_header(ButtonMenu* button_menu, const char* header) {
    zarn_check(button_menu);
    Model model(button_menu->view, true);
    model->header = header;
}

void button_menu_set_selected_item(ButtonMenu* button_menu, uint32_t index) {
    zarn_check(button_menu);
    Model model(button_menu->view, true);
    // The fallback when no item matches. The stored index is signed and compared as unsigned, so
    // an item with index -1 is found by 0xFFFFFFFF; among duplicates the first wins.
    model->position = 0;
    for(size_t i = 0; i < model->items.size(); i++) {
        if(uint32_t(model->items[i].index) == index) {
            model->position = i;
            break;
        }
    }
    model->scroll_counter = 0;
}

void button_menu_reset(ButtonMenu* button_menu) {
    zarn_check(button_menu);
    Model model(button_menu->view, true);
    model->items.clear();
    // Has to go back to 0 along with the items, or the selection would point past the items added
    // next.
    model->position = 0;
    model->header = nullptr;
    model->scroll_counter = 0;
}
