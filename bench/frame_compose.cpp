// Frame composition and transfer: a full screen of text, shapes and icons drawn on the canvas, and
// the commit that sends it through the display glue, the hardware layer's SPI handle and the board.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "applications/services/gui/canvas_i.h"
#include "assets/assets_icons.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_spi_config.h"
#include "tests/support/fw_test.h"

namespace {

// One frame on the wire: 8 pages of 3 address commands and 128 data bytes.
constexpr double kFrameBytes = 8 * (3 + 128);
constexpr double kSpiHz = 4e6;

void set_up_display_bus() {
    static bool done = false;
    if(done) return;
    done = true;
    fw_test_run([] {
        zarn_hal_resources_init_early();
        zarn_hal_spi_config_init_early();
    });
}

void compose(Canvas* canvas) {
    canvas_reset(canvas);
    canvas_draw_icon(canvas, 0, 0, &I_Background_128x11);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 64, 14, AlignCenter, AlignTop, "Update & Recovery");
    canvas_set_font(canvas, FontSecondary);
    for(int line = 0; line < 3; line++) canvas_draw_str(canvas, 2, 36 + line * 10, "Move up for alternate input");
    canvas_draw_rframe(canvas, 0, 24, 128, 40, 3);
    canvas_draw_disc(canvas, 110, 44, 8);
    canvas_set_color(canvas, ColorXOR);
    canvas_draw_box(canvas, 90, 30, 30, 20);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_icon(canvas, 4, 26, &A_FileManager_14);
}

void BM_FrameCompose(benchmark::State& state) {
    set_up_display_bus();
    fw_test_run([&state] {
        Canvas* canvas = canvas_init();
        for(auto _ : state) {
            compose(canvas);
            benchmark::ClobberMemory();
        }
        canvas_free(canvas);
    });
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameTransfer(benchmark::State& state) {
    set_up_display_bus();
    fw_test_run([&state] {
        Canvas* canvas = canvas_init();
        compose(canvas);
        for(auto _ : state) canvas_commit(canvas);
        canvas_free(canvas);
    });
    state.SetItemsProcessed(state.iterations());
}

// Both run on a firmware thread, so only wall-clock time is meaningful.
BENCHMARK(BM_FrameCompose)->UseRealTime();
BENCHMARK(BM_FrameTransfer)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double device_ms = kFrameBytes * 8 / kSpiHz * 1e3;
    for(const char* name : {"BM_FrameCompose/real_time", "BM_FrameTransfer/real_time"}) {
        const auto found = reporter.rates.find(name);
        if(found == reporter.rates.end() || found->second <= 0) continue;
        const double ms = 1e3 / found->second;
        printf("%s: %.3f ms per frame on this host; a frame over SPI at 4 MHz takes %.2f ms on the device "
               "(host/device %.3f)\n",
            name, ms, device_ms, ms / device_ms);
    }
    benchmark::Shutdown();
    return 0;
}
