// Animation manager: idle choice by the pet's state, blocking animations, level-up, stall/resume.
#include "animation_manager.h"

#include <string_view>
#include <vector>

#include "animation_manager_i.h"
#include "animation_storage.h"
#include "animation_storage_i.h"
#include "applications/services/gui/view_stack.h"
#include "applications/services/power/power.h"
#include "applications/services/storage/storage.h"
#include "applications/services/tamby/tamby.h"
#include "assets/assets_tamby.h"
#include "targets/zarn_hal/zarn_hal_random.h"
#include "views/bubble_animation_view.h"
#include "views/one_shot_animation_view.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/timer.h"
#include "zarn/core/zarn_string.h"

// Decides which animation the desktop shows and when it changes. Timer, storage and pet events are
// only forwarded to callbacks set by the owner; the choice is made when the process functions are
// called. check_blocking comes first and may put up a notice that waits for the user; otherwise
// select_idle draws a weighted random animation that fits the pet, and a one-shot timer limits its
// time. Both end in replace_current_animation, which keeps one animation owned at a time. A stall
// remembers the animation by name and frees it, and the matching resume restores it or picks
// another.
#define TAG "AnimationManager"

// The names must match those known to animation_storage. TV and the notices are fetched with
// find_builtin, which checks that they exist and are not external; the battery and missing-card
// names only serve animation_manager_idle_candidate_fits as special cases.
#define TV_ANIMATION_NAME "L1_Tv_128x47"
#define BAD_BATTERY_ANIMATION_NAME "L1_BadBattery_128x47"
#define NO_SD_ANIMATION_NAME "L1_NoSd_128x49"
#define NO_DB_ANIMATION_NAME "L0_NoDb_128x51"
#define BAD_SD_ANIMATION_NAME "L0_SdBad_128x51"
#define SD_OK_ANIMATION_NAME "L0_SdOk_128x51"
#define URL_ANIMATION_NAME "L0_Url_128x51"
#define NEW_MAIL_ANIMATION_NAME "L0_NewMail_128x51"
#define RESOURCE_DATABASE_FILE "/ext/Manifest"

// Idle lets the timer and events change the animation; Blocked waits for the user. Each Freezed
// state records which of the two to return to, and current_animation is null between the unload
// and the load.
typedef enum {
    AnimationManagerStateIdle = 0,
    AnimationManagerStateBlocked = 1,
    AnimationManagerStateFreezedIdle = 2,
    AnimationManagerStateFreezedBlocked = 3,
} AnimationManagerState;

struct AnimationManager {
    AnimationManagerState state;
    Storage* storage;
    Tamby* tamby;
    ZarnPubSubSubscription* pubsub_subscription_storage;
    ZarnPubSubSubscription* pubsub_subscription_tamby;
    BubbleAnimationView* animation_view;
    OneShotView* one_shot_view;
    ViewStack* view_stack;
    ZarnTimer* idle_animation_timer;
    StorageAnimation* current_animation;
    AnimationManagerInteractCallback interact_callback;
    AnimationManagerSetNewIdleAnimationCallback new_idle_callback;
    AnimationManagerCheckBlockingCallback check_blocking_callback;
    void* context;
    // Empty unless stalled; the unload and load functions check this to catch unpaired calls.
    ZarnString* freezed_animation_name;
    int32_t freezed_animation_time_left;
    bool dummy_mode : 1;
    // True while the URL notice is still due: set with the missing-database notice, cleared once
    // the URL is chosen.
    bool blocking_shown_url : 1;
    bool blocking_shown_sd_bad : 1;
    bool blocking_shown_no_db : 1;
    bool blocking_shown_sd_ok : 1;
    // Set when the new-mail notice goes up, so the next interaction starts the level-up;
    // levelup_active then marks the one-shot view as shown.
    bool levelup_pending : 1;
    bool levelup_active : 1;
};

