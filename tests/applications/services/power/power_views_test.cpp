// Power service drawings: the status-bar battery for charge, limit, charging and a missing gauge;
// the low-battery dialog's texts and its one-time answer.
#include <gtest/gtest.h>

#include <string>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/view_i.h"
#include "applications/services/power/power_i.h"
#include "assets/assets_icons.h"
#include "tests/applications/services/gui/elements/gui_picture.h"

namespace {

// Draws the status-bar battery and the low-battery dialog on a test canvas and checks the result
// pixel by pixel. The battery tests fill a BatterySlot, by default a working gauge at half charge,
// and draw_slot copies it into a Power, runs the real draw callback and returns the pixels as
// text, '#' for drawn and '.' for blank; row then cuts out one line. The dialog tests send keys
// through press and compare whole frames with dialog_reference, or read the stored response. The
// dialog keeps its first answer, so a test that reuses one has to reset it between cases.
struct BatterySlot {
    bool gauge_is_ok = true;
    uint8_t charge = 50;
    float charge_limit = 4.208f;
    PowerState state = PowerStateNotCharging;
};

// The slot as the status bar draws it: 26 x 8 pixels, from row -1 for the lightning.
std::string draw_slot(Canvas* canvas, const BatterySlot& slot) {
    // Zero-initialised, so a field not copied from the slot is zero or null when the callback
    // reads it.
    Power power = {};
    power.info_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    power.info.gauge_is_ok = slot.gauge_is_ok;
    power.info.charge = slot.charge;
    power.info.voltage_battery_charge_limit = slot.charge_limit;
    power.state = slot.state;
    // The lambda holds power by reference, so drawing has to be finished before the mutex is freed
    // on the next line.
    gui_frame_of(canvas, [&power](Canvas* c) { power_draw_battery_callback(c, &power); });
    zarn_mutex_free(power.info_mutex);
    return gui_picture(canvas, 0, 0, 26, 8);
}

// A picture row is 26 pixels plus one separator, so row 3 starts at character 81. A negative y
// turns into a huge offset and makes substr throw.
std::string row(const std::string& picture, int y) {
    return picture.substr(size_t(y) * 27, 26);
}

TEST(PowerBatterySlot, BarGrowsOnePixelPerFivePercentRoundedUp) {
    // Pairs of charge and expected width, on both sides of a step: 5 still gives one pixel, 6
    // gives two, and 96 already fills all 20.
    const std::pair<uint8_t, size_t> cases[] = {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {50, 10}, {96, 20}, {100, 20}};
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const auto& [charge, width] : cases) {
            SCOPED_TRACE(int(charge));
            const std::string picture = draw_slot(canvas, {.charge = charge});
            // The bar fills rows 2 to 5 from column 2. For a charge of 6 each of these rows must
            // read "##" followed by 18 dots.
            for(int y = 2; y <= 5; y++) {
                EXPECT_EQ(row(picture, y).substr(2, 20), std::string(width, '#') + std::string(20 - width, '.'));
            }
            // The outline is untouched by the bar.
            EXPECT_EQ(row(picture, 0).substr(0, 24), std::string(24, '#'));
            // Column 1 of row 1 is the gap between outline and bar, which must stay blank even at
            // full charge.
            EXPECT_EQ(row(picture, 1)[1], '.');
        }
    });
}

TEST(PowerBatterySlot, LimitedChargeVoltageChecksTheBar) {
    gui_picture_with_canvas([](Canvas* canvas) {
        const std::string limited = draw_slot(canvas, {.charge = 100, .charge_limit = 4.0f});
        // Dots from x = 3 to the bar's end, alternating between rows 3 and 4.
        EXPECT_EQ(row(limited, 3).substr(2, 20), "#.#.#.#.#.#.#.#.#.#.");
        // Blanks fall on x = 4, 6 and so on up to 20 here, but on x = 3, 5 up to 21 in row 3, so
        // together the two rows form a checkerboard.
        EXPECT_EQ(row(limited, 4).substr(2, 20), "##.#.#.#.#.#.#.#.#.#");
        // The bar's top and bottom rows stay solid; only the two middle rows carry the pattern.
        EXPECT_EQ(row(limited, 2).substr(2, 20), std::string(20, '#'));
        EXPECT_EQ(row(limited, 5).substr(2, 20), std::string(20, '#'));
        // A limit of 4.2 has to draw like the default 4.208, so a small difference near the full
        // voltage must not bring up the pattern.
        EXPECT_EQ(draw_slot(canvas, {.charge = 100, .charge_limit = 4.2f}),
            draw_slot(canvas, {.charge = 100, .charge_limit = 4.208f}));
    });
}

