// The firmware's own tables, searched by the loader service started by the firmware; shortcut
// lookup; the archive's thread.
#include <cstring>

#include "loader_i.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

void korvex_run_on_system_start_hooks(void) {
    ZARN_LOG_I("Loader", "Executing system start hooks");
    for(size_t i = 0; i < KORVEX_ON_SYSTEM_START_COUNT; i++) KORVEX_ON_SYSTEM_START[i]();
}

const LoaderTables* loader_firmware_tables(void) {
    static const LoaderTables tables = {
        KORVEX_SETTINGS_APPS,
        KORVEX_SETTINGS_APPS_COUNT,
        KORVEX_SYSTEM_APPS,
        KORVEX_SYSTEM_APPS_COUNT,
        KORVEX_DEBUG_APPS,
        KORVEX_DEBUG_APPS_COUNT,
        KORVEX_APPS,
        KORVEX_APPS_COUNT,
        KORVEX_EXTERNAL_APPS,
        KORVEX_EXTERNAL_APPS_COUNT,
        korvex_run_on_system_start_hooks,
        KORVEX_AUTORUN_APP_NAME,
        KORVEX_ARCHIVE_COUNT > 0 ? &KORVEX_ARCHIVE[0] : nullptr,
    };
    return &tables;
}

// Names must match exactly, case included; the first match wins and the path still belongs to the
// table.
const char* loader_find_external_path(const LoaderTables* tables, const char* label) {
    for(size_t i = 0; i < tables->external_apps_count; i++) {
        if(strcmp(label, tables->external_apps[i].name) == 0) return tables->external_apps[i].path;
    }
    return nullptr;
}

bool loader_prepare_archive_thread(Loader* loader, ZarnThread* thread) {
    zarn_check(loader);
    zarn_check(thread);
    const KorvexInternalApplication* archive = loader->tables->archive;
    if(!archive) return false;
    zarn_thread_set_name(thread, archive->name);
    zarn_thread_set_appid(thread, archive->appid);
    zarn_thread_set_stack_size(thread, archive->stack_size);
    zarn_thread_set_callback(thread, archive->app);
    return true;
}
