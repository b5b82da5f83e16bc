// Canvas: frame origin and orientation over the graphics kit, fonts, icons, the bitmap drawer and
// the commit of each frame to the display and its listeners.
#include "canvas_i.h"

#include <algorithm>
#include <vector>

#include "assets/assets_fonts.h"
#include "canvas_display.h"
#include "icon_animation_i.h"
#include "icon_layout.h"
#include "lib/toolbox/compress.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"

// Draws text, shapes and bitmaps into one frame buffer and sends it to the display. Drawing calls
// take frame coordinates, add the frame origin, narrow the sum to the graphics kit's 16 bits and
// pass it on. Icons, animations and compressed bitmaps are first decoded by one shared decoder,
// then plotted pixel by pixel in canvas_draw_u8g2_bitmap(). canvas_commit() sends the finished
// buffer and then hands it to the registered listeners. The mutex covers only the listener list,
// so drawing and frame changes must not run on several threads at once.
#define TAG "Canvas"

namespace {

// Largest decoded icon frame: a full-screen bitmap.
constexpr size_t kIconDecodeBufferSize = 1024;

// A listener is identified by callback and context together, so one callback can be registered
// several times with different contexts.
struct CanvasCallbackPair {
    CanvasCommitCallback callback;
    void* context;
    // Compares both members; the duplicate check on adding and the lookup on removing depend on
    // it.
    bool operator==(const CanvasCallbackPair&) const = default;
};

// Indexed by Font: FontPrimary, FontSecondary, FontKeyboard, FontBigNumbers.
constexpr CanvasFontParameters kFontParameters[FontTotalNumber] = {
    {.leading_default = 12, .leading_min = 11, .height = 8, .descender = 2},
    {.leading_default = 11, .leading_min = 9, .height = 7, .descender = 2},
    {.leading_default = 11, .leading_min = 9, .height = 7, .descender = 2},
    {.leading_default = 18, .leading_min = 16, .height = 15, .descender = 0},
};

const uint8_t* font_data(Font font) {
    switch(font) {
    case FontPrimary:
        return u8g2_font_helvB08_tr;
    case FontSecondary:
        return u8g2_font_haxrcorp4089_tr;
    case FontKeyboard:
        return u8g2_font_profont11_mr;
    case FontBigNumbers:
        return u8g2_font_profont22_tn;
    default:
        zarn_crash("Invalid font");
    }
}

// Frame coordinates plus origin, truncated to the kit's 16-bit coordinates.
int16_t kit(int64_t value) {
    // Going through unsigned types keeps the low 16 bits: -3 becomes 65533 and then -3 again,
    // while 40000 wraps to -25536.
    return int16_t(uint16_t(uint64_t(value)));
}

uint16_t kit_size(size_t value) {
    // Sizes wrap as well: 65537 becomes 1.
    return uint16_t(value);
}

bool is_vertical(CanvasOrientation orientation) {
    return orientation == CanvasOrientationVertical || orientation == CanvasOrientationVerticalFlip;
}

} // namespace

struct Canvas {
    Gfx fb;
    CanvasOrientation orientation;
    // Origin of the current frame in screen pixels, added to the coordinates of each drawing call.
    int32_t offset_x;
    int32_t offset_y;
    // Size of the current frame, not of the screen; it is reported to callers and does not limit
    // drawing.
    size_t width;
    size_t height;
    // Shared by the icon, animation and compressed bitmap calls; each decodes one frame and draws
    // it before returning.
    CompressIcon* compress_icon;
    std::vector<CanvasCallbackPair> canvas_callback_pair;
    // Guards canvas_callback_pair.
    ZarnMutex* mutex;
};

