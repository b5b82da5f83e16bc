// Desktop settings: auto-lock delay, dummy mode, clock and the applications on the keys, kept in
// "/int/.desktop.settings".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DESKTOP_SETTINGS_PATH "/int/.desktop.settings"
#define DESKTOP_SETTINGS_MAGIC (0x17)
#define DESKTOP_SETTINGS_VER (11)
#define DESKTOP_SETTINGS_VER_10 (10)

#define FAVORITE_APP_NAME_SIZE (128)

typedef enum {
    FavoriteAppLeftShort = 0,
    FavoriteAppLeftLong = 1,
    FavoriteAppRightShort = 2,
    FavoriteAppRightLong = 3,
    FavoriteAppNumber = 4,
} FavoriteAppShortcut;

typedef enum {
    DummyAppLeft = 0,
    DummyAppRight = 1,
    DummyAppDown = 2,
    DummyAppOk = 3,
    DummyAppNumber = 4,
} DummyAppShortcut;

// A built-in application's name or an application package's path; empty means the default.
typedef struct {
    char name_or_path[FAVORITE_APP_NAME_SIZE];
} FavoriteApp;

// The file's payload as it is stored: 1032 bytes, little-endian.
typedef struct {
    uint32_t auto_lock_delay_ms;
    uint8_t dummy_mode;
    uint8_t display_clock;
    FavoriteApp favorite_apps[FavoriteAppNumber];
    FavoriteApp dummy_apps[DummyAppNumber];
} DesktopSettings;

// Reads the file (version 11, or version 10 whose payload ends with a version-11 one). Any failure
// leaves zeroed settings, which are written back.
void desktop_settings_load(DesktopSettings* settings);

// Writes the file; false (and an error logged) when it could not be written.
bool desktop_settings_save(const DesktopSettings* settings);

#ifdef __cplusplus
}
#endif
