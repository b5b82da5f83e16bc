// Battery screen: what the speech bubble says for each current and supply, and the stat boxes'
// values, against the same texts drawn where the screen puts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/view_i.h"
#include "applications/services/locale/locale.h"
#include "applications/settings/power_settings_app/views/battery_info.h"
#include "tests/applications/services/gui/elements/gui_picture.h"

namespace {

// The bubble with its three lines, as the screen lays them out.
std::string bubble_picture(Canvas* canvas, const std::vector<std::string>& lines) {
    gui_frame_of(canvas, [&lines](Canvas* c) {
        elements_bubble(c, 53, 0, 71, 39);
        // One height per line, so a caller may pass three lines at most.
        const int32_t line_y[] = {8, 20, 32};
        for(size_t i = 0; i < lines.size(); i++) {
            canvas_draw_str_aligned(c, 92, line_y[i], AlignCenter, AlignCenter, lines[i].c_str());
        }
    });
    // Columns 53 to 127 and rows 0 to 39, the same area the test later reads from the real screen.
    return gui_picture(canvas, 53, 0, 75, 40);
}

// The value row of the stat box at `x`.
std::string stat_picture(Canvas* canvas, int32_t x) {
    // For the box at 8 this reads columns 4 to 27 and rows 58 to 63. The next box, at 40, starts
    // at column 36, so neighbouring values stay out of the picture.
    return gui_picture(canvas, int(x) - 4, 58, 24, 6);
}

std::string stat_value_picture(Canvas* canvas, int32_t x, const char* value) {
    gui_frame_of(canvas, [x, value](Canvas* c) {
        // Centred 8 to the right of the box's x and resting on 64, just below the last row that
        // stat_picture reads.
        canvas_draw_str_aligned(c, x + 8, 64, AlignCenter, AlignBottom, value);
    });
    return stat_picture(canvas, x);
}

void draw(Canvas* canvas, BatteryInfo* screen, const BatteryInfoModel& model) {
    // The model has to be set before the frame is drawn, since the view draws from it.
    battery_info_set_data(screen, &model);
    View* view = battery_info_get_view(screen);
    gui_frame_of(canvas, [view](Canvas* c) { view_draw(view, c); });
}

// Pins the bubble of the tests below to a picture: its frame from x 57 (the tail on its left)
// 71 wide and 39 high, the three lines centred on x 92 and on y 8, 20 and 32.
TEST(BatteryInfoScreen, BubbleAsDrawn) {
    gui_picture_with_canvas([](Canvas* canvas) {
        BatteryInfo* screen = battery_info_alloc();
        draw(canvas, screen, {.vbus_voltage = 5.06f, .gauge_current = 0.5f, .charge_voltage_limit = 4.208f, .charge = 50});
        EXPECT_EQ(gui_ink(gui_frame(canvas), 53, 0, 75, 40),
            "at 53,0\n"
            "......###################################################################..\n"
            ".....#...................................................................#.\n"
            "....#.....................................................................#\n"
            "....#.....................................................................#\n"
            "....#................###.###............................#.................#\n"
            "....#.................#...#.............................#.................#\n"
            "....#..................#.#...##.#####.##..###.##.##.###.#.................#\n"
            "....#..................###...#..#.#..#..#.#..#..#.#..#..#.................#\n"
            "....#...................#....#..#.#..#..#.#..#..#.#.#...#.................#\n"
            "....#...................#....#..#.#..#..#.#..#..#..##.....................#\n"
            "....#..................###....##.###.##.####.##.##.#....#.................#\n"
            "....#.............................................##......................#\n"
            "....#............................................##.......................#\n"
            "....#.....................................................................#\n"
            "....#.....................................................................#\n"
            "....#.....................................................................#\n"
            "....#...........#######..................#................................#\n"
            "....#..........##...#.#.....................................#.............#\n"
            "....#..........#......###..##..#.#..###.##.###...###...##..###............#\n"
            "....#..........#......#..#...#..##.#.#...#.#..#.#.#......#..#.............#\n"
            "....#..........#......#..#..##..#..#.#...#.#..#.#.#.....##..#.............#\n"
            "....#..........##...#.#..#.#.#..#...#....#.#..#..#.....#.#..#.............#\n"
            "....#...........####..##.#####.###..##...#.##.##.##....###...##...........#\n"
            "...#...............................#..#.........#..#......................#\n"
            "..#................................###..........###.......................#\n"
            ".#........................................................................#\n"
            "#.........................................................................#\n"
            ".#........................................................................#\n"
            "..#........###.....##..###.###........###..##...##.............#..........#\n"
            "...#.......#......#..#..#...#.........#...#..#.#..#...........###.........#\n"
            "....#.....###.....#..#..##.##........###..#..#.#..#.###.##....#.#.........#\n"
            "....#........#....#..#...#.#............#.#..#.#..#.#..#..#...#.#.........#\n"
            "....#........#....#..#...#.#............#.#..#.#..#.#..#..#..#####........#\n"
            "....#........#....#..#....#.............#.#..#.#..#.#..#..#..#...#........#\n"
            "....#.....###...#..##.....#..........###...##...##..##.##.#####.###.......#\n"
            "....#.....................................................................#\n"
            "....#.....................................................................#\n"
            ".....#...................................................................#.\n"
            "......###################################################################..\n");
        const std::string drawn = gui_picture(canvas, 53, 0, 75, 40);
        EXPECT_EQ(drawn, bubble_picture(canvas, {"Yummy!", "Charging at", "5.0V   500mA"}));
        battery_info_free(screen);
    });
}

TEST(BatteryInfoScreen, BubbleSaysWhatTheBatteryDoes) {
    struct Case {
        const char* name;
        BatteryInfoModel model;
        std::vector<std::string> lines;
    };
    // Fields not named are zero, so the heavy load has no supply voltage. Voltages are cut, not
    // rounded: 5.06 V reads 5.0V. Currents are in amperes and shown in mA without their sign,
    // -0.25 becoming 250. A draw of 4 mA counts as napping, and a full battery is called limited
    // at 4.0 V but not at 4.208 V.
    const Case cases[] = {
        {"charging", {.vbus_voltage = 5.06f, .gauge_current = 0.5f, .charge_voltage_limit = 4.208f, .charge = 50},
            {"Yummy!", "Charging at", "5.0V   500mA"}},
        {"heavy load", {.gauge_current = -0.25f, .charge = 50}, {"Oh no!", "Consumption is", "250 mA!"}},
        {"light load", {.vbus_voltage = 5.0f, .gauge_current = -0.05f, .charge = 50},
            {"Om-nom-nom!", "Consumption is", "50 mA"}},
        {"full and limited", {.vbus_voltage = 5.0f, .charge_voltage_limit = 4.0f, .charge = 100},
            {"Charged!", "Limited to", "4.0V"}},
        {"full", {.vbus_voltage = 5.0f, .charge_voltage_limit = 4.208f, .charge = 100}, {"", "Charged!", ""}},
        {"idle on battery", {.gauge_current = -0.004f, .charge_voltage_limit = 4.208f, .charge = 5},
            {"", "Napping...", ""}},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        BatteryInfo* screen = battery_info_alloc();
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Taken before the screen is drawn, because both use the same canvas and the next
            // frame replaces this one.
            const std::string expected = bubble_picture(canvas, c.lines);
            draw(canvas, screen, c.model);
            EXPECT_EQ(gui_picture(canvas, 53, 0, 75, 40), expected);
        }
        battery_info_free(screen);
    });
}