Canvas* canvas_init(void) {
    // Value initialisation sets the origin to (0, 0), so drawing starts at the screen corner until
    // canvas_frame_set() is called.
    auto* canvas = new Canvas{};
    canvas->compress_icon = compress_icon_alloc(kIconDecodeBufferSize);
    canvas->mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    gfx_setup(&canvas->fb, canvas_display_transport(), GfxRotation0);
    canvas->orientation = CanvasOrientationHorizontal;
    canvas->width = GFX_WIDTH;
    canvas->height = GFX_HEIGHT;

    const GfxDisplayConfig config = canvas_display_config();
    gfx_display_init(&canvas->fb.display, &config);
    gfx_display_set_power_save(&canvas->fb.display, false);
    // Clears the buffer before the first commit, so the panel starts with a blank frame; no
    // listener can be registered yet.
    canvas_reset(canvas);
    canvas_commit(canvas);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    zarn_check(canvas);
    compress_icon_free(canvas->compress_icon);
    zarn_mutex_free(canvas->mutex);
    delete canvas;
}

void canvas_reset(Canvas* canvas) {
    zarn_check(canvas);
    // Resets the pixels, colour, font and text direction; the frame, the orientation and the
    // bitmap mode are not set here, so a caller that changed them must restore them itself.
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    canvas_set_font_direction(canvas, CanvasDirectionLeftToRight);
}

void canvas_commit(Canvas* canvas) {
    zarn_check(canvas);
    // The display gets the frame before the listeners do.
    gfx_send_buffer(&canvas->fb);
    // Held while the callbacks run, so a callback must not add or remove listeners: it would wait
    // for a mutex its own thread holds, and the list must not change during the loop.
    zarn_check(zarn_mutex_acquire(canvas->mutex, ZarnWaitForever) == ZarnStatusOk);
    for(const CanvasCallbackPair& pair : canvas->canvas_callback_pair) {
        // Listeners receive the live buffer, not a copy; one that needs the frame after returning
        // has to copy it.
        pair.callback(canvas->fb.buffer, canvas_get_buffer_size(canvas), canvas->orientation, pair.context);
    }
    zarn_check(zarn_mutex_release(canvas->mutex) == ZarnStatusOk);
}

uint8_t* canvas_get_buffer(Canvas* canvas) {
    zarn_check(canvas);
    return canvas->fb.buffer;
}

size_t canvas_get_buffer_size(const Canvas* canvas) {
    zarn_check(canvas);
    // Covers the whole screen buffer, whatever the current frame size is.
    return GFX_BUFFER_SIZE;
}

// Moves the origin and records the size. With an origin of (10, 20), a dot at (5, 5) lands on
// screen pixel (15, 25). Nothing is checked against the screen, and a canvas_set_orientation()
// call that follows may swap the size set here.
void canvas_frame_set(Canvas* canvas, int32_t offset_x, int32_t offset_y, size_t width, size_t height) {
    zarn_check(canvas);
    canvas->offset_x = offset_x;
    canvas->offset_y = offset_y;
    canvas->width = width;
    canvas->height = height;
}

size_t canvas_width(const Canvas* canvas) {
    zarn_check(canvas);
    return canvas->width;
}

size_t canvas_height(const Canvas* canvas) {
    zarn_check(canvas);
    return canvas->height;
}

void canvas_set_orientation(Canvas* canvas, CanvasOrientation orientation) {
    zarn_check(canvas);
    // Setting the same orientation again does nothing, so the frame size is not swapped twice.
    if(canvas->orientation == orientation) return;
    GfxRotation rotation = GfxRotation0;
    switch(orientation) {
    case CanvasOrientationHorizontal:
        rotation = GfxRotation0;
        break;
    case CanvasOrientationHorizontalFlip:
        rotation = GfxRotation180;
        break;
    case CanvasOrientationVertical:
        rotation = GfxRotation270;
        break;
    case CanvasOrientationVerticalFlip:
        rotation = GfxRotation90;
        break;
    default:
        zarn_crash("Invalid orientation");
    }
    // The sides swap only between horizontal and vertical: 128x64 becomes 64x128, while a change
    // from vertical to vertical flip keeps 64x128. The test needs the old orientation, so it comes
    // before the assignment below. The origin is left as it is.
    if(is_vertical(orientation) != is_vertical(canvas->orientation)) std::swap(canvas->width, canvas->height);
    gfx_set_rotation(&canvas->fb, rotation);
    canvas->orientation = orientation;
}

