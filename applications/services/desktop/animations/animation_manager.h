// Animation manager: chooses and plays the pet's animation at the bottom of the desktop screens.
#pragma once

#include <stdbool.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimationManager AnimationManager;

// The manager calls these from the timer and publish/subscribe threads; the desktop turns each into
// a custom event and calls the matching *_process function on its own thread.
typedef void (*AnimationManagerSetNewIdleAnimationCallback)(void* context);
typedef void (*AnimationManagerCheckBlockingCallback)(void* context);
typedef void (*AnimationManagerInteractCallback)(void* context);

AnimationManager* animation_manager_alloc(void);
void animation_manager_free(AnimationManager* animation_manager);

// The view of the manager's view stack: place it in the desktop's own view stacks.
View* animation_manager_get_animation_view(AnimationManager* animation_manager);

void animation_manager_set_context(AnimationManager* animation_manager, void* context);
void animation_manager_set_new_idle_callback(
    AnimationManager* animation_manager, AnimationManagerSetNewIdleAnimationCallback callback);
void animation_manager_set_check_callback(
    AnimationManager* animation_manager, AnimationManagerCheckBlockingCallback callback);
void animation_manager_set_interact_callback(
    AnimationManager* animation_manager, AnimationManagerInteractCallback callback);

// The idle timer ran out: choose a new idle animation (only while an idle animation plays).
void animation_manager_new_idle_process(AnimationManager* animation_manager);
// The card or the pet changed: show a blocking animation if one applies, else make sure the idle
// animation still fits the pet.
void animation_manager_check_blocking_process(AnimationManager* animation_manager);
// A short Right press on the animation (blocking dismissal, level-up). False: not used, the desktop
// handles the key itself.
bool animation_manager_interact_process(AnimationManager* animation_manager);

// Dummy mode always plays the TV animation; changing it chooses a new idle animation at once.
void animation_manager_set_dummy_mode_state(AnimationManager* animation_manager, bool enabled);

// Around applications: unload frees the animation and keeps one frozen picture; load brings the same
// animation back where it left off.
bool animation_manager_is_animation_loaded(AnimationManager* animation_manager);
void animation_manager_unload_and_stall_animation(AnimationManager* animation_manager);
void animation_manager_load_and_continue_animation(AnimationManager* animation_manager);

#ifdef __cplusplus
}
#endif
