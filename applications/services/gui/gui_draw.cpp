// GUI draw pass: the desktop, window and full-screen layers, then the status bar with its slots.
#include "gui_i.h"

#include "applications/services/gui/view_port_i.h"
#include "assets/assets_icons.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"

namespace {

// Composes one frame from the view port layers and commits it once. gui_redraw picks what fills
// the screen: the desktop under lockdown, otherwise the topmost enabled full-screen view port,
// then the window, then the desktop. Except in the full-screen case the status bar follows, drawn
// over what is already there. Each step sets the canvas frame before a view port draws, so the
// steps depend on that shared canvas state and on their order. The caller holds the GUI lock.
constexpr uint8_t kSlotDefaultWidth = 8;
constexpr uint8_t kSlotSpacing = 2;
constexpr uint8_t kSlotHeight = 10;
constexpr uint8_t kStatusBarUsedLimit = 128;
constexpr uint8_t kRightGroupStart = 127;
constexpr uint8_t kLeftGroupStart = 2;

struct Box {
    int32_t x, y;
    size_t width, height;
};

// Clears the space behind the outline of the status bar background.
constexpr Box kStatusBarClear[] = {{1, 1, 9, 7}, {7, 3, 58, 6}, {61, 1, 32, 7}, {89, 3, 38, 6}};

// A width of 0 means the view port set none, and the slot gets 8 pixels.
uint8_t slot_width(ViewPort* view_port) {
    const uint8_t width = view_port_get_width(view_port);
    return width ? width : kSlotDefaultWidth;
}

// A white slot one pixel larger than the content on each side; the frame is left on the content.
void slot_prepare(Canvas* canvas, uint8_t x, uint8_t width) {
    // For x 117 and width 8 the white box covers columns 116 to 125, and the content frame left
    // behind covers columns 117 to 124 and rows 2 to 9.
    canvas_frame_set(canvas, int32_t(x) - 1, 1, size_t(width) + kSlotSpacing, kSlotHeight);
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 0, 0, size_t(width) + kSlotSpacing, kSlotHeight);
    canvas_set_color(canvas, ColorBlack);
    canvas_frame_set(canvas, x, 2, width, 8);
}

// Rounded outline with a shadow along its right and bottom edges, on the current frame.
void group_outline(Canvas* canvas) {
    const int32_t width = int32_t(canvas_width(canvas));
    const int32_t height = int32_t(canvas_height(canvas));
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_rframe(canvas, 0, 0, size_t(width), size_t(height), 1);
    // These lines run just inside the frame, which makes its right and bottom edges two pixels
    // thick.
    canvas_draw_line(canvas, width - 2, 1, width - 2, height - 2);
    canvas_draw_line(canvas, 1, height - 2, width - 2, height - 2);
}

