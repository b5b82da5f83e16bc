// Build-time tables of the built-in services, applications, settings, hooks and external shortcuts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zarn/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes what a built-in table row holds and declares the tables with C linkage, so C and C++
// sources can both read them. Icon is only forward-declared, since rows store just a pointer to
// it. The arrays are declared without a size, which makes sizeof unusable on them here; every
// array therefore travels with a _COUNT constant that bounds any walk over it.
struct Icon;

typedef enum {
    KorvexInternalApplicationFlagDefault = 0,
    // A single bit, so further flags can take the next shifts and be combined.
    KorvexInternalApplicationFlagInsomniaSafe = (1 << 0),
} KorvexInternalApplicationFlag;

typedef struct {
    ZarnThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    const struct Icon* icon;
    KorvexInternalApplicationFlag flags;
} KorvexInternalApplication;

typedef struct {
    const char* name;
    const struct Icon* icon;
    const char* path;
} KorvexExternalApplication;

typedef void (*KorvexInternalOnStartHook)(void);

extern const KorvexInternalApplication KORVEX_SERVICES[];
extern const size_t KORVEX_SERVICES_COUNT;
extern const KorvexInternalApplication KORVEX_SYSTEM_APPS[];
extern const size_t KORVEX_SYSTEM_APPS_COUNT;
extern const KorvexInternalApplication KORVEX_APPS[];
extern const size_t KORVEX_APPS_COUNT;
extern const KorvexInternalApplication KORVEX_DEBUG_APPS[];
extern const size_t KORVEX_DEBUG_APPS_COUNT;
extern const KorvexInternalApplication KORVEX_SETTINGS_APPS[];
extern const size_t KORVEX_SETTINGS_APPS_COUNT;
extern const KorvexInternalApplication KORVEX_ARCHIVE[];
extern const size_t KORVEX_ARCHIVE_COUNT;
extern const KorvexExternalApplication KORVEX_EXTERNAL_APPS[];
extern const size_t KORVEX_EXTERNAL_APPS_COUNT;
extern const KorvexInternalOnStartHook KORVEX_ON_SYSTEM_START[];
extern const size_t KORVEX_ON_SYSTEM_START_COUNT;
extern const char* const KORVEX_AUTORUN_APP_NAME;

// Runs every on-start hook in table order; the loader calls it once, right after its record exists.
void korvex_run_on_system_start_hooks(void);

#ifdef __cplusplus
}
#endif