// Both ranges include their ends: with min_butthurt 0 and max_butthurt 5, a value of 5 fits and 6
// does not. Weight is not looked at here, so select_idle tests it separately.
bool animation_manager_idle_candidate_fits(
    const StorageAnimationManifestInfo* info, const TambyStats* stats, const AnimationIdleConditions* conditions) {
    if(stats->butthurt < info->min_butthurt || stats->butthurt > info->max_butthurt) return false;
    if(stats->level < info->min_level || stats->level > info->max_level) return false;
    const std::string_view name = info->name;
    if(name == BAD_BATTERY_ANIMATION_NAME) return !conditions->battery_healthy;
    if(name == NO_SD_ANIMATION_NAME) return conditions->sd_not_ready;
    return true;
}

// Each index wins in proportion to its weight. Weights {3, 5, 2} sum to 10; a random value of 17
// gives 17 % 10 = 7, the running sums are 3 and then 8, and 7 < 8 picks index 1. A zero weight
// adds nothing to the sum and so is never picked.
size_t animation_manager_weighted_pick(const uint32_t* weights, size_t count, uint32_t random_value) {
    uint32_t whole_weight = 0;
    for(size_t i = 0; i < count; i++) whole_weight += weights[i];
    zarn_check(whole_weight > 0);
    const uint32_t lucky_number = random_value % whole_weight;
    uint32_t running = 0;
    for(size_t i = 0; i < count; i++) {
        running += weights[i];
        if(lucky_number < running) return i;
    }
    return count - 1;
}

