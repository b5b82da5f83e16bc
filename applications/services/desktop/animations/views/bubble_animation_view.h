// Bubble animation view: a looping passive part, an occasional active part and speech bubbles.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/icon_layout.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t x;
    uint8_t y;
    const char* text;
    Align align_h;
    Align align_v;
} Bubble;

typedef struct FrameBubble {
    Bubble bubble;
    // Inclusive range of frame counter values during which the bubble is shown.
    uint8_t start_frame;
    uint8_t end_frame;
    const struct FrameBubble* next_bubble;
} FrameBubble;

typedef struct {
    const FrameBubble* const* frame_bubble_sequences;
    uint8_t frame_bubble_sequences_count;
    Icon icon_animation;
    const uint8_t* frame_order;
    uint8_t passive_frames;
    uint8_t active_frames;
    uint8_t active_cycles;
    uint16_t duration;
    uint16_t active_cooldown;
    // Stored length of each frame for frames read from the card (drawn bounded by it); null for
    // the compiled-in ones.
    const uint32_t* frame_sizes;
} BubbleAnimation;

typedef struct BubbleAnimationView BubbleAnimationView;

typedef void (*BubbleAnimationInteractCallback)(void* context);

BubbleAnimationView* bubble_animation_view_alloc(void);
void bubble_animation_view_free(BubbleAnimationView* view);

// A short Right press calls `callback`; the press is consumed.
void bubble_animation_view_set_interact_callback(
    BubbleAnimationView* view, BubbleAnimationInteractCallback callback, void* context);

// Starts playing `animation` from its passive part; it must outlive its use by the view.
void bubble_animation_view_set_animation(BubbleAnimationView* view, const BubbleAnimation* animation);

// Keeps a copy of the animation's first frame on screen and lets go of the animation.
void bubble_animation_freeze(BubbleAnimationView* view);
// Plays the animation set after bubble_animation_freeze again; the frozen copy is freed.
void bubble_animation_unfreeze(BubbleAnimationView* view);

View* bubble_animation_get_view(BubbleAnimationView* view);

#ifdef __cplusplus
}
#endif