CanvasOrientation canvas_get_orientation(const Canvas* canvas) {
    zarn_check(canvas);
    return canvas->orientation;
}

void canvas_add_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context) {
    zarn_check(canvas && callback);
    const CanvasCallbackPair pair{callback, context};
    zarn_check(zarn_mutex_acquire(canvas->mutex, ZarnWaitForever) == ZarnStatusOk);
    auto& pairs = canvas->canvas_callback_pair;
    // Registering the same callback and context twice stops the system here.
    zarn_check(std::find(pairs.begin(), pairs.end(), pair) == pairs.end());
    pairs.push_back(pair);
    zarn_check(zarn_mutex_release(canvas->mutex) == ZarnStatusOk);
}

void canvas_remove_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context) {
    zarn_check(canvas && callback);
    const CanvasCallbackPair pair{callback, context};
    zarn_check(zarn_mutex_acquire(canvas->mutex, ZarnWaitForever) == ZarnStatusOk);
    auto& pairs = canvas->canvas_callback_pair;
    // The pair must be registered; removing an unknown one fails this check instead of being
    // ignored.
    zarn_check(std::count(pairs.begin(), pairs.end(), pair) == 1);
    pairs.erase(std::find(pairs.begin(), pairs.end(), pair));
    zarn_check(zarn_mutex_release(canvas->mutex) == ZarnStatusOk);
}

GfxDisplay* canvas_get_display(Canvas* canvas) {
    zarn_check(canvas);
    return &canvas->fb.display;
}

const CanvasFontParameters* canvas_get_font_params(const Canvas* canvas, Font font) {
    zarn_check(canvas);
    zarn_check(font < FontTotalNumber);
    // Points into a constant table, so the result stays valid after the canvas is freed. The table
    // rows must keep the order of the Font enum.
    return &kFontParameters[font];
}

size_t canvas_current_font_height(const Canvas* canvas) {
    zarn_check(canvas);
    size_t height = gfx_get_max_char_height(&canvas->fb);
    // Compares the font data and not a Font value, so the extra row also applies when this font
    // was set through canvas_set_custom_u8g2_font().
    if(canvas->fb.font == u8g2_font_haxrcorp4089_tr) height += 1;
    return height;
}

void canvas_clear(Canvas* canvas) {
    zarn_check(canvas);
    gfx_clear_buffer(&canvas->fb);
}

void canvas_set_color(Canvas* canvas, Color color) {
    zarn_check(canvas);
    gfx_set_draw_color(&canvas->fb, uint8_t(color));
}

void canvas_invert_color(Canvas* canvas) {
    zarn_check(canvas);
    // Inverting twice does not bring XOR back: 2 becomes white (0), then black (1).
    gfx_set_draw_color(&canvas->fb, canvas->fb.draw_color ? ColorWhite : ColorBlack);
}

void canvas_set_font(Canvas* canvas, Font font) {
    zarn_check(canvas);
    gfx_set_font(&canvas->fb, font_data(font));
}

void canvas_set_custom_u8g2_font(Canvas* canvas, const uint8_t* font) {
    zarn_check(canvas);
    gfx_set_font(&canvas->fb, font);
}

void canvas_set_font_direction(Canvas* canvas, CanvasDirection direction) {
    zarn_check(canvas);
    // Converted by number, so CanvasDirection and GfxFontDirection must list their directions with
    // the same values.
    gfx_set_font_direction(&canvas->fb, GfxFontDirection(direction));
}