// The right group is laid out first because the left group's limit counts the width the right one
// has used.
void draw_status_bar(Gui* gui, bool need_attention) {
    Canvas* canvas = gui->canvas;
    canvas_set_orientation(canvas, zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagHandOrient) ?
                                       CanvasOrientationHorizontalFlip :
                                       CanvasOrientationHorizontal);
    canvas_frame_set(canvas, 0, 0, GUI_DISPLAY_WIDTH, GUI_STATUS_BAR_HEIGHT);

    canvas_set_color(canvas, ColorWhite);
    for(const Box& box : kStatusBarClear) canvas_draw_box(canvas, box.x, box.y, box.width, box.height);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_bitmap_mode(canvas, true);
    canvas_draw_icon(canvas, 0, 0, &I_Background_128x11);
    canvas_set_bitmap_mode(canvas, false);

    // Geometry in 8-bit arithmetic: positions wrap as on the device.
    uint8_t x = kRightGroupStart;
    uint8_t right_used = 0;
    for(ViewPort* view_port : gui->layers[GuiLayerStatusBarRight]) {
        // Tested before a slot is added, so the last slot may pass the limit: at 120 used, a slot
        // of 8 is still drawn and brings the count to 130. Disabled view ports take no room.
        if(right_used >= kStatusBarUsedLimit) break;
        if(!view_port_is_enabled(view_port)) continue;
        const uint8_t width = slot_width(view_port);
        x = uint8_t(x - (width + kSlotSpacing));
        slot_prepare(canvas, x, width);
        right_used = uint8_t(right_used + width + kSlotSpacing);
        view_port_draw(view_port, canvas);
    }
    if(right_used > 0) {
        // One slot of width 8 uses 10, so the outline starts at 115 and is 13 wide, ending at
        // column 127 around the slot's columns 116 to 125.
        canvas_frame_set(canvas, uint8_t(125 - right_used), 0, size_t(right_used) + 3, GUI_STATUS_BAR_HEIGHT);
        group_outline(canvas);
    }

    x = kLeftGroupStart;
    uint8_t left_used = 0;
    for(ViewPort* view_port : gui->layers[GuiLayerStatusBarLeft]) {
        if(right_used + left_used >= kStatusBarUsedLimit) break;
        if(!view_port_is_enabled(view_port)) continue;
        const uint8_t width = slot_width(view_port);
        slot_prepare(canvas, x, width);
        view_port_draw(view_port, canvas);
        left_used = uint8_t(left_used + width + kSlotSpacing);
        x = uint8_t(x + width + kSlotSpacing);
    }
    // The sign takes the next free place on the left and is not held to the width limit.
    if(need_attention) {
        const uint8_t width = uint8_t(icon_get_width(&I_Hidden_window_9x8));
        slot_prepare(canvas, x, width);
        canvas_draw_icon(canvas, 0, 0, &I_Hidden_window_9x8);
        left_used = uint8_t(left_used + width + kSlotSpacing);
    }
    // The outline waits until the slots are drawn because its width is known only then.
    if(left_used > 0) {
        canvas_frame_set(canvas, 0, 0, size_t(left_used) + 3, GUI_STATUS_BAR_HEIGHT);
        group_outline(canvas);
    }
}

void draw_desktop(Gui* gui) {
    // Set again here because gui_redraw may arrive with the frame still on the window area.
    canvas_set_orientation(gui->canvas, CanvasOrientationHorizontal);
    canvas_frame_set(gui->canvas, 0, 0, GUI_DISPLAY_WIDTH, GUI_DISPLAY_HEIGHT);
    ViewPort* view_port = gui_view_port_find_enabled(gui->layers[GuiLayerDesktop]);
    if(view_port) view_port_draw(view_port, gui->canvas);
}

bool layer_has_enabled(Gui* gui, GuiLayer layer) {
    return gui_view_port_find_enabled(gui->layers[layer]) != nullptr;
}

} // namespace

void gui_redraw(Gui* gui) {
    // Returns before the reset and the commit, leaving the direct drawer's picture untouched.
    if(gui->direct_draw) return;
    Canvas* canvas = gui->canvas;
    canvas_reset(canvas);
    if(gui->lockdown) {
        draw_desktop(gui);
        // Lockdown hides windows and full-screen view ports; the status bar shows a sign if either
        // layer has an enabled one.
        draw_status_bar(gui, layer_has_enabled(gui, GuiLayerWindow) || layer_has_enabled(gui, GuiLayerFullscreen));
    } else {
        canvas_set_orientation(canvas, CanvasOrientationHorizontal);
        canvas_frame_set(canvas, 0, 0, GUI_DISPLAY_WIDTH, GUI_DISPLAY_HEIGHT);
        ViewPort* fullscreen = gui_view_port_find_enabled(gui->layers[GuiLayerFullscreen]);
        if(fullscreen) {
            view_port_draw(fullscreen, canvas);
        } else {
            canvas_set_orientation(canvas, CanvasOrientationHorizontal);
            // The window area is what the status bar leaves: 128 by 51 pixels starting at row 13.
            canvas_frame_set(canvas, GUI_WINDOW_X, GUI_WINDOW_Y, GUI_WINDOW_WIDTH, GUI_WINDOW_HEIGHT);
            ViewPort* window = gui_view_port_find_enabled(gui->layers[GuiLayerWindow]);
            if(window) {
                view_port_draw(window, canvas);
            } else {
                draw_desktop(gui);
            }
            draw_status_bar(gui, false);
        }
    }
    canvas_commit(canvas);
}