namespace {

AnimationIdleConditions current_conditions(AnimationManager* manager) {
    Power* power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
    const bool healthy = power_is_battery_healthy(power);
    zarn_record_close(RECORD_POWER);
    return {healthy, storage_sd_status(manager->storage) == FSE_NOT_READY};
}

bool is_valid_idle_animation(AnimationManager* manager, const StorageAnimationManifestInfo* info, const TambyStats* stats) {
    const AnimationIdleConditions conditions = current_conditions(manager);
    return animation_manager_idle_candidate_fits(info, stats, &conditions);
}

// The view switches first; the previous animation is freed once nothing draws it any more.
void replace_current_animation(AnimationManager* manager, StorageAnimation* animation) {
    // Ownership of `animation` passes to the manager. A missing bubble animation fails the check
    // below, which is why select_idle tests for it first.
    const BubbleAnimation* bubble_animation = animation_storage_get_bubble_animation(animation);
    zarn_check(bubble_animation);
    StorageAnimation* previous = manager->current_animation;
    bubble_animation_view_set_animation(manager->animation_view, bubble_animation);
    manager->current_animation = animation;
    if(previous) animation_storage_free_storage_animation(&previous);
}

StorageAnimation* find_builtin(const char* name) {
    StorageAnimation* animation = animation_storage_find_animation(name);
    zarn_check(animation && !animation->external);
    return animation;
}

// Restarts the one-shot timer. Zero leaves it stopped, and the animation then stays until an event
// or a mode change replaces it.
void start_idle_timer(AnimationManager* manager, uint32_t ms) {
    zarn_timer_stop(manager->idle_animation_timer);
    if(ms > 0) zarn_check(zarn_timer_start(manager->idle_animation_timer, ms) == ZarnStatusOk);
}

// Builds the full list, strikes out what does not fit, and draws one of the rest by weight. With
// nothing left, or if the drawn one cannot be loaded, the built-in TV animation is returned, so
// the result is never null.
StorageAnimation* select_idle(AnimationManager* manager) {
    StorageAnimationList* list = storage_animation_list_alloc();
    animation_storage_fill_animation_list(list);
    const TambyStats stats = tamby_stats(manager->tamby);
    const AnimationIdleConditions conditions = current_conditions(manager);
    // Runs backwards, so erasing index i does not shift the entries still to be visited.
    for(size_t i = storage_animation_list_size(list); i-- > 0;) {
        const StorageAnimationManifestInfo* info = animation_storage_get_meta(storage_animation_list_get(list, i));
        // Zero weights go too: the picker's sum is then above zero whenever the list is not empty,
        // as its check demands.
        if(!animation_manager_idle_candidate_fits(info, &stats, &conditions) || info->weight == 0) {
            storage_animation_list_erase(list, i);
        }
    }
    StorageAnimation* selected = nullptr;
    if(storage_animation_list_size(list) > 0) {
        std::vector<uint32_t> weights;
        for(size_t i = 0; i < storage_animation_list_size(list); i++) {
            weights.push_back(animation_storage_get_meta(storage_animation_list_get(list, i))->weight);
        }
        // Taken out of the list, since the list is freed next while the selected animation is
        // still needed.
        selected = storage_animation_list_take(
            list, animation_manager_weighted_pick(weights.data(), weights.size(), zarn_hal_random_get()));
    }
    storage_animation_list_free(list);
    if(selected && !animation_storage_get_bubble_animation(selected)) {
        ZARN_LOG_E(TAG, "Can't upload animation described in manifest: '%s'", animation_storage_get_meta(selected)->name);
        animation_storage_free_storage_animation(&selected);
    }
    return selected ? selected : find_builtin(TV_ANIMATION_NAME);
}

void start_new_idle(AnimationManager* manager) {
    StorageAnimation* selected = manager->dummy_mode ? find_builtin(TV_ANIMATION_NAME) : select_idle(manager);
    ZARN_LOG_I(TAG, "Select '%s' animation", animation_storage_get_meta(selected)->name);
    replace_current_animation(manager, selected);
    manager->state = AnimationManagerStateIdle;
    // The duration is in seconds: 30 gives a timer of 30000. A duration of 0 leaves the timer off.
    start_idle_timer(manager, uint32_t(animation_storage_get_bubble_animation(selected)->duration) * 1000);
}

// Puts up the first notice that is due and returns true, or leaves the animation alone and returns
// false. The flags keep a card notice from repeating: after a mount, successive calls show SD-ok,
// then the missing database if the manifest file is absent, then the URL, then nothing. Card
// notices go before the level-up, which is looked at only when none was chosen.
bool check_blocking(AnimationManager* manager) {
    const char* chosen = nullptr;
    const FS_Error sd_status = storage_sd_status(manager->storage);
    if(sd_status == FSE_INTERNAL) {
        if(!manager->blocking_shown_sd_bad) {
            chosen = BAD_SD_ANIMATION_NAME;
            manager->blocking_shown_sd_bad = true;
        }
    } else if(sd_status == FSE_NOT_READY) {
        // A missing card re-arms the notices, so the next card is reported afresh.
        manager->blocking_shown_sd_bad = false;
        manager->blocking_shown_no_db = false;
        manager->blocking_shown_sd_ok = false;
    } else if(sd_status == FSE_OK) {
        if(!manager->blocking_shown_sd_ok) {
            chosen = SD_OK_ANIMATION_NAME;
            manager->blocking_shown_sd_ok = true;
        } else if(!manager->blocking_shown_no_db) {
            // While the file exists, blocking_shown_no_db stays false, so a later call still
            // notices if it has gone.
            if(!storage_file_exists(manager->storage, RESOURCE_DATABASE_FILE)) {
                chosen = NO_DB_ANIMATION_NAME;
                manager->blocking_shown_no_db = true;
                manager->blocking_shown_url = true;
            }
        } else if(manager->blocking_shown_url) {
            chosen = URL_ANIMATION_NAME;
            manager->blocking_shown_url = false;
        }
    }
    if(!chosen && tamby_stats(manager->tamby).level_up_is_pending) {
        chosen = NEW_MAIL_ANIMATION_NAME;
        manager->levelup_pending = true;
    }
    if(!chosen) return false;
    zarn_timer_stop(manager->idle_animation_timer);
    ZARN_LOG_I(TAG, "Select '%s' animation", chosen);
    replace_current_animation(manager, find_builtin(chosen));
    manager->state = AnimationManagerStateBlocked;
    return true;
}

void idle_timer_callback(void* context) {
    AnimationManager* manager = static_cast<AnimationManager*>(context);
    if(manager->new_idle_callback) manager->new_idle_callback(manager->context);
}

void view_interact_callback(void* context) {
    AnimationManager* manager = static_cast<AnimationManager*>(context);
    if(manager->interact_callback) manager->interact_callback(manager->context);
}

void storage_event_callback(const void* message, void* context) {
    AnimationManager* manager = static_cast<AnimationManager*>(context);
    const StorageEventType type = static_cast<const StorageEvent*>(message)->type;
    if(type != StorageEventTypeCardMount && type != StorageEventTypeCardUnmount && type != StorageEventTypeCardMountError) {
        return;
    }
    if(manager->check_blocking_callback) manager->check_blocking_callback(manager->context);
}

void tamby_event_callback(const void* message, void* context) {
    AnimationManager* manager = static_cast<AnimationManager*>(context);
    if(*static_cast<const TambyPubsubEvent*>(message) != TambyPubsubEventUpdate) return;
    if(manager->check_blocking_callback) manager->check_blocking_callback(manager->context);
}

// Swaps the bubble view for the one-shot view. The state stays Blocked meanwhile, so timer signals
// and check requests change nothing before finish_levelup.
void start_levelup(AnimationManager* manager) {
    manager->levelup_pending = false;
    // The pet may have changed since the check latched the flag (another card's state, test deeds):
    // only a level-up that is still pending is played and acknowledged.
    const TambyStats stats = tamby_stats(manager->tamby);
    if(!stats.level_up_is_pending || (stats.level != 1 && stats.level != 2)) {
        ZARN_LOG_W(TAG, "Level-up no longer pending");
        start_new_idle(manager);
        return;
    }
    manager->levelup_active = true;
    manager->one_shot_view = one_shot_view_alloc();
    one_shot_view_set_interact_callback(manager->one_shot_view, view_interact_callback, manager);
    view_stack_remove_view(manager->view_stack, bubble_animation_get_view(manager->animation_view));
    view_stack_add_view(manager->view_stack, one_shot_view_get_view(manager->one_shot_view));
    // There are animations for levels 1 and 2 only, hence the test above. The choice uses the
    // level from before the upgrade, so level 1 plays A_Levelup1_128x64 and is logged as going to
    // 2.
    one_shot_view_start_animation(manager->one_shot_view, stats.level == 1 ? &A_Levelup1_128x64 : &A_Levelup2_128x64);
    ZARN_LOG_I(TAG, "Level up to %u", unsigned(stats.level + 1));
    tamby_upgrade_level(manager->tamby);
}

bool is_stalled(const AnimationManager* manager) {
    return manager->state == AnimationManagerStateFreezedIdle || manager->state == AnimationManagerStateFreezedBlocked;
}

// In dummy mode only the TV animation may come back; otherwise the pet, battery or card may have
// changed during the stall, so the fit is tested again.
bool restorable(AnimationManager* manager, StorageAnimation* animation) {
    const StorageAnimationManifestInfo* info = animation_storage_get_meta(animation);
    if(manager->dummy_mode) return std::string_view(info->name) == TV_ANIMATION_NAME;
    const TambyStats stats = tamby_stats(manager->tamby);
    return is_valid_idle_animation(manager, info, &stats);
}

void finish_levelup(AnimationManager* manager) {
    manager->levelup_active = false;
    // The new idle animation is set while the bubble view is still out of the stack, so the old
    // notice does not flash up when the view returns.
    start_new_idle(manager);
    view_stack_add_view(manager->view_stack, bubble_animation_get_view(manager->animation_view));
    view_stack_remove_view(manager->view_stack, one_shot_view_get_view(manager->one_shot_view));
    one_shot_view_free(manager->one_shot_view);
    manager->one_shot_view = nullptr;
}

} // namespace

