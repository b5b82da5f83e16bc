// Storage settings scenes: the handler table, in scene id order.
#include "storage_settings_scene.h"

namespace {

#define STORAGE_SETTINGS_SCENES(X) \
    X(start)                       \
    X(unmount_confirm)             \
    X(unmounted)                   \
    X(format_confirm)              \
    X(formatting)                  \
    X(sd_info)                     \
    X(internal_info)               \
    X(benchmark_confirm)           \
    X(benchmark)                   \
    X(factory_reset)

#define ON_ENTER(name) storage_settings_scene_##name##_on_enter,
#define ON_EVENT(name) storage_settings_scene_##name##_on_event,
#define ON_EXIT(name) storage_settings_scene_##name##_on_exit,
constexpr AppSceneOnEnterCallback kOnEnter[] = {STORAGE_SETTINGS_SCENES(ON_ENTER)};
constexpr AppSceneOnEventCallback kOnEvent[] = {STORAGE_SETTINGS_SCENES(ON_EVENT)};
constexpr AppSceneOnExitCallback kOnExit[] = {STORAGE_SETTINGS_SCENES(ON_EXIT)};
#undef ON_ENTER
#undef ON_EVENT
#undef ON_EXIT

static_assert(sizeof(kOnEnter) / sizeof(kOnEnter[0]) == StorageSettingsSceneNum);

} // namespace

const SceneManagerHandlers storage_settings_scene_handlers = {kOnEnter, kOnEvent, kOnExit, StorageSettingsSceneNum};
