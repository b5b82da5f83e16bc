// Scene manager: the scene id stack and the per-scene states; not locked, used from one loop thread.
#include "scene_manager.h"

#include <vector>

#include "zarn/core/check.h"

namespace {

// Kept in a table indexed by scene id, apart from the stack, so a state outlives the exit and pop
// of its scene. An id that is on the stack twice has one shared state.
struct AppScene {
    uint32_t state;
};

} // namespace

struct SceneManager {
    // The last id is the current scene.
    std::vector<uint32_t> scene_id_stack;
    // Borrowed: only the pointer is stored, so the handler table must outlive the manager.
    const SceneManagerHandlers* scene_handlers;
    void* context;
    std::vector<AppScene> scene;
};

namespace {

// Indexes the handler array without a range check. That holds because ids are checked against
// scene_num before they are pushed.
void enter_scene(SceneManager* scene_manager, uint32_t scene_id) {
    scene_manager->scene_handlers->on_enter_handlers[scene_id](scene_manager->context);
}

void exit_scene(SceneManager* scene_manager, uint32_t scene_id) {
    scene_manager->scene_handlers->on_exit_handlers[scene_id](scene_manager->context);
}

bool offer(SceneManager* scene_manager, SceneManagerEvent event) {
    // The stack must not be empty here, as back() on an empty vector is undefined; each caller
    // tests that first. The id is copied out before the call because the handler may change the
    // stack.
    const uint32_t scene_id = scene_manager->scene_id_stack.back();
    return scene_manager->scene_handlers->on_event_handlers[scene_id](scene_manager->context, event);
}

// Position of the scene below the current one, searched from the top down; -1 if absent.
ptrdiff_t find_below_current(const SceneManager* scene_manager, uint32_t scene_id) {
    const std::vector<uint32_t>& stack = scene_manager->scene_id_stack;
    // The index is signed so that short stacks skip the loop: size 1 starts at -1 and size 0 at
    // -2, where an unsigned index would wrap. With the stack {0, 3, 5, 3}, a search for 3 starts
    // at index 2 and returns 1, not the current scene at 3.
    for(ptrdiff_t i = ptrdiff_t(stack.size()) - 2; i >= 0; i--) {
        if(stack[size_t(i)] == scene_id) return i;
    }
    return -1;
}

} // namespace

SceneManager* scene_manager_alloc(const SceneManagerHandlers* app_scene_handlers, void* context) {
    zarn_check(app_scene_handlers);
    SceneManager* scene_manager = new SceneManager{};
    scene_manager->scene_handlers = app_scene_handlers;
    scene_manager->context = context;
    // Resizing value-initializes the entries, so each scene's state starts at 0.
    scene_manager->scene.resize(app_scene_handlers->scene_num);
    return scene_manager;
}

// Runs no exit handler; call scene_manager_stop first if the current scene has to clean up.
void scene_manager_free(SceneManager* scene_manager) {
    zarn_check(scene_manager);
    delete scene_manager;
}

void scene_manager_set_scene_state(SceneManager* scene_manager, uint32_t scene_id, uint32_t state) {
    zarn_check(scene_manager);
    zarn_check(scene_id < scene_manager->scene_handlers->scene_num);
    scene_manager->scene[scene_id].state = state;
}

uint32_t scene_manager_get_scene_state(const SceneManager* scene_manager, uint32_t scene_id) {
    zarn_check(scene_manager);
    zarn_check(scene_id < scene_manager->scene_handlers->scene_num);
    return scene_manager->scene[scene_id].state;
}

void scene_manager_next_scene(SceneManager* scene_manager, uint32_t next_scene_id) {
    zarn_check(scene_manager);
    zarn_check(next_scene_id < scene_manager->scene_handlers->scene_num);
    // The exit handler runs before the push, so it still sees its own scene as current. The enter
    // handler runs after the push and sees the new one.
    if(!scene_manager->scene_id_stack.empty()) exit_scene(scene_manager, scene_manager->scene_id_stack.back());
    scene_manager->scene_id_stack.push_back(next_scene_id);
    enter_scene(scene_manager, next_scene_id);
}