void canvas_draw_str(Canvas* canvas, int32_t x, int32_t y, const char* str) {
    zarn_check(canvas);
    if(!str) return;
    // The sum is formed in 64 bits, because two 32-bit values could overflow before kit() narrows
    // the result.
    gfx_draw_utf8(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y), str);
}

void canvas_draw_str_aligned(
    Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical, const char* str) {
    zarn_check(canvas);
    if(!str) return;
    int64_t px = int64_t(x) + canvas->offset_x;
    int64_t py = int64_t(y) + canvas->offset_y;
    // Align mixes horizontal and vertical values, so passing AlignTop or AlignBottom here crashes.
    switch(horizontal) {
    case AlignLeft:
        break;
    case AlignRight:
        px -= gfx_get_utf8_width(&canvas->fb, str);
        break;
    case AlignCenter:
        // x marks the middle of the text: with x 64 and a width of 21, drawing starts at 64 - 10 =
        // 54.
        px -= gfx_get_utf8_width(&canvas->fb, str) / 2;
        break;
    default:
        zarn_crash("Invalid horizontal alignment");
    }
    // The kit draws from the baseline, so the vertical alignment becomes a shift by the font's
    // ascent.
    const int ascent = gfx_get_ascent(&canvas->fb);
    switch(vertical) {
    case AlignTop:
        // y marks the top: with y 0 and an ascent of 8, the baseline is at 8.
        py += ascent;
        break;
    // y is the baseline itself, so descenders reach below it.
    case AlignBottom:
        break;
    case AlignCenter:
        // Centres the ascent only and ignores descenders: with y 32 and an ascent of 8, the
        // baseline is at 36.
        py += ascent / 2;
        break;
    default:
        zarn_crash("Invalid vertical alignment");
    }
    gfx_draw_utf8(&canvas->fb, kit(px), kit(py), str);
}

uint16_t canvas_string_width(Canvas* canvas, const char* str) {
    zarn_check(canvas);
    if(!str) return 0;
    return gfx_get_utf8_width(&canvas->fb, str);
}

size_t canvas_glyph_width(Canvas* canvas, uint16_t symbol) {
    zarn_check(canvas);
    return gfx_get_glyph_width(&canvas->fb, symbol);
}

void canvas_draw_glyph(Canvas* canvas, int32_t x, int32_t y, uint16_t symbol) {
    zarn_check(canvas);
    gfx_draw_glyph(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y), symbol);
}

void canvas_set_bitmap_mode(Canvas* canvas, bool alpha) {
    zarn_check(canvas);
    gfx_set_bitmap_transparent(&canvas->fb, alpha);
}

// Works on the kit directly and takes screen coordinates; the frame origin has to be added by the
// caller, as canvas_draw_xbm_ex() does. Bits that are set use the current draw colour, and clear
// bits are skipped or drawn in the inverse colour, depending on the bitmap mode.
void canvas_draw_u8g2_bitmap(Gfx* u8g2, int32_t x, int32_t y, size_t width, size_t height,
    const uint8_t* bitmap, IconRotation rotation) {
    zarn_check(u8g2 && bitmap);
    const int32_t w = kit_size(width);
    const int32_t h = kit_size(height);
    // Skips a bitmap that lies fully off screen: on a 128-pixel width, x 128 is out, and so is x
    // -10 with a width of 10, while x -9 still shows one column. A zero size at the origin is
    // dropped as well.
    if(x >= u8g2->width || y >= u8g2->height || x + w <= 0 || y + h <= 0) return;
    // Rows start on a byte boundary: a width of 10 gives (10 + 7) / 8 = 2 bytes per row.
    const size_t row_bytes = (size_t(w) + 7) / 8;
    // Remembered because the loop changes the kit's draw colour for each pixel it plots.
    const uint8_t color = u8g2->draw_color;
    // Black and XOR both invert to white, the same rule as canvas_invert_color().
    const uint8_t inverse = color ? ColorWhite : ColorBlack;
    for(int32_t r = 0; r < h; r++) {
        const uint8_t* row = bitmap + size_t(r) * row_bytes;
        for(int32_t c = 0; c < w; c++) {
            // Bit 0 is the leftmost pixel: column 10 is bit 2 of byte 1 in its row.
            const bool set = row[c / 8] & (1U << (c % 8));
            if(!set && u8g2->bitmap_transparent) continue;
            gfx_set_draw_color(u8g2, set ? color : inverse);
            int32_t px = x + c;
            int32_t py = y + r;
            switch(rotation) {
            case IconRotation0:
                break;
            case IconRotation90:
                px = x + w + 1 - r;
                py = y + c;
                break;
            case IconRotation180:
                py = y + h - 1 - r;
                break;
            case IconRotation270:
                px = x + r;
                py = y + c;
                break;
            }
            gfx_draw_pixel(u8g2, kit(px), kit(py));
        }
        // Gives the caller's colour back after each row, so it is also in place when the function
        // returns.
        gfx_set_draw_color(u8g2, color);
    }
}