TEST(BatteryInfoScreen, StatBoxesShowChargeTemperatureVoltageAndHealth) {
    struct Case {
        LocaleMeasurementUnits units;
        float temperature;
        // In the order of box_x: charge, temperature, voltage, health.
        const char* values[4];
    };
    // The voltage is cut here too, 3.95 V reading 3.9 V, and 25 C becomes 25 * 9 / 5 + 32 = 77 F.
    const Case cases[] = {
        {LocaleMeasurementUnitsMetric, 25.4f, {"87%", "25 C", "3.9 V", "93%"}},
        {LocaleMeasurementUnitsImperial, 25.0f, {"87%", "77 F", "3.9 V", "93%"}},
        // Below freezing the sign stays.
        {LocaleMeasurementUnitsMetric, -5.0f, {"87%", "-5 C", "3.9 V", "93%"}},
    };
    const int32_t box_x[] = {8, 40, 72, 104};
    gui_picture_with_canvas([&](Canvas* canvas) {
        // The unit is a global setting, so it is kept here and put back at the end for the tests
        // that follow.
        const LocaleMeasurementUnits units = locale_get_measurement_unit();
        BatteryInfo* screen = battery_info_alloc();
        for(const Case& c : cases) {
            SCOPED_TRACE(c.values[1]);
            // Set before the model and the drawing, so it holds at whichever point the temperature
            // is converted.
            locale_set_measurement_unit(c.units);
            std::string expected[4];
            for(size_t i = 0; i < 4; i++) expected[i] = stat_value_picture(canvas, box_x[i], c.values[i]);
            draw(canvas, screen,
                {.gauge_voltage = 3.95f, .gauge_temperature = c.temperature, .charge_voltage_limit = 4.208f, .charge = 87,
                    .health = 93});
            for(size_t i = 0; i < 4; i++) EXPECT_EQ(stat_picture(canvas, box_x[i]), expected[i]) << i;
        }
        locale_set_measurement_unit(units);
        battery_info_free(screen);
    });
}

} // namespace
