// First-start slideshow: full-screen pages read from a file of the card.
//
// File layout, little-endian: magic u32 0x72676468 ("hdgr"), version u8 (below 2), width u8,
// height u8, frame_count u8, then per frame a u16 size and `size` bytes of stored bitmap (first
// byte 0: raw rows; otherwise a compressed block).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SLIDESHOW_FILE_PATH "/int/.slideshow"

typedef struct Slideshow Slideshow;

Slideshow* slideshow_alloc(void);
void slideshow_free(Slideshow* slideshow);
// False for a missing, truncated or malformed file; the slideshow is then empty.
bool slideshow_load(Slideshow* slideshow, const char* path);
// The same over bytes already read.
bool slideshow_load_from_buffer(Slideshow* slideshow, const uint8_t* data, size_t size);
bool slideshow_is_loaded(const Slideshow* slideshow);
bool slideshow_is_one_page(const Slideshow* slideshow);
// To the next page; false on the last one.
bool slideshow_advance(Slideshow* slideshow);
// Back one page; not before the first.
void slideshow_goback(Slideshow* slideshow);
uint32_t slideshow_get_current_frame(const Slideshow* slideshow);
void slideshow_draw(Slideshow* slideshow, Canvas* canvas, int32_t x, int32_t y);

#ifdef __cplusplus
}
#endif