bool scene_manager_previous_scene(SceneManager* scene_manager) {
    zarn_check(scene_manager);
    std::vector<uint32_t>& stack = scene_manager->scene_id_stack;
    if(stack.empty()) return false;
    const uint32_t current = stack.back();
    // Popped before the exit handler runs, unlike in scene_manager_next_scene: during that handler
    // the top is already the scene below, or the stack is empty.
    stack.pop_back();
    exit_scene(scene_manager, current);
    // Leaving the last scene still runs its exit handler, then answers false. A further call finds
    // the stack empty and returns false without running a handler.
    if(stack.empty()) return false;
    enter_scene(scene_manager, stack.back());
    return true;
}

bool scene_manager_handle_back_event(SceneManager* scene_manager) {
    zarn_check(scene_manager);
    if(!scene_manager->scene_id_stack.empty() && offer(scene_manager, {SceneManagerEventTypeBack, 0})) {
        return true;
    }
    // Reached with an empty stack or when the scene did not consume Back. False therefore means
    // that no scene is left, which the caller can take as the end of the application.
    return scene_manager_previous_scene(scene_manager);
}

bool scene_manager_handle_custom_event(SceneManager* scene_manager, uint32_t custom_event) {
    zarn_check(scene_manager);
    if(scene_manager->scene_id_stack.empty()) return false;
    return offer(scene_manager, {SceneManagerEventTypeCustom, custom_event});
}

void scene_manager_handle_tick_event(SceneManager* scene_manager) {
    zarn_check(scene_manager);
    // The answer is dropped because an unconsumed tick has no fallback, unlike Back.
    if(!scene_manager->scene_id_stack.empty()) (void)offer(scene_manager, {SceneManagerEventTypeTick, 0});
}

bool scene_manager_has_previous_scene(const SceneManager* scene_manager, uint32_t scene_id) {
    zarn_check(scene_manager);
    return find_below_current(scene_manager, scene_id) >= 0;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* scene_manager, uint32_t scene_id) {
    zarn_check(scene_manager);
    const ptrdiff_t found = find_below_current(scene_manager, scene_id);
    if(found < 0) return false;
    std::vector<uint32_t>& stack = scene_manager->scene_id_stack;
    const uint32_t current = stack.back();
    // With {0, 2, 5, 7} and scene 2, found is 1 and the stack becomes {0, 2}. Only 7 is exited and
    // 2 entered: scene 5 already had its exit when 7 was pushed on it.
    stack.resize(size_t(found) + 1);
    exit_scene(scene_manager, current);
    enter_scene(scene_manager, scene_id);
    return true;
}

bool scene_manager_search_and_switch_to_previous_scene_one_of(
    SceneManager* scene_manager, const uint32_t* scene_ids, size_t scene_ids_size) {
    zarn_check(scene_manager);
    zarn_check(scene_ids);
    for(size_t i = 0; i < scene_ids_size; i++) {
        // List order wins over stack depth: with the stack {0, 2, 5, 7} and the list {2, 5}, scene
        // 2 is chosen although 5 is nearer the top.
        if(scene_manager_has_previous_scene(scene_manager, scene_ids[i])) {
            return scene_manager_search_and_switch_to_previous_scene(scene_manager, scene_ids[i]);
        }
    }
    return false;
}

bool scene_manager_search_and_switch_to_another_scene(SceneManager* scene_manager, uint32_t scene_id) {
    zarn_check(scene_manager);
    zarn_check(scene_id < scene_manager->scene_handlers->scene_num);
    std::vector<uint32_t>& stack = scene_manager->scene_id_stack;
    if(stack.empty()) return false;
    const uint32_t current = stack.back();
    // The stack is not empty here, so this can only shrink it. {0, 2, 5} with scene 7 becomes {0,
    // 7}, and {0} also becomes {0, 7}; the handlers run only for the old top and the new scene.
    stack.resize(1);
    stack.push_back(scene_id);
    exit_scene(scene_manager, current);
    enter_scene(scene_manager, scene_id);
    return true;
}

uint32_t scene_manager_get_current_scene(const SceneManager* scene_manager) {
    zarn_check(scene_manager);
    zarn_check(!scene_manager->scene_id_stack.empty());
    return scene_manager->scene_id_stack.back();
}

void scene_manager_stop(SceneManager* scene_manager) {
    zarn_check(scene_manager);
    // The id stays on the stack, so a second call would run the same exit handler again.
    if(!scene_manager->scene_id_stack.empty()) exit_scene(scene_manager, scene_manager->scene_id_stack.back());
}
