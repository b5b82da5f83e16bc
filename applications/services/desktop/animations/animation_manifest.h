// The card's animation files as both the firmware and the asset compiler read them: the manifest's
// entries and an animation's meta file, key by key in their fixed order, with the limits the views
// can hold. Plain C++ with no firmware header, so the host tool compiles the same code; each side
// reads its files through its own AnimationManifestReader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kAnimationManifestFiletype = "Korvex Animation Manifest";
constexpr const char* kAnimationMetaFiletype = "Korvex Animation";
constexpr uint32_t kAnimationMaxBubbleSlots = 20;
constexpr size_t kAnimationMaxBubbleText = 100;
// Pictures larger than the screen would not fit the canvas's frame decode buffer.
constexpr uint32_t kAnimationMaxWidth = 128;
constexpr uint32_t kAnimationMaxHeight = 64;

// The next key of the file, after its header; each call fails when that key is not `key` or its
// value does not parse.
class AnimationManifestReader {
public:
    virtual ~AnimationManifestReader() = default;
    virtual bool read_u32(const char* key, uint32_t* value) = 0;
    virtual bool read_string(const char* key, std::string* value) = 0;
    // All numbers of the line.
    virtual bool read_u32_list(const char* key, std::vector<uint32_t>* values) = 0;
};

// One manifest entry: the animation's folder name and when it may be chosen.
struct AnimationManifestEntry {
    std::string name;
    uint8_t min_butthurt, max_butthurt, min_level, max_level, weight;
};

// The five numbers after an entry's name, each 0..255.
bool animation_manifest_read_ranges(AnimationManifestReader& reader, AnimationManifestEntry* entry);
// "Name" and the five numbers; false at the end of the list or on an incomplete entry.
bool animation_manifest_read_entry(AnimationManifestReader& reader, AnimationManifestEntry* entry);

enum class AnimationBubbleAlign : uint8_t { Left, Right, Top, Bottom, Center };

struct AnimationMetaBubble {
    uint8_t slot, x, y;
    // With its "\n" escapes turned into line breaks.
    std::string text;
    AnimationBubbleAlign align_h, align_v;
    uint8_t start_frame, end_frame;
};

struct AnimationMeta {
    uint32_t width, height, passive, active, cycles, rate, duration, cooldown, slots;
    // Frame indexes, passive + active of them, each below that count.
    std::vector<uint8_t> order;
    // In file order; a slot's bubbles follow each other, and slots count up from 0.
    std::vector<AnimationMetaBubble> bubbles;
    // Frame files the order refers to: frame_0 .. frame_<frame_files - 1>.
    uint32_t frame_files() const;
};

enum class AnimationMetaResult : uint8_t {
    Ok,
    // A key missing, out of order or not parsing.
    Malformed,
    // The values are there but break a rule; animation_meta_fault names it.
    Refused,
    // The bubbles end before the announced slot count (a bad bubble ends them).
    BadBubbles,
};

// Reads a meta file after its header. On Refused, `fault` (if given) gets "size", "frame count",
// "frames order", "active cycles", "frame rate" or "duration".
AnimationMetaResult animation_meta_read(AnimationManifestReader& reader, AnimationMeta* meta, const char** fault);