AnimationManager* animation_manager_alloc(void) {
    AnimationManager* manager = new AnimationManager{};
    manager->state = AnimationManagerStateIdle;
    manager->storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    manager->tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    manager->freezed_animation_name = zarn_string_alloc();
    manager->idle_animation_timer = zarn_timer_alloc(idle_timer_callback, ZarnTimerTypeOnce, manager);
    manager->view_stack = view_stack_alloc();
    manager->animation_view = bubble_animation_view_alloc();
    bubble_animation_view_set_interact_callback(manager->animation_view, view_interact_callback, manager);
    view_stack_add_view(manager->view_stack, bubble_animation_get_view(manager->animation_view));
    manager->pubsub_subscription_storage =
        zarn_pubsub_subscribe(storage_get_pubsub(manager->storage), storage_event_callback, manager);
    manager->pubsub_subscription_tamby =
        zarn_pubsub_subscribe(tamby_get_pubsub(manager->tamby), tamby_event_callback, manager);
    // A card present at power-on is not news.
    manager->blocking_shown_sd_ok = true;
    if(!check_blocking(manager)) start_new_idle(manager);
    return manager;
}

void animation_manager_free(AnimationManager* manager) {
    zarn_check(manager);
    // Event sources are cut off first, so that they do not call into the manager while its parts
    // are being freed.
    zarn_pubsub_unsubscribe(storage_get_pubsub(manager->storage), manager->pubsub_subscription_storage);
    zarn_pubsub_unsubscribe(tamby_get_pubsub(manager->tamby), manager->pubsub_subscription_tamby);
    zarn_timer_free(manager->idle_animation_timer);
    // During a level-up the one-shot view has taken the bubble view's place in the stack, so just
    // one of them is there to remove.
    if(manager->one_shot_view) {
        view_stack_remove_view(manager->view_stack, one_shot_view_get_view(manager->one_shot_view));
        one_shot_view_free(manager->one_shot_view);
    } else {
        view_stack_remove_view(manager->view_stack, bubble_animation_get_view(manager->animation_view));
    }
    bubble_animation_view_free(manager->animation_view);
    view_stack_free(manager->view_stack);
    if(manager->current_animation) animation_storage_free_storage_animation(&manager->current_animation);
    zarn_string_free(manager->freezed_animation_name);
    zarn_record_close(RECORD_TAMBY);
    zarn_record_close(RECORD_STORAGE);
    delete manager;
}

