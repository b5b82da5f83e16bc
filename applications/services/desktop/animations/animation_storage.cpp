// Animation storage: the built-in tables, the card's manifest and the loading of external animations.
#include "animation_storage.h"

#include <cinttypes>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation_manifest.h"
#include "animation_storage_i.h"
#include "applications/services/storage/storage.h"
#include "applications/services/storage/storage_scoped_file.h"
#include "assets/assets_tamby.h"
#include "lib/korvex_format/korvex_format.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/zarn_string.h"

// Serves animations from two sources through one handle type: compiled tables, whose entries are
// handed out by pointer, and folders on the card, which become heap objects. Filling a list reads
// just the manifest numbers, so a card animation in it has no pictures until its bubble animation
// is asked for; finding one by name loads it at once. Loading reads the meta file in strict key
// order, checks the numbers, reads the frame files and then the bubbles, and a failure on the way
// discards everything read so far. Handles go back through the free function, which tells the two
// kinds apart.
#define TAG "AnimationStorage"

namespace {

// Keeps a bubble together with the string its text pointer refers to. Nodes are held by unique_ptr
// so that their addresses stay fixed: neighbours in a chain, the slot table and the text pointer
// all point into them, and a short string may even store its characters inside the node itself.
struct BubbleNode {
    FrameBubble frame_bubble{};
    std::string text;
};

// Everything an external animation owns once its meta file and frames are read.
struct LoadedAnimation {
    // The picture bytes, indexed by the number in the frame's file name. The two vectors below run
    // parallel to it.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<const uint8_t*> frame_pointers;
    std::vector<uint32_t> frame_sizes;
    // Maps a position in the animation to a picture index, so one picture can be shown several
    // times while being stored once.
    std::vector<uint8_t> frame_order;
    std::vector<std::unique_ptr<BubbleNode>> bubbles;
    // First bubble of each slot, borrowed from the nodes in `bubbles`; the rest of a chain is
    // reached through next_bubble.
    std::vector<const FrameBubble*> slots;
    // Filled last, because it holds raw pointers into the vectors above. They must not grow or be
    // reassigned afterwards.
    std::optional<BubbleAnimation> animation;
};

// `loaded` owns the data that the base's `animation` pointer refers to, so the two are set
// together in load_into. The base's manifest name likewise points into `name`, which must
// therefore stay unchanged for the object's lifetime.
struct ExternalAnimation : StorageAnimation {
    std::string name;
    std::unique_ptr<LoadedAnimation> loaded;
};

// Valid just for objects made by new_external, so callers test the `external` flag first; a table
// entry is a plain StorageAnimation and has none of the extra members.
ExternalAnimation* as_external(StorageAnimation* animation) {
    return static_cast<ExternalAnimation*>(animation);
}

// Names become paths below ANIMATION_DIR, so they may not leave their folder.
bool is_safe_name(std::string_view name) {
    // The pair of dots is refused anywhere in the name, so "a..b" is turned down as well as "..".
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Holds the storage record open for as long as its format reader lives. Copying is disabled
// because two copies would free the same reader and close the record twice.
class CardFile {
public:
    CardFile()
        : storage_(static_cast<Storage*>(zarn_record_open(RECORD_STORAGE)))
        , format_(korvex_format_file_alloc(storage_)) {
    }
    // The reader was created on top of the storage, so it goes first and the record is closed
    // after it.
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
        // Strict mode is set after the file is open and before the header is read, so the header
        // is the first thing read under it.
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

// The card's files through the data-file reader, in its strict or free key order as set.
class FormatReader : public AnimationManifestReader {
public:
    explicit FormatReader(KorvexFormat* format) : format_(format) {}
    bool read_u32(const char* key, uint32_t* value) override {
        return korvex_format_read_uint32(format_, key, value, 1);
    }
    bool read_string(const char* key, std::string* value) override {
        ZarnString* text = zarn_string_alloc();
        const bool read = korvex_format_read_string(format_, key, text);
        if(read) *value = zarn_string_get_cstr(text);
        zarn_string_free(text);
        return read;
    }
    bool read_u32_list(const char* key, std::vector<uint32_t>* values) override {
        uint32_t count = 0;
        if(!korvex_format_get_value_count(format_, key, &count) || count == 0 || count > UINT16_MAX) return false;
        values->resize(count);
        return korvex_format_read_uint32(format_, key, values->data(), uint16_t(count));
    }

private:
    KorvexFormat* format_;
};

StorageAnimationManifestInfo info_of(const AnimationManifestEntry& entry) {
    StorageAnimationManifestInfo info{};
    info.min_butthurt = entry.min_butthurt;
    info.max_butthurt = entry.max_butthurt;
    info.min_level = entry.min_level;
    info.max_level = entry.max_level;
    info.weight = entry.weight;
    return info;
}

// The manifest name is redirected to the object's own copy, since the caller's string is reused
// for the next entry or goes out of scope. The caller owns the result, which has no pictures yet.
ExternalAnimation* new_external(const std::string& name, const StorageAnimationManifestInfo& info) {
    ExternalAnimation* animation = new ExternalAnimation();
    animation->external = true;
    animation->animation = nullptr;
    animation->name = name;
    animation->manifest_info = info;
    animation->manifest_info.name = animation->name.c_str();
    return animation;
}

Align align_of(AnimationBubbleAlign align) {
    switch(align) {
    case AnimationBubbleAlign::Left: return AlignLeft;
    case AnimationBubbleAlign::Right: return AlignRight;
    case AnimationBubbleAlign::Top: return AlignTop;
    case AnimationBubbleAlign::Bottom: return AlignBottom;
    case AnimationBubbleAlign::Center: break;
    }
    return AlignCenter;
}

// The bubbles as the view walks them: one chain per slot.
void link_bubbles(const AnimationMeta& meta, LoadedAnimation* loaded) {
    BubbleNode* tail = nullptr;
    for(const AnimationMetaBubble& bubble : meta.bubbles) {
        auto node = std::make_unique<BubbleNode>();
        node->text = bubble.text;
        node->frame_bubble.bubble = {bubble.x, bubble.y, node->text.c_str(), align_of(bubble.align_h),
            align_of(bubble.align_v)};
        node->frame_bubble.start_frame = bubble.start_frame;
        node->frame_bubble.end_frame = bubble.end_frame;
        node->frame_bubble.next_bubble = nullptr;
        if(bubble.slot < loaded->slots.size()) {
            tail->frame_bubble.next_bubble = &node->frame_bubble;
        } else {
            loaded->slots.push_back(&node->frame_bubble);
        }
        tail = node.get();
        loaded->bubbles.push_back(std::move(node));
    }
}

bool read_frame(Storage* storage, const std::string& name, uint32_t index, const AnimationMeta& m, LoadedAnimation* loaded) {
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
    if(!file.open(path, kAnimationMetaFiletype)) return nullptr;
    FormatReader reader(file.format());
    AnimationMeta m{};
    const char* fault = nullptr;
    switch(animation_meta_read(reader, &m, &fault)) {
    case AnimationMetaResult::Ok: break;
    case AnimationMetaResult::Malformed: return nullptr;
    case AnimationMetaResult::Refused: ZARN_LOG_E(TAG, "Error loading animation: %s", fault); return nullptr;
    case AnimationMetaResult::BadBubbles: ZARN_LOG_E(TAG, "Failed to load animation bubbles"); return nullptr;
    }
    auto loaded = std::make_unique<LoadedAnimation>();
    loaded->frame_order = m.order;
    for(uint32_t index = 0; index < m.frame_files(); index++) {
        if(!read_frame(file.storage(), name, index, m, loaded.get())) return nullptr;
    }
    link_bubbles(m, loaded.get());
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

// On failure both members end up null, so a later request through
// animation_storage_get_bubble_animation tries the card again.
bool load_into(ExternalAnimation* animation) {
    animation->loaded = load_animation(animation->name);
    animation->animation = animation->loaded ? &*animation->loaded->animation : nullptr;
    return animation->animation != nullptr;
}

// The first match wins. The const is cast away because callers use one pointer type for table
// entries and heap objects alike.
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
    // The free function nulls the loop's copy of the pointer, not the list's element; the list
    // itself is deleted right after.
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

// Ownership of an external animation passes to the caller. Later items move down by one, so a loop
// that takes or erases must not advance its index afterwards.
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
        if(file.open(ANIMATION_MANIFEST_FILE, kAnimationManifestFiletype)) {
            FormatReader reader(file.format());
            AnimationManifestEntry entry{};
            while(animation_manifest_read_entry(reader, &entry)) {
                if(!is_safe_name(entry.name)) {
                    ZARN_LOG_E(TAG, "Skipping animation with unusable name '%s'", entry.name.c_str());
                    continue;
                }
                list->items.push_back(new_external(entry.name, info_of(entry)));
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
    if(!file.open(ANIMATION_MANIFEST_FILE, kAnimationManifestFiletype)) return nullptr;
    korvex_format_set_strict_mode(file.format(), false);
    FormatReader reader(file.format());
    AnimationManifestEntry entry{};
    while(reader.read_string("Name", &entry.name)) {
        if(entry.name != name) continue;
        korvex_format_set_strict_mode(file.format(), true);
        if(!animation_manifest_read_ranges(reader, &entry)) return nullptr;
        ExternalAnimation* animation = new_external(entry.name, info_of(entry));
        if(!load_into(animation)) {
            delete animation;
            return nullptr;
        }
        return animation;
    }
    return nullptr;
}

// Points into the animation, so the info and its name are gone once an external animation is
// freed.
StorageAnimationManifestInfo* animation_storage_get_meta(StorageAnimation* storage_animation) {
    zarn_check(storage_animation);
    return &storage_animation->manifest_info;
}

// The result still belongs to the animation and must not be used after that is freed. The first
// call for a listed card animation reads files and so takes longer than later ones.
const BubbleAnimation* animation_storage_get_bubble_animation(StorageAnimation* storage_animation) {
    zarn_check(storage_animation);
    if(storage_animation->external && !storage_animation->animation) load_into(as_external(storage_animation));
    return storage_animation->animation;
}

void animation_storage_free_storage_animation(StorageAnimation** storage_animation) {
    zarn_check(storage_animation && *storage_animation);
    // Deleted through the derived type because the base has no virtual destructor; this also
    // releases the pictures, bubbles and name.
    if((*storage_animation)->external) delete as_external(*storage_animation);
    *storage_animation = nullptr;
}