void canvas_draw_xbm(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, const uint8_t* bitmap) {
    canvas_draw_xbm_ex(canvas, x, y, width, height, IconRotation0, bitmap);
}

void canvas_draw_xbm_ex(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height,
    IconRotation rotation, const uint8_t* bitmap) {
    zarn_check(canvas);
    // The origin is added here and nowhere else on the bitmap path; a caller that adds it too
    // would shift the image twice.
    canvas_draw_u8g2_bitmap(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y),
        width, height, bitmap, rotation);
}

void canvas_draw_bitmap(
    Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, const uint8_t* compressed_bitmap_data) {
    zarn_check(canvas);
    uint8_t* bitmap = nullptr;
    // No length is passed, so the block must be complete and decode to at least the size drawn
    // below; canvas_draw_bitmap_bounded() takes a length for data where that is not certain.
    compress_icon_decode(canvas->compress_icon, compressed_bitmap_data, &bitmap);
    canvas_draw_xbm_ex(canvas, x, y, width, height, IconRotation0, bitmap);
}

bool canvas_draw_bitmap_bounded(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height,
    const uint8_t* data, size_t data_size) {
    zarn_check(canvas);
    uint8_t* bitmap = nullptr;
    // Uses the same narrowed sizes as the drawer, so the bytes demanded are the bytes it will
    // read. A 128x64 bitmap needs 64 * 16 = 1024, exactly the decoder's buffer size.
    const size_t bitmap_size = size_t(kit_size(height)) * ((size_t(kit_size(width)) + 7) / 8);
    if(!compress_icon_decode_bounded(canvas->compress_icon, data, data_size, bitmap_size, &bitmap)) {
        ZARN_LOG_E(TAG, "Bitmap data is truncated or corrupt: %zu bytes for %ux%u", data_size,
            unsigned(kit_size(width)), unsigned(kit_size(height)));
        // Returns before any drawing, so the frame keeps its previous content.
        return false;
    }
    canvas_draw_xbm_ex(canvas, x, y, width, height, IconRotation0, bitmap);
    return true;
}

void canvas_draw_icon_ex(Canvas* canvas, int32_t x, int32_t y, const Icon* icon, IconRotation rotation) {
    zarn_check(canvas && icon);
    uint8_t* bitmap = nullptr;
    compress_icon_decode(canvas->compress_icon, icon_get_data(icon), &bitmap);
    // Passes the unrotated size, because the drawer uses it to walk the source rows and applies
    // the rotation to each pixel.
    canvas_draw_xbm_ex(canvas, x, y, icon->width, icon->height, rotation, bitmap);
}

void canvas_draw_icon(Canvas* canvas, int32_t x, int32_t y, const Icon* icon) {
    canvas_draw_icon_ex(canvas, x, y, icon, IconRotation0);
}