View* animation_manager_get_animation_view(AnimationManager* manager) {
    zarn_check(manager);
    return view_stack_get_view(manager->view_stack);
}

void animation_manager_set_context(AnimationManager* manager, void* context) {
    zarn_check(manager);
    manager->context = context;
}

void animation_manager_set_new_idle_callback(
    AnimationManager* manager, AnimationManagerSetNewIdleAnimationCallback callback) {
    zarn_check(manager);
    manager->new_idle_callback = callback;
}

void animation_manager_set_check_callback(AnimationManager* manager, AnimationManagerCheckBlockingCallback callback) {
    zarn_check(manager);
    manager->check_blocking_callback = callback;
}

void animation_manager_set_interact_callback(AnimationManager* manager, AnimationManagerInteractCallback callback) {
    zarn_check(manager);
    manager->interact_callback = callback;
}

void animation_manager_new_idle_process(AnimationManager* manager) {
    zarn_check(manager);
    // A timer signal may be handled late, after a notice has gone up or a stall has begun; it must
    // not replace either.
    if(manager->state == AnimationManagerStateIdle) start_new_idle(manager);
}

void animation_manager_check_blocking_process(AnimationManager* manager) {
    zarn_check(manager);
    // In Blocked the next check runs on interaction, and after an idle stall it runs on resume, so
    // the request can be skipped here.
    if(manager->state != AnimationManagerStateIdle) return;
    if(check_blocking(manager)) return;
    const TambyStats stats = tamby_stats(manager->tamby);
    if(!is_valid_idle_animation(manager, animation_storage_get_meta(manager->current_animation), &stats)) {
        start_new_idle(manager);
    }
}

// True means the interaction was used up here; false leaves it to the caller. The level-up flags
// are tested before the state, because the state is Blocked during both level-up stages and that
// branch would bypass them.
bool animation_manager_interact_process(AnimationManager* manager) {
    zarn_check(manager);
    if(manager->levelup_pending) {
        start_levelup(manager);
        return true;
    }
    if(manager->levelup_active) {
        finish_levelup(manager);
        return true;
    }
    if(manager->state == AnimationManagerStateBlocked) {
        if(!check_blocking(manager)) start_new_idle(manager);
        return true;
    }
    return false;
}

