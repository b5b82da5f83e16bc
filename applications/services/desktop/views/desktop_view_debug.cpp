// Debug screen. Everything shown is read at draw time; a one-second timer asks for the redraw.
#include "desktop_view_debug.h"

#include <cinttypes>
#include <cstdio>

#include "applications/services/gui/canvas.h"
#include "lib/toolbox/version.h"
#include "targets/zarn_hal/zarn_hal_info.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Draws device and firmware facts straight from the HAL and keeps no copy of them, so the view has
// no model. The timer runs from the view's enter callback to its exit callback and does nothing
// but request a redraw. Input is swallowed whole, and a short Back press is passed to the owner as
// an exit event.
struct DesktopDebugView {
    View* view;
    ZarnTimer* timer;
    // Null until the owner sets it; the input handler checks it before calling.
    DesktopViewCallback callback;
    void* context;
};

namespace {

constexpr uint32_t kRedrawMs = 1000;
// This board provisions no radio region and does not bring the radio stack up.
constexpr const char* kRadioRegionName = "--";
constexpr const char* kRadioStack = "<none>";

void draw_uptime(Canvas* canvas) {
    // Whole seconds since the tick counter started; the remainder is cut off.
    const uint32_t seconds = zarn_get_tick() / zarn_kernel_get_tick_frequency();
    char text[48];
    // Fields are not padded: 3725 seconds gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5,
    // shown as "1h2m5s".
    std::snprintf(text, sizeof(text), "Uptime: %" PRIu32 "h%" PRIu32 "m%" PRIu32 "s", seconds / 3600,
        seconds / 60 % 60, seconds % 60);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 64, 1, AlignCenter, AlignTop, text);
}

void desktop_debug_draw(Canvas* canvas, void* data) {
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    draw_uptime(canvas);
    canvas_set_font(canvas, FontSecondary);
    char text[96];
    const char* device_name = zarn_hal_version_get_name_ptr();
    // Hardware version 1, target 2, body 3 and connect 4 come out as "1.F2B3C4", followed by the
    // two regions and the name. The buffer is shared by the lines below, and snprintf cuts longer
    // text to 95 characters.
    std::snprintf(text, sizeof(text), "%d.F%dB%dC%d %s:%s %s", int(zarn_hal_version_get_hw_version()),
        int(zarn_hal_version_get_hw_target()), int(zarn_hal_version_get_hw_body()),
        int(zarn_hal_version_get_hw_connect()), zarn_hal_version_get_hw_region_name(), kRadioRegionName,
        device_name ? device_name : "Unknown");
    canvas_draw_str(canvas, 0, 32, text);

    const Version* version = zarn_hal_version_get_firmware_version();
    // Without version data one notice takes the place of the three firmware lines, which would all
    // read through this pointer.
    if(!version) {
        canvas_draw_str(canvas, 0, 43, "No info");
        return;
    }
    std::snprintf(text, sizeof(text), "%s [%s]", version_get_version(version), version_get_builddate(version));
    canvas_draw_str(canvas, 0, 43, text);
    uint16_t api_major = 0;
    uint16_t api_minor = 0;
    zarn_hal_info_get_api_version(&api_major, &api_minor);
    // The "[!] " prefix appears only when the dirty flag is set.
    std::snprintf(text, sizeof(text), "%s%s [%d.%d] %s", version_get_dirty_flag(version) ? "[!] " : "",
        version_get_githash(version), int(api_major), int(api_minor), kRadioStack);
    canvas_draw_str(canvas, 0, 53, text);
    std::snprintf(text, sizeof(text), "[%d] %s", int(version_get_target(version)), version_get_gitbranch(version));
    canvas_draw_str(canvas, 0, 63, text);
}

// Each event is reported as handled, Back included, so it does not travel on to the scene manager.
// Leaving the screen therefore depends on the owner's callback; without one, Back does nothing.
bool desktop_debug_input(InputEvent* event, void* context) {
    auto* debug_view = static_cast<DesktopDebugView*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack && debug_view->callback) {
        debug_view->callback(DesktopDebugEventExit, debug_view->context);
    }
    return true;
}

void desktop_debug_timer_callback(void* context) {
    // No model data changes here; the commit is used only for the redraw it asks for.
    view_commit_model(static_cast<DesktopDebugView*>(context)->view, true);
}

// Starting here and stopping in desktop_debug_exit keeps the timer idle while another view is
// shown.
void desktop_debug_enter(void* context) {
    auto* debug_view = static_cast<DesktopDebugView*>(context);
    zarn_check(zarn_timer_start(debug_view->timer, zarn_ms_to_ticks(kRedrawMs)) == ZarnStatusOk);
}

void desktop_debug_exit(void* context) {
    auto* debug_view = static_cast<DesktopDebugView*>(context);
    zarn_check(zarn_timer_stop(debug_view->timer) == ZarnStatusOk);
}

} // namespace

DesktopDebugView* desktop_debug_alloc(void) {
    auto* debug_view = new DesktopDebugView{};
    debug_view->view = view_alloc();
    debug_view->timer = zarn_timer_alloc(desktop_debug_timer_callback, ZarnTimerTypePeriodic, debug_view);
    view_set_context(debug_view->view, debug_view);
    view_set_draw_callback(debug_view->view, desktop_debug_draw);
    view_set_input_callback(debug_view->view, desktop_debug_input);
    view_set_enter_callback(debug_view->view, desktop_debug_enter);
    view_set_exit_callback(debug_view->view, desktop_debug_exit);
    return debug_view;
}

void desktop_debug_free(DesktopDebugView* debug_view) {
    zarn_check(debug_view);
    // The timer goes first because its callback reaches the view through debug_view.
    zarn_timer_free(debug_view->timer);
    view_free(debug_view->view);
    delete debug_view;
}

View* desktop_debug_get_view(DesktopDebugView* debug_view) {
    return debug_view->view;
}

void desktop_debug_set_callback(DesktopDebugView* debug_view, DesktopViewCallback callback, void* context) {
    debug_view->callback = callback;
    debug_view->context = context;
}