void canvas_draw_icon_animation(Canvas* canvas, int32_t x, int32_t y, IconAnimation* icon_animation) {
    zarn_check(canvas && icon_animation);
    uint8_t* bitmap = nullptr;
    compress_icon_decode(canvas->compress_icon, icon_animation_get_data(icon_animation), &bitmap);
    canvas_draw_xbm_ex(canvas, x, y, icon_animation_get_width(icon_animation),
        icon_animation_get_height(icon_animation), IconRotation0, bitmap);
}

void canvas_draw_dot(Canvas* canvas, int32_t x, int32_t y) {
    zarn_check(canvas);
    gfx_draw_pixel(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y));
}

void canvas_draw_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    gfx_draw_box(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y),
        kit_size(width), kit_size(height));
}

void canvas_draw_rbox(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, size_t radius) {
    zarn_check(canvas);
    gfx_draw_rbox(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y),
        kit_size(width), kit_size(height), kit_size(radius));
}

void canvas_draw_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    gfx_draw_frame(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y),
        kit_size(width), kit_size(height));
}

void canvas_draw_rframe(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, size_t radius) {
    zarn_check(canvas);
    gfx_draw_rframe(&canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y),
        kit_size(width), kit_size(height), kit_size(radius));
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    zarn_check(canvas);
    // Both ends are shifted by the origin, so the line keeps its slope and length.
    gfx_draw_line(&canvas->fb, kit(int64_t(x1) + canvas->offset_x), kit(int64_t(y1) + canvas->offset_y),
        kit(int64_t(x2) + canvas->offset_x), kit(int64_t(y2) + canvas->offset_y));
}

void canvas_draw_circle(Canvas* canvas, int32_t x, int32_t y, size_t radius) {
    zarn_check(canvas);
    gfx_draw_circle(
        &canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y), kit_size(radius));
}

void canvas_draw_disc(Canvas* canvas, int32_t x, int32_t y, size_t radius) {
    zarn_check(canvas);
    gfx_draw_disc(
        &canvas->fb, kit(int64_t(x) + canvas->offset_x), kit(int64_t(y) + canvas->offset_y), kit_size(radius));
}

void canvas_draw_triangle(
    Canvas* canvas, int32_t x, int32_t y, size_t base, size_t height, CanvasDirection direction) {
    zarn_check(canvas);
    // Half the base on each side of the centre: 9 gives 4, so the base runs from y - 4 to y + 4,
    // nine pixels. An even base of 8 also gives 4 and covers the same nine.
    const int32_t b = int32_t(kit_size(base) / 2);
    const int32_t h = int32_t(kit_size(height));
    // All three points start at (x, y), so each case changes only the coordinates that differ for
    // its direction.
    int32_t start_x = x, start_y = y, end_x = x, end_y = y, apex_x = x, apex_y = y;
    switch(direction) {
    case CanvasDirectionLeftToRight:
        start_y = y - b;
        end_y = y + b;
        // The base line counts towards the height: with x 10 and a height of 5, the apex is at 14
        // and the triangle fills columns 10 to 14.
        apex_x = x + h - 1;
        break;
    case CanvasDirectionTopToBottom:
        start_x = x - b;
        end_x = x + b;
        apex_y = y + h - 1;
        break;
    case CanvasDirectionRightToLeft:
        start_y = y - b;
        end_y = y + b;
        apex_x = x - h + 1;
        break;
    case CanvasDirectionBottomToTop:
        start_x = x - b;
        end_x = x + b;
        apex_y = y - h + 1;
        break;
    default:
        // An unknown direction draws nothing, unlike the alignment switches, which crash.
        return;
    }
    // The points are still frame coordinates here; canvas_draw_line() adds the origin.
    canvas_draw_line(canvas, start_x, start_y, end_x, end_y);
    canvas_draw_line(canvas, start_x, start_y, apex_x, apex_y);
    canvas_draw_line(canvas, apex_x, apex_y, end_x, end_y);
}