void animation_manager_set_dummy_mode_state(AnimationManager* manager, bool enabled) {
    zarn_check(manager);
    // The desktop applies its settings whenever they are loaded; only a real change picks anew, so
    // a blocking animation is not lost to a settings reload.
    if(manager->dummy_mode == enabled) return;
    manager->dummy_mode = enabled;
    // While stalled (the settings application itself is running) the choice waits for the resume.
    if(is_stalled(manager)) return;
    start_new_idle(manager);
}

bool animation_manager_is_animation_loaded(AnimationManager* manager) {
    zarn_check(manager);
    return manager->current_animation != nullptr;
}

void animation_manager_unload_and_stall_animation(AnimationManager* manager) {
    zarn_check(manager);
    zarn_check(manager->current_animation && zarn_string_empty(manager->freezed_animation_name));
    if(manager->state == AnimationManagerStateIdle) {
        manager->state = AnimationManagerStateFreezedIdle;
        int32_t left = 0;
        if(zarn_timer_is_running(manager->idle_animation_timer)) {
            // An expiry at 9000 with the tick at 5000 leaves 4000; an expiry just passed, 5000
            // against 5200, gives -200 and is stored as 0.
            left = int32_t(zarn_timer_get_expire_time(manager->idle_animation_timer) - zarn_get_tick());
        }
        manager->freezed_animation_time_left = left > 0 ? left : 0;
        zarn_timer_stop(manager->idle_animation_timer);
    } else if(manager->state == AnimationManagerStateBlocked) {
        manager->state = AnimationManagerStateFreezedBlocked;
    } else {
        zarn_crash("animation already stalled");
    }
    const char* name = animation_storage_get_meta(manager->current_animation)->name;
    ZARN_LOG_I(TAG, "Unload animation '%s'", name);
    zarn_string_set_str(manager->freezed_animation_name, name);
    // The view is frozen before the free, as it has been drawing from this animation.
    bubble_animation_freeze(manager->animation_view);
    animation_storage_free_storage_animation(&manager->current_animation);
}

void animation_manager_load_and_continue_animation(AnimationManager* manager) {
    zarn_check(manager);
    zarn_check(!manager->current_animation && !zarn_string_empty(manager->freezed_animation_name));
    // Points into freezed_animation_name, so the string is reset only at the very end.
    const char* name = zarn_string_get_cstr(manager->freezed_animation_name);
    if(manager->state == AnimationManagerStateFreezedBlocked) {
        // A notice comes back without a new check and without a timer. The level-up flags were
        // left as they were, so the next interaction continues where things stood.
        StorageAnimation* animation = animation_storage_find_animation(name);
        zarn_check(animation);
        replace_current_animation(manager, animation);
        manager->state = AnimationManagerStateBlocked;
    } else if(manager->state == AnimationManagerStateFreezedIdle) {
        if(!check_blocking(manager)) {
            StorageAnimation* animation = animation_storage_find_animation(name);
            if(!animation) {
                ZARN_LOG_E(TAG, "Failed to restore '%s'", name);
            } else {
                if(restorable(manager, animation)) {
                    replace_current_animation(manager, animation);
                    manager->state = AnimationManagerStateIdle;
                    const uint32_t left = uint32_t(manager->freezed_animation_time_left);
                    start_idle_timer(manager, left > 0 ? left : uint32_t(animation_storage_get_bubble_animation(animation)->duration) * 1000);
                } else {
                    // Found but not adopted by the manager, so it has to be freed here; the null
                    // current_animation then leads to a new choice below.
                    animation_storage_free_storage_animation(&animation);
                }
            }
        }
    } else {
        zarn_crash("animation not stalled");
    }
    if(!manager->current_animation) start_new_idle(manager);
    ZARN_LOG_I(TAG, "Load animation '%s'", animation_storage_get_meta(manager->current_animation)->name);
    bubble_animation_unfreeze(manager->animation_view);
    zarn_string_reset(manager->freezed_animation_name);
}
