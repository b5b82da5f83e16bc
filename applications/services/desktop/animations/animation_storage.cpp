// Animation storage: the built-in tables, the card's manifest and the loading of external animations.
#include "animation_storage.h"

#include <cinttypes>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation_storage_i.h"
#include "applications/services/storage/storage.h"
#include "applications/services/storage/storage_scoped_file.h"
#include "assets/assets_tamby.h"
#include "lib/korvex_format/korvex_format.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/zarn_string.h"

#define TAG "AnimationStorage"

namespace {

constexpr const char* kManifestFiletype = "Korvex Animation Manifest";
constexpr const char* kMetaFiletype = "Korvex Animation";
constexpr uint32_t kMaxBubbleSlots = 20;
constexpr size_t kMaxBubbleTextLength = 100;
// Pictures larger than the screen would not fit the canvas's frame decode buffer.
constexpr uint32_t kMaxWidth = 128;
constexpr uint32_t kMaxHeight = 64;

struct BubbleNode {
    FrameBubble frame_bubble{};
    std::string text;
};

// Everything an external animation owns once its meta file and frames are read.
struct LoadedAnimation {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<const uint8_t*> frame_pointers;
    std::vector<uint32_t> frame_sizes;
    std::vector<uint8_t> frame_order;
    std::vector<std::unique_ptr<BubbleNode>> bubbles;
    std::vector<const FrameBubble*> slots;
    std::optional<BubbleAnimation> animation;
};

struct ExternalAnimation : StorageAnimation {
    std::string name;
    std::unique_ptr<LoadedAnimation> loaded;
};

ExternalAnimation* as_external(StorageAnimation* animation) {
    return static_cast<ExternalAnimation*>(animation);
}

// Names become paths below ANIMATION_DIR, so they may not leave their folder.
bool is_safe_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

class CardFile {
public:
    CardFile()
        : storage_(static_cast<Storage*>(zarn_record_open(RECORD_STORAGE)))
        , format_(korvex_format_file_alloc(storage_)) {
    }
    ~CardFile() {
        korvex_format_free(format_);
        zarn_record_close(RECORD_STORAGE);
    }
    CardFile(const CardFile&) = delete;
    CardFile& operator=(const CardFile&) = delete;

