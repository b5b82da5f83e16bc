// Bubble animation view: passive loop, active part with cooldown and cycles, speech bubbles, freezing.
#include "bubble_animation_view.h"

#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/module_model.h"
#include "bubble_animation_view_i.h"
#include "targets/zarn_hal/zarn_hal_random.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

namespace {

// Ticks from an activation request to the start of the active part.
constexpr uint8_t kActiveShift = 2;

using Model = BubbleAnimationViewModel;

uint32_t frame_period(const BubbleAnimation* animation) {
    return 1000 / icon_get_frame_rate(&animation->icon_animation);
}

// Picks the head of a random bubble chain from the wanted part, or null if that part has none. It
// relies on the slot counts that bubble_animation_model_set stored for the current animation. With
// 2 passive slots and a random 7, index is 1, so the second passive slot is returned.
const FrameBubble* random_bubble(const Model& model, bool active) {
    const uint8_t count = active ? model.active_bubbles : model.passive_bubbles;
    if(count == 0) return nullptr;
    uint8_t lucky = uint8_t(zarn_hal_random_get());
    if(lucky == 0) lucky = 3;
    uint8_t index = lucky % count;
    for(uint8_t slot = 0; slot < model.current->frame_bubble_sequences_count; slot++) {
        const FrameBubble* first = model.current->frame_bubble_sequences[slot];
        if(bubble_animation_is_active_slot(model.current, first) != active) continue;
        // Counts matching slots only; slots of the other part were passed over above.
        if(index-- == 0) return first;
    }
    return nullptr;
}

} // namespace

struct BubbleAnimationView {
    View* view;
    ZarnTimer* timer;
    BubbleAnimationInteractCallback interact_callback;
    void* interact_context;
};

// The chain's first bubble decides for the whole chain. With 4 passive frames, a start frame of 3
// is passive and 4 is active.
bool bubble_animation_is_active_slot(const BubbleAnimation* animation, const FrameBubble* first) {
    return first->start_frame >= animation->passive_frames;
}

uint32_t bubble_animation_stored_frame_size(const BubbleAnimation* animation, uint32_t frame) {
    if(animation->frame_sizes) return animation->frame_sizes[frame];
    const Icon* icon = &animation->icon_animation;
    const uint8_t* data = icon_get_frame_data(icon, frame);
    if(data[0] == 0) return 1 + uint32_t(icon_get_height(icon)) * ((icon_get_width(icon) + 7u) / 8u);
    return 4 + (uint32_t(data[2]) | uint32_t(data[3]) << 8);
}

// The frame order holds the active part once, while the counter runs on through its repeats. With
// 4 passive and 3 active frames, counter 8 maps to 4 + 4 % 3 = 5. The test for no active frames
// also keeps the modulo from dividing by zero.
uint8_t bubble_animation_frame_position(const BubbleAnimation* animation, uint8_t counter) {
    if(counter < animation->passive_frames || animation->active_frames == 0) return counter;
    return uint8_t(animation->passive_frames + (counter - animation->passive_frames) % animation->active_frames);
}

// A request is dropped during the cooldown, while one is already pending, while the active part
// runs, when there are no active frames, or while frozen. The caller must hold the model lock.
void bubble_animation_request_activation(BubbleAnimationViewModel* model) {
    const BubbleAnimation* animation = model->current;
    if(!animation) return;
    // The unsigned difference stays correct when the tick counter wraps around.
    if(zarn_get_tick() - model->active_ended_at < uint32_t(animation->active_cooldown) * 1000) return;
    if(model->active_shift > 0 || model->current_frame >= animation->passive_frames) return;
    if(animation->active_frames > 0 && !model->freeze_frame) model->active_shift = kActiveShift;
}

