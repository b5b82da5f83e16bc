// ST756x-class display controller driver: the command sequences, sent over a byte transport.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Columns of the controller's page RAM; the panel shows 128 of them.
#define GFX_DISPLAY_RAM_COLUMNS 132
// Column offset used while the picture is flipped (segment order reversed).
#define GFX_DISPLAY_FLIP_COLUMN_OFFSET 4

// How the driver reaches the controller. Every message is one begin/end bracket.
typedef struct {
    // Takes the bus and selects the controller (chip select low).
    void (*begin)(void* context);
    // Deselects the controller and gives the bus back.
    void (*end)(void* context);
    // The data/command line: false sends commands, true sends display data.
    void (*set_data_mode)(void* context, bool data);
    void (*send)(void* context, const uint8_t* bytes, size_t size);
    // The reset line level: false holds the controller in reset.
    void (*set_reset)(void* context, bool level);
    void (*delay_ms)(void* context, uint32_t milliseconds);
    void* context;
} GfxDisplayTransport;

// Panel-dependent settings applied by the initialisation sequence.
typedef struct {
    uint8_t bias;             // 0: 1/9, 1: 1/7
    uint8_t regulation_ratio; // 0..7
    uint8_t contrast;         // electronic volume, 0..63
} GfxDisplayConfig;

typedef struct {
    GfxDisplayTransport transport;
    uint8_t column_offset;
} GfxDisplay;

void gfx_display_setup(GfxDisplay* display, const GfxDisplayTransport* transport);

// Reset pulse (1 ms low, 1 ms wait), then: soft reset, bias, segment normal, COM reverse, start line
// 0, regulation ratio, contrast, power circuits on. The display stays in power save.
void gfx_display_init(GfxDisplay* display, const GfxDisplayConfig* config);

// On: display off, all pixels on (the controller's sleep entry). Off: normal pixels, display on.
void gfx_display_set_power_save(GfxDisplay* display, bool enabled);

// Flipped: segments reversed, COM normal, column offset 4. Not flipped: the initial order, offset 0.
void gfx_display_set_flip(GfxDisplay* display, bool flipped);

// Electronic volume: 0x81 followed by `value` & 0x3F.
void gfx_display_set_contrast(GfxDisplay* display, uint8_t value);

// Sends `tile_count` tiles (8 column bytes each) to page `tile_row` from tile column `tile_column`,
// clipped at the end of the controller's RAM.
void gfx_display_draw_tiles(
    GfxDisplay* display, uint8_t tile_column, uint8_t tile_row, uint8_t tile_count, const uint8_t* tiles);

#ifdef __cplusplus
}
#endif
