// Test helpers: the board's display model behind a set-up display bus, and the canvas buffer as pixels.
#include "canvas_test_board.h"

#include "targets/sim/board_i.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_spi_config.h"
#include "tests/support/fw_test.h"

sim::DisplaySt7567& canvas_test_display() {
    static sim::DisplaySt7567* display = [] {
        // The harness boots the core without the hardware layer's early set-up: do the display part.
        fw_test_run([] {
            zarn_hal_resources_init_early();
            zarn_hal_spi_config_init_early();
        });
        return sim::board().display.get();
    }();
    return *display;
}

bool canvas_test_pixel(Canvas* canvas, int x, int y) {
    return canvas_get_buffer(canvas)[(y / 8) * 128 + x] & (1 << (y % 8));
}

std::set<std::pair<int, int>> canvas_test_pixels(Canvas* canvas) {
    std::set<std::pair<int, int>> pixels;
    for(int y = 0; y < 64; y++) {
        for(int x = 0; x < 128; x++) {
            if(canvas_test_pixel(canvas, x, y)) pixels.insert({x, y});
        }
    }
    return pixels;
}
