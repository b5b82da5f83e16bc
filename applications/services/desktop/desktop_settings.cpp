// Desktop settings file: a saved structure of 1032 bytes; the previous version carried 12 more
// bytes in front, which are dropped.
#include "desktop_settings.h"

#include <cstring>
#include <vector>

#include "lib/toolbox/saved_struct.h"
#include "zarn/core/log.h"

// Loads and saves the settings as one raw block, so the structure's layout is also the file
// format. Loading reads the metadata first, picks a reader by version, and lets that reader
// compare the payload size before it copies anything. If no reader succeeds, the settings are
// zeroed and saved at once. Names are terminated on loading only; saving writes the caller's bytes
// as they are.
#define TAG "DesktopSettings"

// These pin the stored layout: 4 + 1 + 1 bytes put the favourites at 6, four names of 128 bytes
// put the dummy applications at 518, and the end at 1030 is padded to 1032 for the 4-byte
// alignment. A moved field would misread existing files.
static_assert(sizeof(DesktopSettings) == 1032);
static_assert(offsetof(DesktopSettings, favorite_apps) == 6);
static_assert(offsetof(DesktopSettings, dummy_apps) == 518);

namespace {

constexpr size_t kVersion10Size = 1044;
constexpr size_t kVersion10Dropped = kVersion10Size - sizeof(DesktopSettings);

bool load_current(DesktopSettings* settings, size_t payload_size) {
    if(payload_size != sizeof(DesktopSettings)) return false;
    return saved_struct_load(
        DESKTOP_SETTINGS_PATH, settings, sizeof(DesktopSettings), DESKTOP_SETTINGS_MAGIC, DESKTOP_SETTINGS_VER);
}

bool load_version_10(DesktopSettings* settings, size_t payload_size) {
    if(payload_size != kVersion10Size) return false;
    std::vector<uint8_t> payload(kVersion10Size);
    if(!saved_struct_load(
           DESKTOP_SETTINGS_PATH, payload.data(), payload.size(), DESKTOP_SETTINGS_MAGIC, DESKTOP_SETTINGS_VER_10))
        return false;
    // The copy starts at byte 12 and ends exactly at 1044, the end of the payload.
    std::memcpy(settings, payload.data() + kVersion10Dropped, sizeof(DesktopSettings));
    return true;
}

// Names come from the card: each must end inside its field.
void terminate_names(DesktopSettings* settings) {
    for(auto& app : settings->favorite_apps) app.name_or_path[FAVORITE_APP_NAME_SIZE - 1] = '\0';
    for(auto& app : settings->dummy_apps) app.name_or_path[FAVORITE_APP_NAME_SIZE - 1] = '\0';
}

} // namespace

void desktop_settings_load(DesktopSettings* settings) {
    uint8_t magic = 0;
    uint8_t version = 0;
    size_t payload_size = 0;
    bool loaded = false;
    if(saved_struct_get_metadata(DESKTOP_SETTINGS_PATH, &magic, &version, &payload_size) &&
       magic == DESKTOP_SETTINGS_MAGIC) {
        if(version == DESKTOP_SETTINGS_VER) {
            loaded = load_current(settings, payload_size);
        } else if(version == DESKTOP_SETTINGS_VER_10) {
            loaded = load_version_10(settings, payload_size);
        }
    }
    if(loaded) {
        terminate_names(settings);
        return;
    }
    ZARN_LOG_W(TAG, "Failed to load file, using defaults");
    // Also clears whatever a failed read left behind; empty names then select the default
    // applications.
    std::memset(settings, 0, sizeof(DesktopSettings));
    (void)desktop_settings_save(settings);
}

bool desktop_settings_save(const DesktopSettings* settings) {
    const bool saved = saved_struct_save(
        DESKTOP_SETTINGS_PATH, settings, sizeof(DesktopSettings), DESKTOP_SETTINGS_MAGIC, DESKTOP_SETTINGS_VER);
    if(!saved) ZARN_LOG_E(TAG, "Failed to save file");
    return saved;
}
