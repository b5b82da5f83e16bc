// Passport: one full-screen picture of the pet's card from a snapshot taken when it opens.
#include "passport.h"

#include <cstdio>
#include <initializer_list>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/view_port.h"
#include "applications/services/tamby/tamby.h"
#include "assets/assets_icons.h"
#include "passport_card.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"
#include "zarn/core/semaphore.h"

namespace {

// Indexed by mood class, then by level - 1.
const Icon* const portraits[PassportMoodMAX][3] = {
    {&I_passport_happy1_46x49, &I_passport_happy2_46x49, &I_passport_happy3_46x49},
    {&I_passport_okay1_46x49, &I_passport_okay2_46x49, &I_passport_okay3_46x49},
    {&I_passport_bad1_46x49, &I_passport_bad2_46x49, &I_passport_bad3_46x49},
};

// Draws the whole card from the snapshot passed as context: frame, portrait, ruled text lines,
// then the experience bar. The bar has to come after the background icons, since it is made by
// erasing part of them.
void draw_callback(Canvas* canvas, void* context) {
    const auto* stats = static_cast<const TambyStats*>(context);
    const PassportMood mood = passport_mood(stats->butthurt);
    const uint32_t length = passport_bar_length(stats->icounter, stats->level);
    // The GUI hands over its canvas in the secondary font; the card's texts are in the primary.
    canvas_set_font(canvas, FontPrimary);

    canvas_draw_icon(canvas, 0, 0, &I_passport_left_6x46);
    canvas_draw_icon(canvas, 0, 46, &I_passport_bottom_128x18);
    canvas_draw_line(canvas, 6, 0, 125, 0);
    canvas_draw_line(canvas, 127, 2, 127, 47);
    canvas_draw_dot(canvas, 126, 1);

    // The portrait column is level - 1, so a level outside 1 to 3 must stop here; level 3 uses
    // column 2.
    zarn_check(stats->level >= 1 && stats->level <= 3);
    canvas_draw_icon(canvas, 9, 5, portraits[mood][stats->level - 1]);

    for(const int32_t y : {16, 30, 44}) canvas_draw_line(canvas, 58, y, 123, y);

    const char* name = zarn_hal_version_get_name_ptr();
    canvas_draw_str(canvas, 58, 12, name ? name : "Unknown");
    canvas_draw_str(canvas, 58, 26, passport_mood_text(mood));
    // Large enough for a checked level: "Level: 3" takes 8 characters and a terminator.
    char level[12];
    snprintf(level, sizeof(level), "Level: %hu", (unsigned short)stats->level);
    canvas_draw_str(canvas, 58, 40, level);

    // The bar is black in the picture; the missing share is cleared from the right.
    canvas_set_color(canvas, ColorWhite);
    // The box is one column wider than the length. With length 16 it starts at 107 and clears
    // columns 107 to 123.
    canvas_draw_box(canvas, int32_t(123 - length), 47, length + 1, 6);
    canvas_set_color(canvas, ColorBlack);
    // Redraws the bar's right edge in black, because the box clears column 123 even when the
    // length is 0.
    canvas_draw_line(canvas, 123, 47, 123, 52);
}

void input_callback(InputEvent* event, void* context) {
    // Only a short Back press ends the wait in the application body; other keys and press types
    // are ignored.
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        zarn_semaphore_release(static_cast<ZarnSemaphore*>(context));
    }
}

} // namespace

int32_t passport_app(void* p) {
    (void)p;
    // Starts with no permits, so the acquire below blocks until Back releases one.
    ZarnSemaphore* done = zarn_semaphore_alloc(1, 0);
    ViewPort* view_port = view_port_alloc();

    auto* tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    // The statistics are copied, so the record can be closed at once. The draw callback points at
    // this local copy, which must therefore outlive the view port.
    TambyStats stats = tamby_stats(tamby);
    zarn_record_close(RECORD_TAMBY);

    // Callbacks and their contexts are set before the port is added, so the GUI finds them in
    // place from the first draw.
    view_port_draw_callback_set(view_port, draw_callback, &stats);
    view_port_input_callback_set(view_port, input_callback, done);
    auto* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    gui_add_view_port(gui, view_port, GuiLayerFullscreen);
    view_port_update(view_port);

    const ZarnStatus status = zarn_semaphore_acquire(done, ZarnWaitForever);

    // The port leaves the GUI before it is freed, and the semaphore is freed last because the
    // input callback uses it.
    gui_remove_view_port(gui, view_port);
    view_port_free(view_port);
    zarn_record_close(RECORD_GUI);
    zarn_semaphore_free(done);
    return int32_t(status);
}
