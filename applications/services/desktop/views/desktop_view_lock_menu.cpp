// Lock menu: two door halves at the edges and three framed choices between them.
#include "desktop_view_lock_menu.h"

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/module_model.h"
#include "assets/assets_icons.h"
#include "zarn/core/check.h"

// Keeps the selected row and the two mode flags in the view's model, which drawing and input both
// read. Up and Down move the selection, and OK turns the selected row into an event for the owner.
// The menu does not switch any mode itself: the owner acts on the event and reports the resulting
// mode through the setters.
struct DesktopLockMenuView {
    View* view;
    DesktopViewCallback callback;
    void* context;
};

namespace {

struct DesktopLockMenuViewModel {
    // Must stay below DesktopLockMenuIndexTotalCount; the modulo in the input handler and the
    // check in desktop_lock_menu_set_idx keep it so.
    uint8_t idx = DesktopLockMenuIndexLock;
    bool dummy_mode = false;
    bool stealth_mode = false;
};

using Model = ModelScope<DesktopLockMenuViewModel>;

constexpr int32_t kItemX = 64;
// Vertical text centres, 17 pixels apart.
constexpr int32_t kItemY[DesktopLockMenuIndexTotalCount] = {22, 39, 56};
// The frame is centred on the text: 15 + 98 / 2 = 64, which is kItemX.
constexpr int32_t kFrameX = 15;
constexpr size_t kFrameWidth = 98;
constexpr size_t kFrameHeight = 15;
// Each frame starts 8 pixels above its text centre (22 - 14, 39 - 31, 56 - 48), so the two tables
// have to change together.
constexpr int32_t kFrameTop[DesktopLockMenuIndexTotalCount] = {14, 31, 48};

// The two mode rows name what OK would do, not the present state: with stealth mode on, the row
// reads "Unmute".
const char* item_text(const DesktopLockMenuViewModel& model, uint8_t idx) {
    switch(idx) {
    case DesktopLockMenuIndexLock:
        return "Lock";
    case DesktopLockMenuIndexStealth:
        return model.stealth_mode ? "Unmute" : "Mute";
    default:
        return model.dummy_mode ? "Default Mode" : "Dummy Mode";
    }
}

void desktop_lock_menu_draw_callback(Canvas* canvas, void* data) {
    const auto* model = static_cast<DesktopLockMenuViewModel*>(data);
    canvas_set_color(canvas, ColorBlack);
    // Drawn mostly off the left edge: a 70-pixel door at -57 ends at column 13, just short of the
    // frame at 15. The right door starts at 116, past the frame's end at 113.
    canvas_draw_icon(canvas, -57, 13, &I_DoorLeft_70x55);
    canvas_draw_icon(canvas, 116, 13, &I_DoorRight_70x55);
    canvas_set_font(canvas, FontSecondary);
    for(uint8_t idx = 0; idx < DesktopLockMenuIndexTotalCount; idx++) {
        canvas_draw_str_aligned(canvas, kItemX, kItemY[idx], AlignCenter, AlignCenter, item_text(*model, idx));
        if(idx == model->idx) elements_frame(canvas, kFrameX, kFrameTop[idx], kFrameWidth, kFrameHeight);
    }
}

// Has to follow the same cases as item_text, otherwise a row would do something other than what it
// says.
DesktopEvent ok_event(const DesktopLockMenuViewModel& model) {
    switch(model.idx) {
    case DesktopLockMenuIndexLock:
        return DesktopLockMenuEventLock;
    case DesktopLockMenuIndexStealth:
        return model.stealth_mode ? DesktopLockMenuEventStealthModeOff : DesktopLockMenuEventStealthModeOn;
    default:
        return model.dummy_mode ? DesktopLockMenuEventDummyModeOff : DesktopLockMenuEventDummyModeOn;
    }
}

bool desktop_lock_menu_input_callback(InputEvent* event, void* context) {
    auto* lock_menu = static_cast<DesktopLockMenuView*>(context);
    const bool moves = event->type == InputTypeShort || event->type == InputTypeRepeat;
    if(moves && (event->key == InputKeyUp || event->key == InputKeyDown)) {
        Model model(lock_menu->view, true);
        // Up adds 2 instead of subtracting 1, so the unsigned index does not go below zero: from
        // row 0, (0 + 2) % 3 = 2 wraps to the last row. Down from row 2 gives (2 + 1) % 3 = 0.
        const uint8_t step = event->key == InputKeyUp ? DesktopLockMenuIndexTotalCount - 1 : 1;
        model->idx = uint8_t((model->idx + step) % DesktopLockMenuIndexTotalCount);
        return true;
    }
    if(event->type == InputTypeShort && event->key == InputKeyOk) {
        // The event is picked inside the model scope and delivered after it has closed, so the
        // owner's callback may use the setters, which open a scope of their own.
        DesktopEvent desktop_event;
        {
            Model model(lock_menu->view, false);
            desktop_event = ok_event(*model);
        }
        if(lock_menu->callback) lock_menu->callback(desktop_event, lock_menu->context);
        return true;
    }
    // Back goes to the scene manager.
    return event->key != InputKeyBack;
}

} // namespace

DesktopLockMenuView* desktop_lock_menu_alloc(void) {
    auto* lock_menu = new DesktopLockMenuView{};
    lock_menu->view = view_alloc();
    module_model_create<DesktopLockMenuViewModel>(lock_menu->view);
    view_set_context(lock_menu->view, lock_menu);
    view_set_draw_callback(lock_menu->view, desktop_lock_menu_draw_callback);
    view_set_input_callback(lock_menu->view, desktop_lock_menu_input_callback);
    return lock_menu;
}

void desktop_lock_menu_free(DesktopLockMenuView* lock_menu) {
    zarn_check(lock_menu);
    // The model is reached through the view, so it has to be destroyed before the view is freed.
    module_model_destroy<DesktopLockMenuViewModel>(lock_menu->view);
    view_free(lock_menu->view);
    delete lock_menu;
}

View* desktop_lock_menu_get_view(DesktopLockMenuView* lock_menu) {
    return lock_menu->view;
}

void desktop_lock_menu_set_callback(DesktopLockMenuView* lock_menu, DesktopViewCallback callback, void* context) {
    lock_menu->callback = callback;
    lock_menu->context = context;
}

// Changes only the wording of the last row and the event it yields.
void desktop_lock_menu_set_dummy_mode_state(DesktopLockMenuView* lock_menu, bool dummy_mode) {
    Model model(lock_menu->view, true);
    model->dummy_mode = dummy_mode;
}

void desktop_lock_menu_set_stealth_mode_state(DesktopLockMenuView* lock_menu, bool stealth_mode) {
    Model model(lock_menu->view, true);
    model->stealth_mode = stealth_mode;
}

void desktop_lock_menu_set_idx(DesktopLockMenuView* lock_menu, uint8_t idx) {
    // A larger index would match no row when drawing, yet OK would still fall into the default
    // case and report a dummy mode event.
    zarn_check(idx < DesktopLockMenuIndexTotalCount);
    Model model(lock_menu->view, true);
    model->idx = idx;
}
