// Archive scenes: the handler table, in scene id order.
#include "archive_scene.h"

namespace {

constexpr AppSceneOnEnterCallback kOnEnter[] = {
    archive_scene_browser_on_enter, archive_scene_rename_on_enter, archive_scene_delete_on_enter};
constexpr AppSceneOnEventCallback kOnEvent[] = {
    archive_scene_browser_on_event, archive_scene_rename_on_event, archive_scene_delete_on_event};
constexpr AppSceneOnExitCallback kOnExit[] = {
    archive_scene_browser_on_exit, archive_scene_rename_on_exit, archive_scene_delete_on_exit};
static_assert(sizeof(kOnEnter) / sizeof(kOnEnter[0]) == ArchiveAppSceneNum);

} // namespace

const SceneManagerHandlers archive_scene_handlers = {kOnEnter, kOnEvent, kOnExit, ArchiveAppSceneNum};