TEST(PowerBatterySlot, LightningOnlyWhileCharging) {
    gui_picture_with_canvas([](Canvas* canvas) {
        const std::string idle = draw_slot(canvas, {.charge = 100});
        // A finished charge draws the same picture as an idle battery.
        EXPECT_EQ(draw_slot(canvas, {.charge = 100, .state = PowerStateCharged}), idle);
        const std::string charging = draw_slot(canvas, {.charge = 100, .state = PowerStateCharging});
        EXPECT_NE(charging, idle);
        // The bolt sits at x 8..16 with a white edge; the rest of the bar stays as it was.
        for(int y = 0; y < 8; y++) {
            // Columns 0 to 6 and 18 to 25 are compared. Columns 7 to 17 are left out because the
            // bolt and its edge may change them.
            EXPECT_EQ(row(charging, y).substr(0, 7), row(idle, y).substr(0, 7)) << y;
            EXPECT_EQ(row(charging, y).substr(18), row(idle, y).substr(18)) << y;
        }
    });
}

TEST(PowerBatterySlot, MissingGaugeShowsOnlyADash) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // Charge and charging state are set on purpose: without a gauge neither the bar nor the
        // bolt may appear.
        const std::string picture = draw_slot(canvas, {.gauge_is_ok = false, .charge = 80, .state = PowerStateCharging});
        // The 22 columns start at x = 1, so seven blanks put the dash at x = 8 to 15.
        EXPECT_EQ(row(picture, 3).substr(1, 22), ".......########.......");
        EXPECT_EQ(row(picture, 4).substr(1, 22), ".......########.......");
        for(int y : {1, 2, 5, 6}) EXPECT_EQ(row(picture, y).substr(1, 22), std::string(22, '.')) << y;
    });
}

// Returns whether the view took the event; fields other than key and type stay zero.
bool press(View* view, InputKey key, InputType type = InputTypeShort) {
    InputEvent event = {};
    event.key = key;
    event.type = type;
    return view_input(view, &event);
}

// Builds the expected screen from the same canvas and element calls, so a mismatch points to the
// dialog's layout or text and not to font rendering.
GuiFrame dialog_reference(Canvas* canvas, const char* bubble, bool buttons) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        canvas_set_font(c, FontPrimary);
        canvas_draw_str_aligned(c, 64, 0, AlignCenter, AlignTop, "Battery low!");
        canvas_draw_icon(c, 2, 16, &I_BatteryLowSad_48x32);
        elements_bubble(c, 54, 17, 70, 30);
        canvas_set_font(c, FontSecondary);
        elements_multiline_text(c, 70, 29, bubble);
        if(buttons) {
            elements_button_left(c, "Cancel");
            elements_button_center(c, "OK");
            elements_button_right(c, "Hide");
        } else {
            canvas_draw_str_aligned(c, 64, 64, AlignCenter, AlignBottom, "Hold a second...");
        }
    });
}