// Advances the model by one timer period and returns whether to redraw. A pending activation is
// counted down first, and the passive loop goes on meanwhile: after a request the first tick still
// shows a passive frame and the second jumps to the active part.
bool bubble_animation_tick(BubbleAnimationViewModel* model) {
    if(model->active_shift > 0) {
        model->active_shift--;
        // Must come before the lines that use `current`, because freezing sets that to null.
        if(model->freeze_frame) return model->active_shift != 0;
        if(model->active_shift == 0) {
            model->current_frame = model->current->passive_frames;
            model->current_bubble = random_bubble(*model, true);
            return true;
        }
    }
    if(model->freeze_frame) return true;
    if(!model->current) return false;
    const BubbleAnimation* animation = model->current;
    if(model->current_frame < animation->passive_frames) {
        // Wraps within the passive part, so the same passive bubble comes up again each time the
        // loop passes its frame range.
        model->current_frame = uint8_t((model->current_frame + 1) % animation->passive_frames);
    } else {
        model->current_frame++;
        // A cycle ends when the counter has moved a multiple of active_frames past the passive
        // part. With 4 passive frames, 3 active ones and 2 cycles, the counter goes from 4 to 9;
        // reaching 7 completes the first cycle, and reaching 10 completes the second and returns
        // to frame 0.
        if((model->current_frame - animation->passive_frames) % animation->active_frames == 0) {
            model->active_cycle++;
        }
        if(model->active_cycle >= animation->active_cycles) {
            model->current_frame = 0;
            model->active_cycle = 0;
            model->current_bubble = random_bubble(*model, false);
            // The cooldown is measured from the end of the active part, not from the key press
            // that started it.
            model->active_ended_at = zarn_get_tick();
        }
        // Moves along the chain once the current bubble's last frame has passed; after the last
        // bubble the pointer is null and nothing more is shown.
        if(model->current_bubble && model->current_bubble->end_frame < model->current_frame) {
            model->current_bubble = model->current_bubble->next_bubble;
        }
    }
    return true;
}

void bubble_animation_model_set(BubbleAnimationViewModel* model, const BubbleAnimation* animation) {
    model->current = animation;
    // Dated back by a full cooldown, so the first request for a new animation is accepted at once.
    model->active_ended_at = zarn_get_tick() - uint32_t(animation->active_cooldown) * 1000;
    model->active_bubbles = 0;
    model->passive_bubbles = 0;
    for(uint8_t slot = 0; slot < animation->frame_bubble_sequences_count; slot++) {
        if(bubble_animation_is_active_slot(animation, animation->frame_bubble_sequences[slot])) {
            model->active_bubbles++;
        } else {
            model->passive_bubbles++;
        }
    }
    // Has to follow the counting loop and the assignment of `current`, since random_bubble reads
    // both.
    model->current_bubble = random_bubble(*model, false);
    model->current_frame = 0;
    model->active_cycle = 0;
    model->active_shift = 0;
}

namespace {

void draw_callback(Canvas* canvas, void* model_data) {
    const Model* model = static_cast<const Model*>(model_data);
    const int32_t screen_height = int32_t(canvas_height(canvas));
    canvas_set_color(canvas, ColorBlack);
    canvas_set_bitmap_mode(canvas, true);
    if(model->freeze_frame) {
        const FrozenFrame& frozen = *model->freeze_frame;
        canvas_draw_bitmap_bounded(canvas, 0, screen_height - frozen.height, frozen.width, frozen.height,
            frozen.data.data(), frozen.data.size());
        return;
    }
    const BubbleAnimation* animation = model->current;
    if(!animation) return;
    const Icon* icon = &animation->icon_animation;
    const uint8_t frame = animation->frame_order[bubble_animation_frame_position(animation, model->current_frame)];
    const int32_t y = screen_height - icon_get_height(icon);
    if(animation->frame_sizes) {
        canvas_draw_bitmap_bounded(canvas, 0, y, icon_get_width(icon), icon_get_height(icon), icon_get_frame_data(icon, frame), animation->frame_sizes[frame]);
    } else {
        canvas_draw_bitmap(canvas, 0, y, icon_get_width(icon), icon_get_height(icon), icon_get_frame_data(icon, frame));
    }
    const FrameBubble* bubble = model->current_bubble;
    if(bubble && bubble->start_frame <= model->current_frame && model->current_frame <= bubble->end_frame) {
        canvas_set_font(canvas, FontSecondary);
        elements_bubble_str(canvas, bubble->bubble.x, bubble->bubble.y, bubble->bubble.text, bubble->bubble.align_h,
            bubble->bubble.align_v);
    }
}

// Locked model work and timer changes are kept apart: the timer thread takes the model lock in its
// callback, so stopping or starting the timer while holding it could wait on each other.
void restart_timer(BubbleAnimationView* view, const BubbleAnimation* animation) {
    zarn_timer_stop(view->timer);
    if(animation && icon_get_frame_rate(&animation->icon_animation)) {
        zarn_check(zarn_timer_start(view->timer, frame_period(animation)) == ZarnStatusOk);
    }
}

// Returns null while frozen, so that restart_timer leaves the timer stopped. The lock is released
// on return, before the caller touches the timer.
const BubbleAnimation* playing(BubbleAnimationView* view) {
    ModelScope<Model> model(view->view, false);
    return model->freeze_frame ? nullptr : model->current;
}

void timer_callback(void* context) {
    BubbleAnimationView* view = static_cast<BubbleAnimationView*>(context);
    Model* model = static_cast<Model*>(view_get_model(view->view));
    const bool redraw = bubble_animation_tick(model);
    // Called on both outcomes, because it also hands back the model taken above.
    view_commit_model(view->view, redraw);
}

bool input_callback(InputEvent* event, void* context) {
    BubbleAnimationView* view = static_cast<BubbleAnimationView*>(context);
    // Any key press may start the active part. The event is not used up by this, so unless it is a
    // short Right it is passed on as unhandled.
    if(event->type == InputTypePress) {
        ModelScope<Model> model(view->view, false);
        bubble_animation_request_activation(&*model);
    }
    if(event->type == InputTypeShort && event->key == InputKeyRight) {
        if(view->interact_callback) view->interact_callback(view->interact_context);
        return true;
    }
    return false;
}

void enter_callback(void* context) {
    BubbleAnimationView* view = static_cast<BubbleAnimationView*>(context);
    {
        // The extra block ends the lock before restart_timer is called.
        ModelScope<Model> model(view->view, false);
        bubble_animation_request_activation(&*model);
    }
    restart_timer(view, playing(view));
}

void exit_callback(void* context) {
    // The model is left as it is, so the animation goes on from the same frame when the view is
    // entered again.
    zarn_timer_stop(static_cast<BubbleAnimationView*>(context)->timer);
}

} // namespace

