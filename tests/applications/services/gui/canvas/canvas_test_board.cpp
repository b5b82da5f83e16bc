// Test helpers: puts a display model on the board's display chip select and reads the canvas buffer.
#include "canvas_test_board.h"

#include "targets/sim/board_i.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_spi_config.h"
#include "tests/support/fw_test.h"

sim::DisplaySt7567& canvas_test_display() {
    static sim::DisplaySt7567* display = [] {
        auto* model = new sim::DisplaySt7567();
        fw_test_run([] {});
        sim::Board& board = sim::board();
        board.spi_devices.insert(board.spi_devices.begin(),
            sim::SpiDevice{chip::SpiController::Spi2, chip::GpioPort::C, 11, [model, &board](uint8_t mosi) {
                               model->set_reset(board.gpio->read(chip::GpioPort::B, 0));
                               model->set_data_command(board.gpio->read(chip::GpioPort::B, 1));
                               model->set_chip_select(false);
                               const uint8_t miso = model->exchange(mosi);
                               model->set_chip_select(true);
                               return miso;
                           }});
        fw_test_run([] {
            zarn_hal_resources_init_early();
            zarn_hal_spi_config_init_early();
        });
        return model;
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