TEST(PowerOffDialog, ShowsTheSecondsLeftUntilAnswered) {
    gui_picture_with_canvas([](Canvas* canvas) {
        PowerOff* dialog = power_off_alloc();
        View* view = power_off_get_view(dialog);
        // Pins the reference to a picture: the primary title's top at y 0 centred on x 64, the sad
        // battery at (2, 16), the bubble (54, 17, 70, 30) with its text from (70, 29), and the three
        // soft keys along the bottom.
        power_off_set_time_left(dialog, 90);
        const GuiFrame first = gui_frame_of(canvas, [view](Canvas* c) { view_draw(view, c); });
        EXPECT_EQ(gui_ink(first, 0, 0, 64, 64),
            "at 0,0\n"
            "..................................#####........##..##...........\n"
            "..................................##..##.......##..##...........\n"
            "..................................##..##..###.########..###..#.#\n"
            "..................................#####..#..##.##..##..##.##.###\n"
            "..................................##..##..####.##..##..#####.##.\n"
            "..................................##..##.##.##.##..##..##....##.\n"
            "..................................##..##.##.##.##..##..##.##.##.\n"
            "..................................#####...##.##.##..##..###..##.\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "............................................................####\n"
            "...########################################................#....\n"
            "..#.######################################.#..............#.....\n"
            "..##......................................##..............#.....\n"
            "..##......................................##..............#.....\n"
            "..##..####................................##..............#.....\n"
            "..##..####................................##..............#.....\n"
            "..##..####................................##..............#.....\n"
            "..##..####................................##..............#.....\n"
            "..##..####................................######..........#.....\n"
            "..##..####.........##...........##........######..........#.....\n"
            "..##..####...........##.......##..........######..........#.....\n"
            "..##..####................................######..........#.....\n"
            "..##..####..........##.........##.........######..........#.....\n"
            "..##..####..........##.........##.........######..........#.....\n"
            "..##..####................................######..........#.....\n"
            "..##..####........#.......................######..........#.....\n"
            "..##..####........#.......................######.........#......\n"
            "..##..####.......###...#######............######........#.......\n"
            "..##..####.......###..##.....##...........######.......#........\n"
            "..##..####...........##.......##..........######......#.........\n"
            "..##..####................................##...........#........\n"
            "..##..####................................##............#.......\n"
            "..##..####................................##.............#......\n"
            "..##..####................................##..............#.....\n"
            "..##......................................##..............#.....\n"
            "..##......................................##..............#.....\n"
            "..#.######################################.#..............#.....\n"
            "...########################################................#....\n"
            "............................................................####\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "##########################################........##############\n"
            "###########################################......###############\n"
            "######.####.....##################..########....######...######.\n"
            "#####..###..###.###################.########....#####.###.####..\n"
            "####...###.######..##...###..##..##.########....####.#...#.###.#\n"
            "###....###.########.#.##.#.###.#.##.########....####.#...#.###.#\n"
            "####...###.#######..#.##.#.###..###.########....####.#...#.###.#\n"
            "#####..###..###.#.#.#.##.#.###.####.########....#####.###.####..\n"
            "######.####....##...#..#..#..##..#...#######....######...######.\n"
            "############################################....################\n"
            "############################################....################\n"
            "############################################....################\n");
        EXPECT_EQ(gui_ink(first, 64, 0, 64, 64),
            "at 64,0\n"
            "..........##................##..................................\n"
            "..........##................##..................................\n"
            "###.##....##..###..##.#.##..##..................................\n"
            ".##.##....##.##.##.##.#.##..##..................................\n"
            ".##.##....##.##.##.##.#.##..#...................................\n"
            ".##.##....##.##.##..##.##...#...................................\n"
            "..####....##.##.##..##.##.......................................\n"
            "...##.....##..###...##.##...##..................................\n"
            "...##...........................................................\n"
            "..##............................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "##############################################################..\n"
            "..............................................................#.\n"
            "...............................................................#\n"
            "...............................................................#\n"
            "...............................................................#\n"
            ".......#######....................................#............#\n"
            "......##...#.#....................................#............#\n"
            "......#......###..##..#.#..###..##...###.##...##..#............#\n"
            "......#......#..#...#..##.#.#..#.#...#..#..#.#.#..#............#\n"
            "......#......#..#..##..#..#.#..##....#..#..#.##...#............#\n"
            "......##...#.#..#.#.#..#...#...#.....#..#..#.#.................#\n"
            ".......####..##.#####.###..##...##...##.##.##.##..#............#\n"
            "..........................#..#.................................#\n"
            "..........................###..................................#\n"
            "...............................................................#\n"
            "...............................................................#\n"
            ".......####....##..##...#.........##...##.......#..............#\n"
            "......##..##..#...#..............#..#.#..#......#..............#\n"
            "......#....#.###.###...##.###....#..#.#..#..##..#..............#\n"
            "......#....#..#...#.....#.#..#...#..#.#..#.#....#..............#\n"
            "......#....#..#...#.....#.#..#....###.#..#..#...#..............#\n"
            "......##..##..#...#.....#.#..#.....#..#..#...#.................#\n"
            ".......####..###.###....#.##.##..##....##..###..#..............#\n"
            "...............................................................#\n"
            "...............................................................#\n"
            "...............................................................#\n"
            "...............................................................#\n"
            "...............................................................#\n"
            "..............................................................#.\n"
            "##############################################################..\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "##############................##################################\n"
            "###############..............###################################\n"
            "...##...#..#####............######...#...##.###..########.######\n"
            "##..##.##.######............#######.###.########.########..#####\n"
            "###.##.#.#######............#######.###.##..##...##..####...####\n"
            "###.##..########............#######.....###.#.##.#.#.####....###\n"
            "###.##.#.#######............#######.###.###.#.##.#..#####...####\n"
            "##..##.##.######............#######.###.###.#.##.#.######..#####\n"
            "...##...#..#####............######...#...##.##..#.#..####.######\n"
            "################............####################################\n"
            "################............####################################\n"
            "################............####################################\n");
        for(uint32_t seconds : {90u, 7u}) {
            power_off_set_time_left(dialog, seconds);
            const std::string text = "Charge me!\nOff in " + std::to_string(seconds) + "s!";
            EXPECT_TRUE(gui_frames_equal(dialog_reference(canvas, text.c_str(), true),
                gui_frame_of(canvas, [view](Canvas* c) { view_draw(view, c); })));
        }
        EXPECT_TRUE(press(view, InputKeyRight));
        EXPECT_TRUE(gui_frames_equal(dialog_reference(canvas, "Charge me!\nDon't forget!", false),
            gui_frame_of(canvas, [view](Canvas* c) { view_draw(view, c); })));
        power_off_free(dialog);
    });
}