// The timer is created but not started; that happens on entering the view or when an animation is
// set.
BubbleAnimationView* bubble_animation_view_alloc(void) {
    BubbleAnimationView* view = new BubbleAnimationView{};
    view->view = view_alloc();
    view->timer = zarn_timer_alloc(timer_callback, ZarnTimerTypePeriodic, view);
    module_model_create<Model>(view->view);
    view_set_context(view->view, view);
    view_set_draw_callback(view->view, draw_callback);
    view_set_input_callback(view->view, input_callback);
    view_set_enter_callback(view->view, enter_callback);
    view_set_exit_callback(view->view, exit_callback);
    return view;
}

void bubble_animation_view_free(BubbleAnimationView* view) {
    zarn_check(view);
    // The timer goes first, since its callback uses the view and the model freed below.
    zarn_timer_free(view->timer);
    {
        ModelScope<Model> model(view->view, false);
        // The model holds a plain pointer to the frozen picture, so it must be deleted before the
        // model is. The current animation is not freed, as the view merely borrows it.
        delete model->freeze_frame;
        model->freeze_frame = nullptr;
    }
    module_model_destroy<Model>(view->view);
    view_free(view->view);
    delete view;
}

void bubble_animation_view_set_interact_callback(
    BubbleAnimationView* view, BubbleAnimationInteractCallback callback, void* context) {
    zarn_check(view);
    view->interact_callback = callback;
    view->interact_context = context;
}

// The animation is borrowed and must stay alive until another is set, the view is frozen or the
// view is freed. If the view is frozen, the still picture stays on screen and the new animation
// shows after unfreezing.
void bubble_animation_view_set_animation(BubbleAnimationView* view, const BubbleAnimation* animation) {
    zarn_check(view && animation);
    zarn_timer_stop(view->timer);
    {
        ModelScope<Model> model(view->view, true);
        bubble_animation_model_set(&*model, animation);
    }
    restart_timer(view, animation);
}

void bubble_animation_freeze(BubbleAnimationView* view) {
    zarn_check(view);
    zarn_timer_stop(view->timer);
    ModelScope<Model> model(view->view, true);
    zarn_check(model->current && !model->freeze_frame);
    const BubbleAnimation* animation = model->current;
    const Icon* icon = &animation->icon_animation;
    const uint8_t* first = icon_get_frame_data(icon, 0);
    // The copy takes the frame's real stored length: compressed and card frames are shorter than
    // a raw bitmap.
    const uint32_t size = bubble_animation_stored_frame_size(animation, 0);
    model->freeze_frame = new FrozenFrame{icon_get_width(icon), icon_get_height(icon), std::vector<uint8_t>(first, first + size)};
    model->current = nullptr;
}

// To have something to play, set an animation between freezing and this call, because freezing
// cleared the old one. Otherwise the view draws nothing and the timer stays stopped.
void bubble_animation_unfreeze(BubbleAnimationView* view) {
    zarn_check(view);
    const BubbleAnimation* animation;
    {
        ModelScope<Model> model(view->view, true);
        zarn_check(model->freeze_frame);
        delete model->freeze_frame;
        model->freeze_frame = nullptr;
        animation = model->current;
        // Comes after the frozen picture is cleared, as requests are refused while one exists.
        bubble_animation_request_activation(&*model);
    }
    restart_timer(view, animation);
}

// The view remains owned here and is freed by bubble_animation_view_free.
View* bubble_animation_get_view(BubbleAnimationView* view) {
    zarn_check(view);
    return view->view;
}
