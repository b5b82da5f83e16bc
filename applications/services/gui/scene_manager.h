// Scene manager: a stack of scenes with enter, event and exit handlers, each with a state kept
// across visits; Back pops the stack.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    // The custom event code; 0 for Back and Tick.
    uint32_t event;
} SceneManagerEvent;

typedef void (*AppSceneOnEnterCallback)(void* context);
// True when the scene consumed the event.
typedef bool (*AppSceneOnEventCallback)(void* context, SceneManagerEvent event);
typedef void (*AppSceneOnExitCallback)(void* context);

// One entry per scene id in each array.
typedef struct {
    const AppSceneOnEnterCallback* on_enter_handlers;
    const AppSceneOnEventCallback* on_event_handlers;
    const AppSceneOnExitCallback* on_exit_handlers;
    uint32_t scene_num;
} SceneManagerHandlers;

typedef struct SceneManager SceneManager;

// `context` is passed to every handler.
SceneManager* scene_manager_alloc(const SceneManagerHandlers* app_scene_handlers, void* context);
void scene_manager_free(SceneManager* scene_manager);

void scene_manager_set_scene_state(SceneManager* scene_manager, uint32_t scene_id, uint32_t state);
uint32_t scene_manager_get_scene_state(const SceneManager* scene_manager, uint32_t scene_id);

// Exits the current scene, if any, and enters `next_scene_id` on top of it.
void scene_manager_next_scene(SceneManager* scene_manager, uint32_t next_scene_id);
// Exits and pops the current scene; false when no scene is left to enter.
bool scene_manager_previous_scene(SceneManager* scene_manager);

// Offers Back to the current scene, else goes to the previous scene.
bool scene_manager_handle_back_event(SceneManager* scene_manager);
bool scene_manager_handle_custom_event(SceneManager* scene_manager, uint32_t custom_event);
void scene_manager_handle_tick_event(SceneManager* scene_manager);

// True if the scene is in the stack below the current one.
bool scene_manager_has_previous_scene(const SceneManager* scene_manager, uint32_t scene_id);
// Cuts the stack back to the scene below the current one; false if it is not there.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* scene_manager, uint32_t scene_id);
// The first of `scene_ids`, in list order, that is below the current scene.
bool scene_manager_search_and_switch_to_previous_scene_one_of(
    SceneManager* scene_manager, const uint32_t* scene_ids, size_t scene_ids_size);
// Keeps only the bottom scene and enters `scene_id` on it; false with no scene.
bool scene_manager_search_and_switch_to_another_scene(SceneManager* scene_manager, uint32_t scene_id);

uint32_t scene_manager_get_current_scene(const SceneManager* scene_manager);

// Exits the current scene and leaves the stack as it is, before freeing.
void scene_manager_stop(SceneManager* scene_manager);

#ifdef __cplusplus
}
#endif
