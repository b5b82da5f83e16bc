// Bubble animation view internals: its model and the steps of its frame machine, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "bubble_animation_view.h"

// A copy of one stored frame kept on screen while an application runs.
struct FrozenFrame {
    uint16_t width;
    uint16_t height;
    std::vector<uint8_t> data;
};

struct BubbleAnimationViewModel {
    const BubbleAnimation* current;
    const FrameBubble* current_bubble;
    // Frame counter: below passive_frames in the passive part, from there on in the active part.
    uint8_t current_frame;
    uint8_t active_cycle;
    uint8_t active_bubbles;
    uint8_t passive_bubbles;
    // Ticks until the active part starts; 0 when none is requested.
    uint8_t active_shift;
    uint32_t active_ended_at;
    FrozenFrame* freeze_frame;
};

bool bubble_animation_is_active_slot(const BubbleAnimation* animation, const FrameBubble* first);
// Bytes of a stored frame: its card file's length, or the compiled block's own length.
uint32_t bubble_animation_stored_frame_size(const BubbleAnimation* animation, uint32_t frame);
// Index into frame_order for a frame counter value (the active part repeats its range).
uint8_t bubble_animation_frame_position(const BubbleAnimation* animation, uint8_t counter);

void bubble_animation_model_set(BubbleAnimationViewModel* model, const BubbleAnimation* animation);
void bubble_animation_request_activation(BubbleAnimationViewModel* model);
// One timer tick; true when the picture changed and needs a redraw.
bool bubble_animation_tick(BubbleAnimationViewModel* model);