    KorvexFormat* format() const {
        return format_;
    }
    Storage* storage() const {
        return storage_;
    }
    // Opens `path` and checks its file type; key order is strict from here on.
    bool open(const char* path, const char* filetype) {
        if(!korvex_format_file_open_existing(format_, path)) return false;
        korvex_format_set_strict_mode(format_, true);
        ZarnString* read_type = zarn_string_alloc();
        uint32_t version = 0;
        const bool matches = korvex_format_read_header(format_, read_type, &version) &&
                             zarn_string_equal_str(read_type, filetype);
        zarn_string_free(read_type);
        return matches;
    }

private:
    Storage* storage_;
    KorvexFormat* format_;
};

bool sd_ready() {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool ready = storage_sd_status(storage) == FSE_OK;
    zarn_record_close(RECORD_STORAGE);
    return ready;
}

bool read_u32(KorvexFormat* format, const char* key, uint32_t* value) {
    return korvex_format_read_uint32(format, key, value, 1);
}

bool read_string(KorvexFormat* format, const char* key, std::string* value) {
    ZarnString* text = zarn_string_alloc();
    const bool read = korvex_format_read_string(format, key, text);
    if(read) *value = zarn_string_get_cstr(text);
    zarn_string_free(text);
    return read;
}

// The five numbers of a manifest entry after its name.
bool read_manifest_ranges(KorvexFormat* format, StorageAnimationManifestInfo* info) {
    uint32_t values[5];
    static constexpr const char* kKeys[5] = {"Min butthurt", "Max butthurt", "Min level", "Max level", "Weight"};
    for(size_t i = 0; i < 5; i++) {
        if(!read_u32(format, kKeys[i], &values[i])) return false;
    }
    info->min_butthurt = uint8_t(values[0]);
    info->max_butthurt = uint8_t(values[1]);
    info->min_level = uint8_t(values[2]);
    info->max_level = uint8_t(values[3]);
    info->weight = uint8_t(values[4]);
    return true;
}

ExternalAnimation* new_external(const std::string& name, const StorageAnimationManifestInfo& info) {
    ExternalAnimation* animation = new ExternalAnimation();
    animation->external = true;
    animation->animation = nullptr;
    animation->name = name;
    animation->manifest_info = info;
    animation->manifest_info.name = animation->name.c_str();
    return animation;
}

std::optional<Align> parse_align(const std::string& text) {
    static constexpr std::pair<std::string_view, Align> kAligns[] = {
        {"Left", AlignLeft}, {"Right", AlignRight}, {"Top", AlignTop}, {"Bottom", AlignBottom}, {"Center", AlignCenter}};
    for(const auto& [word, align] : kAligns) {
        if(text == word) return align;
    }
    return std::nullopt;
}

std::string unescape_newlines(const std::string& text) {
    std::string out;
    for(size_t i = 0; i < text.size(); i++) {
        if(text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads one bubble after its "Slot" line; false ends the bubble list.
bool read_bubble(KorvexFormat* format, BubbleNode* node) {
    uint32_t x, y, start, end;
    std::string text, align_h, align_v;
    if(!read_u32(format, "X", &x) || !read_u32(format, "Y", &y) || !read_string(format, "Text", &text)) return false;
    if(text.size() > kMaxBubbleTextLength) return false;
    if(!read_string(format, "AlignH", &align_h) || !read_string(format, "AlignV", &align_v)) return false;
    const std::optional<Align> horizontal = parse_align(align_h);
    const std::optional<Align> vertical = parse_align(align_v);
    if(!horizontal || !vertical) return false;
    if(!read_u32(format, "StartFrame", &start) || !read_u32(format, "EndFrame", &end)) return false;
    // Anchors and frame numbers are bytes on screen and in the frame counter.
    if(x > UINT8_MAX || y > UINT8_MAX || start > UINT8_MAX || end > UINT8_MAX) return false;
    node->text = unescape_newlines(text);
    node->frame_bubble.bubble = {uint8_t(x), uint8_t(y), nullptr, *horizontal, *vertical};
    node->frame_bubble.start_frame = uint8_t(start);
    node->frame_bubble.end_frame = uint8_t(end);
    node->frame_bubble.next_bubble = nullptr;
    return true;
}

bool read_bubbles(KorvexFormat* format, uint32_t expected_slots, LoadedAnimation* loaded) {
    if(expected_slots > kMaxBubbleSlots) return false;
    int32_t current_slot = -1;
    BubbleNode* tail = nullptr;
    int32_t slot = 0;
    while(korvex_format_read_int32(format, "Slot", &slot, 1)) {
        const bool chains = slot == current_slot && tail;
        if(!chains && slot != current_slot + 1) break;
        if(!chains && loaded->slots.size() == kMaxBubbleSlots) break;
        auto node = std::make_unique<BubbleNode>();
        if(!read_bubble(format, node.get())) break;
        node->frame_bubble.bubble.text = node->text.c_str();
        if(chains) {
            tail->frame_bubble.next_bubble = &node->frame_bubble;
        } else {
            loaded->slots.push_back(&node->frame_bubble);
            current_slot = slot;
        }
        tail = node.get();
        loaded->bubbles.push_back(std::move(node));
    }
    return loaded->slots.size() == expected_slots;
}

struct MetaNumbers {
    uint32_t width, height, passive, active, cycles, rate, duration, cooldown, slots;
};

// Values the view's byte and short fields cannot hold, or that would stall or break it, are refused.
const char* meta_fault(const MetaNumbers& m) {
    if(m.width == 0 || m.width > kMaxWidth || m.height == 0 || m.height > kMaxHeight) return "size";
    if(m.passive + m.active == 0 || m.passive + m.active > UINT8_MAX) return "frame count";
    if(m.active > 0 && (m.cycles == 0 || m.passive + m.active * m.cycles > UINT8_MAX)) return "active cycles";
    if(m.cycles > UINT8_MAX || m.rate > UINT8_MAX) return "frame rate";
    if(m.duration > UINT16_MAX || m.cooldown > UINT16_MAX) return "duration";
    return nullptr;
}

bool read_frame(Storage* storage, const std::string& name, uint32_t index, const MetaNumbers& m, LoadedAnimation* loaded) {
    char path[96];
    snprintf(path, sizeof(path), ANIMATION_DIR "/%s/frame_%" PRIu32 ".bm", name.c_str(), index);
    const size_t max_size = m.height * ((m.width + 7) / 8) + 1;
    FileInfo info{};
    bool ok = storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
    if(ok && info.size > max_size) {
        ZARN_LOG_E(TAG, "Filesize %llu, max: %zu (width %u, height %u)", (unsigned long long)info.size, max_size,
            unsigned(m.width), unsigned(m.height));
        ok = false;
    }
    if(ok) {
        std::vector<uint8_t> data(size_t(info.size));
        StorageScopedFile file(storage);
        if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ZARN_LOG_E(TAG, "Can't open file '%s'", path);
            ok = false;
        } else if(storage_file_read(file.get(), data.data(), data.size()) != data.size()) {
            ZARN_LOG_E(TAG, "Read failed: '%s'", path);
            ok = false;
        }
        if(ok) {
            loaded->frame_sizes.push_back(uint32_t(data.size()));
            loaded->frames.push_back(std::move(data));
        }
    }
    if(!ok) {
        ZARN_LOG_E(TAG, "Load '%s' failed, %ux%u, size: %llu", path, unsigned(m.width), unsigned(m.height),
            (unsigned long long)info.size);
    }
    return ok;
}

std::unique_ptr<LoadedAnimation> load_animation(const std::string& name) {
    if(!is_safe_name(name) || !sd_ready()) return nullptr;
    CardFile file;
    char path[96];
    snprintf(path, sizeof(path), ANIMATION_DIR "/%s/meta.txt", name.c_str());
    if(!file.open(path, kMetaFiletype)) return nullptr;
    KorvexFormat* format = file.format();

    MetaNumbers m{};
    if(!read_u32(format, "Width", &m.width) || !read_u32(format, "Height", &m.height) ||
       !read_u32(format, "Passive frames", &m.passive) || !read_u32(format, "Active frames", &m.active)) {
        return nullptr;
    }
    auto loaded = std::make_unique<LoadedAnimation>();
    const uint32_t order_size = m.passive + m.active;
    uint32_t count = 0;
    bool order_ok = order_size > 0 && order_size <= UINT8_MAX &&
                    korvex_format_get_value_count(format, "Frames order", &count) && count == order_size;
    std::vector<uint32_t> order(order_ok ? order_size : 0);
    order_ok = order_ok && korvex_format_read_uint32(format, "Frames order", order.data(), uint16_t(order_size));
    uint32_t max_frame = 0;
    for(uint32_t value : order) {
        order_ok = order_ok && value < order_size && value <= UINT8_MAX;
        if(value > max_frame) max_frame = value;
        loaded->frame_order.push_back(uint8_t(value));
    }
    if(!order_ok) {
        ZARN_LOG_E(TAG, "Error loading animation: frames order");
        return nullptr;
    }
    if(!read_u32(format, "Active cycles", &m.cycles) || !read_u32(format, "Frame rate", &m.rate) ||
       !read_u32(format, "Duration", &m.duration) || !read_u32(format, "Active cooldown", &m.cooldown) ||
       !read_u32(format, "Bubble slots", &m.slots)) {
        return nullptr;
    }
    if(const char* fault = meta_fault(m)) {
        ZARN_LOG_E(TAG, "Error loading animation: %s", fault);
        return nullptr;
    }
    for(uint32_t index = 0; index <= max_frame; index++) {
        if(!read_frame(file.storage(), name, index, m, loaded.get())) return nullptr;
    }
    if(!read_bubbles(format, m.slots, loaded.get())) {
        ZARN_LOG_E(TAG, "Failed to load animation bubbles");
        return nullptr;
    }
    for(const auto& frame : loaded->frames) loaded->frame_pointers.push_back(frame.data());
    loaded->animation.emplace(BubbleAnimation{
        .frame_bubble_sequences = loaded->slots.empty() ? nullptr : loaded->slots.data(),
        .frame_bubble_sequences_count = uint8_t(loaded->slots.size()),
        .icon_animation = {uint16_t(m.width), uint16_t(m.height), uint8_t(loaded->frames.size()), uint8_t(m.rate),
            loaded->frame_pointers.data()},
        .frame_order = loaded->frame_order.data(),
        .passive_frames = uint8_t(m.passive),
        .active_frames = uint8_t(m.active),
        .active_cycles = uint8_t(m.cycles),
        .duration = uint16_t(m.duration),
        .active_cooldown = uint16_t(m.cooldown),
        .frame_sizes = loaded->frame_sizes.data(),
    });
    return loaded;
}

bool load_into(ExternalAnimation* animation) {
    animation->loaded = load_animation(animation->name);
    animation->animation = animation->loaded ? &*animation->loaded->animation : nullptr;
    return animation->animation != nullptr;
}

StorageAnimation* find_in(const StorageAnimation* table, size_t size, std::string_view name) {
    for(size_t i = 0; i < size; i++) {
        if(name == table[i].manifest_info.name) return const_cast<StorageAnimation*>(&table[i]);
    }
    return nullptr;
}

} // namespace

struct StorageAnimationList {
    std::vector<StorageAnimation*> items;
};

StorageAnimationList* storage_animation_list_alloc(void) {
    return new StorageAnimationList();
}

void storage_animation_list_free(StorageAnimationList* list) {
    for(StorageAnimation* animation : list->items) animation_storage_free_storage_animation(&animation);
    delete list;
}

size_t storage_animation_list_size(const StorageAnimationList* list) {
    return list->items.size();
}

StorageAnimation* storage_animation_list_get(const StorageAnimationList* list, size_t index) {
    zarn_check(index < list->items.size());
    return list->items[index];
}

StorageAnimation* storage_animation_list_take(StorageAnimationList* list, size_t index) {
    StorageAnimation* animation = storage_animation_list_get(list, index);
    list->items.erase(list->items.begin() + ptrdiff_t(index));
    return animation;
}

void storage_animation_list_erase(StorageAnimationList* list, size_t index) {
    StorageAnimation* animation = storage_animation_list_take(list, index);
    animation_storage_free_storage_animation(&animation);
}

void animation_storage_fill_animation_list(StorageAnimationList* list) {
    zarn_check(list->items.empty());
    if(sd_ready()) {
        CardFile file;
        if(file.open(ANIMATION_MANIFEST_FILE, kManifestFiletype)) {
            std::string name;
            StorageAnimationManifestInfo info{};
            while(read_string(file.format(), "Name", &name) && read_manifest_ranges(file.format(), &info)) {
                if(!is_safe_name(name)) {
                    ZARN_LOG_E(TAG, "Skipping animation with unusable name '%s'", name.c_str());
                    continue;
                }
                list->items.push_back(new_external(name, info));
            }
        }
    }
    for(size_t i = 0; i < tamby_internal_size; i++) {
        list->items.push_back(const_cast<StorageAnimation*>(&tamby_internal[i]));
    }
}

StorageAnimation* animation_storage_find_animation(const char* name) {
    if(StorageAnimation* found = find_in(tamby_blocking, tamby_blocking_size, name)) return found;
    if(StorageAnimation* found = find_in(tamby_internal, tamby_internal_size, name)) return found;
    if(!sd_ready()) return nullptr;
    CardFile file;
    if(!file.open(ANIMATION_MANIFEST_FILE, kManifestFiletype)) return nullptr;
    korvex_format_set_strict_mode(file.format(), false);
    std::string entry_name;
    while(read_string(file.format(), "Name", &entry_name)) {
        if(entry_name != name) continue;
        korvex_format_set_strict_mode(file.format(), true);
        StorageAnimationManifestInfo info{};
        if(!read_manifest_ranges(file.format(), &info)) return nullptr;
        ExternalAnimation* animation = new_external(entry_name, info);
        if(!load_into(animation)) {
            delete animation;
            return nullptr;
        }
        return animation;
    }
    return nullptr;
}

StorageAnimationManifestInfo* animation_storage_get_meta(StorageAnimation* storage_animation) {
    zarn_check(storage_animation);
    return &storage_animation->manifest_info;
}

const BubbleAnimation* animation_storage_get_bubble_animation(StorageAnimation* storage_animation) {
    zarn_check(storage_animation);
    if(storage_animation->external && !storage_animation->animation) load_into(as_external(storage_animation));
    return storage_animation->animation;
}

void animation_storage_free_storage_animation(StorageAnimation** storage_animation) {
    zarn_check(storage_animation && *storage_animation);
    if((*storage_animation)->external) delete as_external(*storage_animation);
    *storage_animation = nullptr;
}
