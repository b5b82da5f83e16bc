// Scene manager: the scene stack under next, previous, back and the searches, with the handlers
// called in order and the per-scene states kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/scene_manager.h"
#include "tests/support/fw_test.h"

namespace {

// Drives a scene manager with four scenes whose handlers do nothing but write "enter X", "exit X"
// or the event they got into a log. Each test puts scenes on the stack, clears the log, makes its
// calls, then compares the log, the return values and the current scene. The handler tables are
// indexed by scene id, so their order has to follow this enum. SceneCount is the first id out of
// range; it serves as "no scene" in keeps_back and as the bad id in the death test.
enum { SceneA, SceneB, SceneC, SceneD, SceneCount };
const char kNames[] = "ABCD";

struct Scenes {
    std::vector<std::string> log;
    // Scenes that consume Back instead of leaving.
    uint32_t keeps_back = SceneCount;
    SceneManager* manager = nullptr;
};

template <uint32_t id>
void on_enter(void* context) {
    static_cast<Scenes*>(context)->log.push_back(std::string("enter ") + kNames[id]);
}

// Back is consumed only by the scene named in keeps_back; other events are consumed when their
// value is 1. So custom event 1 is handled, while 42 and a tick, whose value is 0, are not.
template <uint32_t id>
bool on_event(void* context, SceneManagerEvent event) {
    Scenes* scenes = static_cast<Scenes*>(context);
    // Indexed by the event type, so the order must follow the values of that enum.
    static constexpr const char* kTypes[] = {"custom", "back", "tick"};
    scenes->log.push_back(std::string(kTypes[event.type]) + " " + std::to_string(event.event) + " " + kNames[id]);
    return event.type == SceneManagerEventTypeBack ? scenes->keeps_back == id : event.event == 1;
}

template <uint32_t id>
void on_exit(void* context) {
    static_cast<Scenes*>(context)->log.push_back(std::string("exit ") + kNames[id]);
}

// The template argument at each position equals the scene id that looks it up.
const AppSceneOnEnterCallback kOnEnter[] = {on_enter<0>, on_enter<1>, on_enter<2>, on_enter<3>};
const AppSceneOnEventCallback kOnEvent[] = {on_event<0>, on_event<1>, on_event<2>, on_event<3>};
const AppSceneOnExitCallback kOnExit[] = {on_exit<0>, on_exit<1>, on_exit<2>, on_exit<3>};
const SceneManagerHandlers kHandlers = {kOnEnter, kOnEvent, kOnExit, SceneCount};

// Runs `body` with the scenes in `stack` already entered, bottom first, and the log cleared.
void with_scenes(std::initializer_list<uint32_t> stack, const std::function<void(Scenes&)>& body) {
    fw_test_run([&] {
        Scenes scenes;
        scenes.manager = scene_manager_alloc(&kHandlers, &scenes);
        for(uint32_t id : stack) scene_manager_next_scene(scenes.manager, id);
        // Drops the enter and exit lines of the setup, so a test sees only what its own calls
        // cause.
        scenes.log.clear();
        body(scenes);
        scene_manager_free(scenes.manager);
    });
}

using Log = std::vector<std::string>;

// Pops every scene, returning the ids top first.
std::vector<uint32_t> unwind(SceneManager* manager) {
    // The current scene is read before each pop, so the stack must hold at least one scene. A
    // stack of A, B gives {SceneB, SceneA}: the pop of A returns false and ends the loop. The pops
    // also run handlers, so the log has to be compared before calling it.
    std::vector<uint32_t> ids;
    do {
        ids.push_back(scene_manager_get_current_scene(manager));
    } while(scene_manager_previous_scene(manager));
    return ids;
}

// Going to the scene that is already current isn't skipped: B is exited and entered again.
TEST(SceneManager, NextExitsTheCurrentSceneAndEntersTheNewOne) {
    with_scenes({}, [](Scenes& s) {
        scene_manager_next_scene(s.manager, SceneA);
        scene_manager_next_scene(s.manager, SceneB);
        scene_manager_next_scene(s.manager, SceneB);
        EXPECT_EQ(s.log, (Log{"enter A", "exit A", "enter B", "exit B", "enter B"}));
        EXPECT_EQ(scene_manager_get_current_scene(s.manager), uint32_t(SceneB));
    });
}

// Popping the last scene runs its exit handler but returns false, the same answer as for an empty
// stack, where no handler runs.
TEST(SceneManager, PreviousPopsUntilTheStackIsEmpty) {
    with_scenes({SceneA, SceneB}, [](Scenes& s) {
        EXPECT_TRUE(scene_manager_previous_scene(s.manager));
        EXPECT_FALSE(scene_manager_previous_scene(s.manager)) << "the last scene leaves";
        EXPECT_FALSE(scene_manager_previous_scene(s.manager)) << "nothing left";
        EXPECT_EQ(s.log, (Log{"exit B", "enter A", "exit A"}));
    });
}

// The first Back is kept by B. The second is declined, so B is popped and A entered again, which
// still returns true. The third pops A, the last scene, and returns false. The fourth finds an
// empty stack and reaches no handler.
TEST(SceneManager, BackIsOfferedToTheSceneBeforeLeavingIt) {
    with_scenes({SceneA, SceneB}, [](Scenes& s) {
        s.keeps_back = SceneB;
        EXPECT_TRUE(scene_manager_handle_back_event(s.manager));
        s.keeps_back = SceneCount;
        EXPECT_TRUE(scene_manager_handle_back_event(s.manager));
        EXPECT_FALSE(scene_manager_handle_back_event(s.manager));
        EXPECT_FALSE(scene_manager_handle_back_event(s.manager));
        EXPECT_EQ(s.log, (Log{"back 0 B", "back 0 B", "exit B", "enter A", "back 0 A", "exit A"}));
    });
}

// The result for a custom event is the handler's own answer. With an empty stack nothing is called
// and the event counts as unhandled.
TEST(SceneManager, CustomAndTickEventsGoToTheCurrentScene) {
    with_scenes({SceneA, SceneC}, [](Scenes& s) {
        EXPECT_TRUE(scene_manager_handle_custom_event(s.manager, 1));
        EXPECT_FALSE(scene_manager_handle_custom_event(s.manager, 42));
        scene_manager_handle_tick_event(s.manager);
        EXPECT_EQ(s.log, (Log{"custom 1 C", "custom 42 C", "tick 0 C"}));
    });
    with_scenes({}, [](Scenes& s) {
        EXPECT_FALSE(scene_manager_handle_custom_event(s.manager, 1));
        scene_manager_handle_tick_event(s.manager);
        EXPECT_TRUE(s.log.empty());
    });
}

// One search: the stack before it (bottom first), the ids looked for, and the expected result,
// current scene and handler calls.
struct SearchCase {
    const char* name;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> targets;
    bool switched;
    uint32_t current;
    Log log;
    // The stack afterwards, top first.
    std::vector<uint32_t> left;
};

TEST(SceneManager, SearchesCutTheStackBackToAnEarlierScene) {
    // Scenes between the current one and the target are dropped without a call to their handlers,
    // hence "exit D", "enter B" and no line for C. Among copies the one nearest the top wins: A,
    // B, A, B, C cut back to A leaves A, B, A. In a list the order of the ids wins over depth: for
    // C, A, B on the stack A, B, D, C is absent and A is taken, though B lies nearer the top.
    const SearchCase cases[] = {
        {"earlier scene", {SceneA, SceneB, SceneC, SceneD}, {SceneB}, true, SceneB, {"exit D", "enter B"},
            {SceneB, SceneA}},
        {"the current scene is not earlier", {SceneA, SceneB, SceneC}, {SceneC}, false, SceneC, {},
            {SceneC, SceneB, SceneA}},
        {"absent", {SceneA, SceneB}, {SceneD}, false, SceneB, {}, {SceneB, SceneA}},
        {"nearest copy", {SceneA, SceneB, SceneA, SceneB, SceneC}, {SceneA}, true, SceneA, {"exit C", "enter A"},
            {SceneA, SceneB, SceneA}},
        {"first of a list that is there", {SceneA, SceneB, SceneD}, {SceneC, SceneA, SceneB}, true, SceneA,
            {"exit D", "enter A"}, {SceneA}},
    };
    for(const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        fw_test_run([&c] {
            Scenes s;
            s.manager = scene_manager_alloc(&kHandlers, &s);
            for(uint32_t id : c.stack) scene_manager_next_scene(s.manager, id);
            s.log.clear();
            // A single target goes through the plain search, a longer list through the one that
            // takes an array.
            const bool switched = c.targets.size() == 1 ?
                                      scene_manager_search_and_switch_to_previous_scene(s.manager, c.targets[0]) :
                                      scene_manager_search_and_switch_to_previous_scene_one_of(
                                          s.manager, c.targets.data(), c.targets.size());
            EXPECT_EQ(switched, c.switched);
            EXPECT_EQ(scene_manager_get_current_scene(s.manager), c.current);
            EXPECT_EQ(s.log, c.log);
            // Comes last, since unwinding empties the stack and adds lines to the log.
            EXPECT_EQ(unwind(s.manager), c.left);
            scene_manager_free(s.manager);
        });
    }
}

// The current scene doesn't count as a previous one, and asking runs no handler.
TEST(SceneManager, HasPreviousSceneLooksBelowTheCurrentOne) {
    with_scenes({SceneA, SceneB, SceneC}, [](Scenes& s) {
        EXPECT_TRUE(scene_manager_has_previous_scene(s.manager, SceneA));
        EXPECT_TRUE(scene_manager_has_previous_scene(s.manager, SceneB));
        EXPECT_FALSE(scene_manager_has_previous_scene(s.manager, SceneC));
        EXPECT_FALSE(scene_manager_has_previous_scene(s.manager, SceneD));
        EXPECT_TRUE(s.log.empty());
    });
}

// A, B, C becomes A, D: B is dropped without a handler call, and going back from D lands on A. An
// empty stack has no bottom scene to keep, so the call returns false.
TEST(SceneManager, AnotherSceneKeepsOnlyTheBottomOne) {
    with_scenes({SceneA, SceneB, SceneC}, [](Scenes& s) {
        EXPECT_TRUE(scene_manager_search_and_switch_to_another_scene(s.manager, SceneD));
        EXPECT_EQ(s.log, (Log{"exit C", "enter D"}));
        s.log.clear();
        EXPECT_TRUE(scene_manager_previous_scene(s.manager));
        EXPECT_FALSE(scene_manager_previous_scene(s.manager));
        EXPECT_EQ(s.log, (Log{"exit D", "enter A", "exit A"}));
    });
    with_scenes({}, [](Scenes& s) { EXPECT_FALSE(scene_manager_search_and_switch_to_another_scene(s.manager, SceneD)); });
}

// No scene is entered in place of B, which stays the current one.
TEST(SceneManager, StopExitsTheCurrentSceneAndKeepsTheStack) {
    with_scenes({SceneA, SceneB}, [](Scenes& s) {
        scene_manager_stop(s.manager);
        EXPECT_EQ(s.log, (Log{"exit B"}));
        EXPECT_EQ(scene_manager_get_current_scene(s.manager), uint32_t(SceneB));
    });
}

// The state is set before C was ever entered and outlives its pop; a scene whose state was never
// set reads 0.
TEST(SceneManager, SceneStatesAreKeptPerScene) {
    with_scenes({SceneA}, [](Scenes& s) {
        scene_manager_set_scene_state(s.manager, SceneC, 77);
        scene_manager_next_scene(s.manager, SceneC);
        scene_manager_previous_scene(s.manager);
        EXPECT_EQ(scene_manager_get_scene_state(s.manager, SceneC), 77u);
        EXPECT_EQ(scene_manager_get_scene_state(s.manager, SceneB), 0u);
    });
}

TEST(SceneManagerDeath, SceneIdsOutOfRangeAreFatal) {
    const std::pair<const char*, std::function<void(Scenes&)>> cases[] = {
        {"next", [](Scenes& s) { scene_manager_next_scene(s.manager, SceneCount); }},
        {"state", [](Scenes& s) { scene_manager_set_scene_state(s.manager, SceneCount, 1); }},
        {"another", [](Scenes& s) { scene_manager_search_and_switch_to_another_scene(s.manager, SceneCount); }},
    };
    for(const auto& [name, misuse] : cases) {
        SCOPED_TRACE(name);
        // The whole run happens in the death test's child process, so the failed check ends that
        // child and not the test program. SceneA is entered first, so the setup is valid and the
        // bad id is the only misuse.
        EXPECT_DEATH(with_scenes({SceneA}, misuse), "zarn_check failed");
    }
}

} // namespace