TEST(PowerOffDialog, FirstAnsweringKeyWinsAndEveryKeyIsTaken) {
    // One key event and the response it should leave, where PowerOffResponseDefault means still
    // unanswered.
    struct Case {
        InputKey key;
        InputType type;
        PowerOffResponse response;
    };
    // Left, OK and Right answer on a short press only: a long OK or a bare press of Left leaves
    // the dialog open.
    const Case cases[] = {
        {InputKeyLeft, InputTypeShort, PowerOffResponseCancel},
        {InputKeyOk, InputTypeShort, PowerOffResponseOk},
        {InputKeyRight, InputTypeShort, PowerOffResponseHide},
        {InputKeyBack, InputTypeShort, PowerOffResponseDefault},
        {InputKeyUp, InputTypeShort, PowerOffResponseDefault},
        {InputKeyOk, InputTypeLong, PowerOffResponseDefault},
        {InputKeyLeft, InputTypePress, PowerOffResponseDefault},
    };
    gui_picture_with_canvas([&](Canvas*) {
        PowerOff* dialog = power_off_alloc();
        View* view = power_off_get_view(dialog);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(c.key) << " " << input_get_type_name(c.type));
            // All cases share one dialog, and without the reset the first case's Cancel would stay
            // for the rest.
            power_off_reset_response(dialog);
            EXPECT_TRUE(press(view, c.key, c.type));
            EXPECT_EQ(power_off_get_response(dialog), c.response);
            // A later answer changes nothing once one is set.
            EXPECT_TRUE(press(view, c.response == PowerOffResponseCancel ? InputKeyOk : InputKeyLeft));
            // The second key always differs from the first answer: OK after Cancel, Left
            // otherwise. Hide followed by Left stays Hide, while Back followed by Left ends as
            // Cancel, because Back had answered nothing.
            EXPECT_EQ(power_off_get_response(dialog),
                c.response == PowerOffResponseDefault ? PowerOffResponseCancel : c.response);
        }
        power_off_free(dialog);
    });
}

} // namespace
