// Slideshow file reader. Everything in the file is checked against its real length and the screen
// before a page is kept.
#include "slideshow.h"

#include <vector>

#include "applications/services/storage/storage.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

// Reads a whole slideshow file into memory, checks its header and every page's bounds, and then
// serves pages by index. Loading from a path only fetches the bytes and hands them to the buffer
// loader, where the format is checked. Both loaders empty the object first, so a failed load also
// discards the previous show. Moving between pages changes an index, and drawing passes the stored
// bytes of that page to the canvas.
#define TAG "Slideshow"

namespace {

constexpr uint32_t kMagic = 0x72676468;
constexpr uint8_t kVersionLimit = 2;
constexpr size_t kHeaderSize = 8;
constexpr size_t kFrameHeaderSize = 2;
constexpr size_t kMaxWidth = 128;
constexpr size_t kMaxHeight = 64;
// Pages are kept in memory: a show of 32 uncompressed full-screen pages.
constexpr size_t kMaxFileSize = 32 * (kFrameHeaderSize + 1 + 1024) + kHeaderSize;

// A page's place in the file bytes, past its 2-byte size field. Offsets stay valid when the vector
// holding the bytes is moved or copied, which pointers might not.
struct Frame {
    size_t offset;
    size_t size;
};

} // namespace

// Once `loaded` is true, `frames` has at least one entry, each lying inside `data`, and
// `current_frame` is a valid index into it.
struct Slideshow {
    std::vector<uint8_t> data;
    std::vector<Frame> frames;
    uint8_t width = 0;
    uint8_t height = 0;
    uint32_t current_frame = 0;
    bool loaded = false;
};

Slideshow* slideshow_alloc(void) {
    return new Slideshow{};
}

void slideshow_free(Slideshow* slideshow) {
    zarn_check(slideshow);
    delete slideshow;
}

bool slideshow_load_from_buffer(Slideshow* slideshow, const uint8_t* data, size_t size) {
    *slideshow = Slideshow{};
    // The lower bound must come first: the eight header bytes are read right after it.
    if(size < kHeaderSize || size > kMaxFileSize) return false;
    const uint32_t magic = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    const uint8_t version = data[4];
    const uint8_t width = data[5];
    const uint8_t height = data[6];
    const uint8_t frame_count = data[7];
    if(magic != kMagic || version >= kVersionLimit) return false;
    if(width == 0 || width > kMaxWidth || height == 0 || height > kMaxHeight || frame_count == 0) return false;

    // One marker byte plus rows rounded up to whole bytes: 128 by 64 gives 1 + 64 * 16 = 1025.
    const size_t raw_size = 1 + size_t(height) * ((width + 7) / 8);
    std::vector<Frame> frames;
    size_t offset = kHeaderSize;
    for(uint8_t i = 0; i < frame_count; i++) {
        // `offset` never passes `size`, so the subtraction cannot wrap. Comparing what is left
        // also avoids adding an unchecked length to the offset.
        if(size - offset < kFrameHeaderSize) return false;
        const size_t frame_size = size_t(data[offset]) | size_t(data[offset + 1]) << 8;
        offset += kFrameHeaderSize;
        if(frame_size == 0 || size - offset < frame_size) return false;
        // Raw rows must be complete. A page with another marker only has to be non-empty here; its
        // length goes to the bounded draw call.
        if(data[offset] == 0 && frame_size < raw_size) return false;
        frames.push_back({offset, frame_size});
        offset += frame_size;
    }
    // Stored only after all pages have passed, so a bad last page still leaves the show empty.
    slideshow->data.assign(data, data + size);
    slideshow->frames = std::move(frames);
    slideshow->width = width;
    slideshow->height = height;
    slideshow->loaded = true;
    return true;
}

bool slideshow_load(Slideshow* slideshow, const char* path) {
    *slideshow = Slideshow{};
    auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::vector<uint8_t> data;
    bool read = false;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        // Checked before the buffer is sized, so an oversized file costs no memory.
        if(size <= kMaxFileSize) {
            data.resize(size_t(size));
            // An empty file counts as read here and is then refused for lacking a header.
            read = storage_file_read(file, data.data(), data.size()) == data.size();
        }
    }
    storage_file_free(file);
    zarn_record_close(RECORD_STORAGE);
    const bool loaded = read && slideshow_load_from_buffer(slideshow, data.data(), data.size());
    if(!loaded) ZARN_LOG_W(TAG, "Cannot show %s", path);
    return loaded;
}

bool slideshow_is_loaded(const Slideshow* slideshow) {
    return slideshow->loaded;
}

bool slideshow_is_one_page(const Slideshow* slideshow) {
    return slideshow->loaded && slideshow->frames.size() == 1;
}

bool slideshow_advance(Slideshow* slideshow) {
    // Adding one before comparing also covers an empty show: 1 >= 0 returns false, where size
    // minus one would wrap.
    if(slideshow->current_frame + 1 >= slideshow->frames.size()) return false;
    slideshow->current_frame++;
    return true;
}

void slideshow_goback(Slideshow* slideshow) {
    if(slideshow->current_frame > 0) slideshow->current_frame--;
}

uint32_t slideshow_get_current_frame(const Slideshow* slideshow) {
    return slideshow->current_frame;
}

void slideshow_draw(Slideshow* slideshow, Canvas* canvas, int32_t x, int32_t y) {
    // An empty show has no page to index.
    if(!slideshow->loaded) return;
    const Frame& frame = slideshow->frames[slideshow->current_frame];
    (void)canvas_draw_bitmap_bounded(
        canvas, x, y, slideshow->width, slideshow->height, slideshow->data.data() + frame.offset, frame.size);
}
