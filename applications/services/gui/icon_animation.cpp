// Icon animations: a periodic timer steps the frame and tells the owner to redraw.
#include "icon_animation_i.h"

#include <atomic>

#include "icon_layout.h"
#include "zarn/core/check.h"
#include "zarn/core/timer.h"

// The frame and the running flag are written by the owner's thread and by the timer thread.
struct IconAnimation {
    const Icon* icon;
    // Index into the icon's frames, kept below frame_count by the modulo in the timer callback.
    std::atomic<uint8_t> frame;
    std::atomic<bool> animating;
    ZarnTimer* timer;
    // Null until the owner sets it; frames then still advance, but nobody is told.
    IconAnimationCallback callback;
    void* callback_context;
};

namespace {

void icon_animation_timer_callback(void* context) {
    auto* instance = static_cast<IconAnimation*>(context);
    // Drops a tick that comes in after stop has lowered the flag.
    if(!instance->animating) return;
    // Wraps to the start after the last frame: with 4 frames, 3 becomes (3 + 1) % 4 = 0. The icon
    // needs a frame_count above zero, or the modulo divides by zero.
    instance->frame = uint8_t((instance->frame + 1) % instance->icon->frame_count);
    if(instance->callback) instance->callback(instance, instance->callback_context);
}

} // namespace

IconAnimation* icon_animation_alloc(const Icon* icon) {
    zarn_check(icon);
    auto* instance = new IconAnimation{};
    instance->icon = icon;
    instance->timer = zarn_timer_alloc(icon_animation_timer_callback, ZarnTimerTypePeriodic, instance);
    return instance;
}

void icon_animation_free(IconAnimation* instance) {
    zarn_check(instance);
    // Stop returns at once when nothing runs, so an animation that was never started can be freed
    // too.
    icon_animation_stop(instance);
    zarn_timer_free(instance->timer);
    delete instance;
}

void icon_animation_set_update_callback(IconAnimation* instance, IconAnimationCallback callback, void* context) {
    zarn_check(instance);
    instance->callback = callback;
    instance->callback_context = context;
}

uint8_t icon_animation_get_width(const IconAnimation* instance) {
    zarn_check(instance);
    return uint8_t(instance->icon->width);
}

uint8_t icon_animation_get_height(const IconAnimation* instance) {
    zarn_check(instance);
    return uint8_t(instance->icon->height);
}

void icon_animation_start(IconAnimation* instance) {
    zarn_check(instance);
    if(instance->animating) return;
    // Raised before the timer starts, because the timer callback ignores ticks while the flag is
    // down.
    instance->animating = true;
    // Guards the integer division below; a rate of 3 gives a period of 333.
    zarn_check(instance->icon->frame_rate);
    zarn_check(zarn_timer_start(instance->timer, 1000 / instance->icon->frame_rate) == ZarnStatusOk);
}

void icon_animation_stop(IconAnimation* instance) {
    zarn_check(instance);
    if(!instance->animating) return;
    instance->animating = false;
    zarn_check(zarn_timer_stop(instance->timer) == ZarnStatusOk);
    // Reset after the timer has been stopped, so that the next start begins at the first frame.
    instance->frame = 0;
}

bool icon_animation_is_last_frame(const IconAnimation* instance) {
    zarn_check(instance);
    // Both operands are promoted to int, so the difference cannot wrap; a single-frame icon is on
    // its last frame at once.
    return instance->icon->frame_count - instance->frame <= 1;
}

const uint8_t* icon_animation_get_data(const IconAnimation* instance) {
    zarn_check(instance);
    return icon_get_frame_data(instance->icon, instance->frame);
}
