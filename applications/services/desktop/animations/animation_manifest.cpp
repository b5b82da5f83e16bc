// Manifest and meta files of card animations: the key order and the limits, for the firmware and
// for the asset compiler alike.
#include "animation_manifest.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace {

std::optional<AnimationBubbleAlign> parse_align(const std::string& text) {
    static constexpr std::pair<std::string_view, AnimationBubbleAlign> kAligns[] = {
        {"Left", AnimationBubbleAlign::Left}, {"Right", AnimationBubbleAlign::Right},
        {"Top", AnimationBubbleAlign::Top}, {"Bottom", AnimationBubbleAlign::Bottom},
        {"Center", AnimationBubbleAlign::Center}};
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

// One bubble after its "Slot" line; false for one that is incomplete or does not fit.
bool read_bubble(AnimationManifestReader& reader, AnimationMetaBubble* bubble) {
    uint32_t x, y, start, end;
    std::string text, align_h, align_v;
    if(!reader.read_u32("X", &x) || !reader.read_u32("Y", &y) || !reader.read_string("Text", &text)) return false;
    if(text.size() > kAnimationMaxBubbleText) return false;
    if(!reader.read_string("AlignH", &align_h) || !reader.read_string("AlignV", &align_v)) return false;
    const std::optional<AnimationBubbleAlign> horizontal = parse_align(align_h);
    const std::optional<AnimationBubbleAlign> vertical = parse_align(align_v);
    if(!horizontal || !vertical) return false;
    if(!reader.read_u32("StartFrame", &start) || !reader.read_u32("EndFrame", &end)) return false;
    // Anchors and frame numbers are bytes on screen and in the frame counter.
    if(x > UINT8_MAX || y > UINT8_MAX || start > UINT8_MAX || end > UINT8_MAX) return false;
    bubble->x = uint8_t(x);
    bubble->y = uint8_t(y);
    bubble->text = unescape_newlines(text);
    bubble->align_h = *horizontal;
    bubble->align_v = *vertical;
    bubble->start_frame = uint8_t(start);
    bubble->end_frame = uint8_t(end);
    return true;
}

// Bubbles until the first one that does not continue the current slot or open the next.
bool read_bubbles(AnimationManifestReader& reader, AnimationMeta* meta) {
    if(meta->slots > kAnimationMaxBubbleSlots) return false;
    int64_t current_slot = -1;
    uint32_t slot = 0;
    while(reader.read_u32("Slot", &slot)) {
        const bool chains = slot == current_slot;
        if(!chains && slot != current_slot + 1) break;
        if(!chains && slot == kAnimationMaxBubbleSlots) break;
        AnimationMetaBubble bubble{};
        bubble.slot = uint8_t(slot);
        if(!read_bubble(reader, &bubble)) break;
        current_slot = slot;
        meta->bubbles.push_back(std::move(bubble));
    }
    return uint32_t(current_slot + 1) == meta->slots;
}

// Values the view's byte and short fields cannot hold, or that would stall or break it.
const char* meta_fault(const AnimationMeta& m) {
    if(m.width == 0 || m.width > kAnimationMaxWidth || m.height == 0 || m.height > kAnimationMaxHeight) return "size";
    if(m.passive + m.active == 0 || m.passive + m.active > UINT8_MAX) return "frame count";
    if(m.active > 0 && (m.cycles == 0 || m.passive + m.active * m.cycles > UINT8_MAX)) return "active cycles";
    if(m.cycles > UINT8_MAX || m.rate > UINT8_MAX) return "frame rate";
    if(m.duration > UINT16_MAX || m.cooldown > UINT16_MAX) return "duration";
    return nullptr;
}

} // namespace

bool animation_manifest_read_ranges(AnimationManifestReader& reader, AnimationManifestEntry* entry) {
    static constexpr const char* kKeys[5] = {"Min butthurt", "Max butthurt", "Min level", "Max level", "Weight"};
    uint8_t* const fields[5] = {
        &entry->min_butthurt, &entry->max_butthurt, &entry->min_level, &entry->max_level, &entry->weight};
    for(size_t i = 0; i < 5; i++) {
        uint32_t value = 0;
        if(!reader.read_u32(kKeys[i], &value) || value > UINT8_MAX) return false;
        *fields[i] = uint8_t(value);
    }
    return true;
}

bool animation_manifest_read_entry(AnimationManifestReader& reader, AnimationManifestEntry* entry) {
    return reader.read_string("Name", &entry->name) && animation_manifest_read_ranges(reader, entry);
}

uint32_t AnimationMeta::frame_files() const {
    return order.empty() ? 0 : uint32_t(*std::max_element(order.begin(), order.end())) + 1;
}

AnimationMetaResult animation_meta_read(AnimationManifestReader& reader, AnimationMeta* meta, const char** fault) {
    AnimationMeta& m = *meta;
    if(!reader.read_u32("Width", &m.width) || !reader.read_u32("Height", &m.height) ||
       !reader.read_u32("Passive frames", &m.passive) || !reader.read_u32("Active frames", &m.active)) {
        return AnimationMetaResult::Malformed;
    }
    // A frame index is a byte, and every index must name one of the frames.
    const uint64_t order_size = uint64_t(m.passive) + m.active;
    std::vector<uint32_t> order;
    bool order_ok = order_size > 0 && order_size <= UINT8_MAX && reader.read_u32_list("Frames order", &order) &&
                    order.size() == order_size;
    for(uint32_t value : order) order_ok = order_ok && value < order_size;
    if(!order_ok) {
        if(fault) *fault = "frames order";
        return AnimationMetaResult::Refused;
    }
    m.order.assign(order.begin(), order.end());
    if(!reader.read_u32("Active cycles", &m.cycles) || !reader.read_u32("Frame rate", &m.rate) ||
       !reader.read_u32("Duration", &m.duration) || !reader.read_u32("Active cooldown", &m.cooldown) ||
       !reader.read_u32("Bubble slots", &m.slots)) {
        return AnimationMetaResult::Malformed;
    }
    if(const char* rule = meta_fault(m)) {
        if(fault) *fault = rule;
        return AnimationMetaResult::Refused;
    }
    return read_bubbles(reader, meta) ? AnimationMetaResult::Ok : AnimationMetaResult::BadBubbles;
}
