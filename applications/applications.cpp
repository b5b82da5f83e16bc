// The built-in tables. Each service, application and hook takes its fixed place here once it exists
// in the firmware; a table with no entries yet is a zero-length array.
#include "applications.h"

#include "applications/main/archive/archive.h"
#include "applications/services/bt/bt.h"
#include "applications/services/cli/cli_vcp.h"
#include "applications/services/desktop/desktop.h"
#include "applications/services/dialogs/dialogs.h"
#include "applications/services/expansion/expansion.h"
#include "applications/services/gui/gui.h"
#include "applications/services/input/input.h"
#include "applications/services/loader/loader.h"
#include "applications/services/locale/locale.h"
#include "applications/services/notification/notification.h"
#include "applications/services/power/power.h"
#include "applications/services/rpc/rpc.h"
#include "applications/services/storage/storage.h"
#include "applications/services/tamby/tamby.h"
#include "applications/settings/about/about.h"
#include "applications/settings/bt_settings_app/bt_settings_app.h"
#include "applications/settings/clock_settings/clock_settings.h"
#include "applications/settings/desktop_settings/desktop_settings_app.h"
#include "applications/settings/expansion_settings_app/expansion_settings_app.h"
#include "applications/settings/notification_settings/notification_settings_app.h"
#include "applications/settings/power_settings_app/power_settings_app.h"
#include "applications/settings/storage_settings/storage_settings.h"
#include "applications/settings/system/system_settings.h"
#include "applications/settings/tamby_passport/passport.h"
#include "applications/system/updater/updater.h"
#include "assets/assets_icons.h"

// Defines the firmware's constant tables of services, applications, external shortcuts and start
// hooks, each array followed by its entry count. Rows are filled by position, so they must follow
// the field order of the structs in the header. The header has to stay included: in C++ a const at
// namespace scope is local to its file unless an extern declaration was seen first, and the extern
// "C" braces alone do not change that. Users of the header see arrays of unknown size, so the
// counts are computed here.
#define COUNT_OF(table) (sizeof(table) / sizeof((table)[0]))

extern "C" {

const KorvexInternalApplication KORVEX_SERVICES[] = {
    {cli_vcp_srv, "CliVcpSrv", "cli_vcp", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {bt_srv, "BtSrv", "bt", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {dialogs_srv, "DialogsSrv", "dialogs", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {tamby_srv, "TambySrv", "tamby", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {gui_srv, "GuiSrv", "gui", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {notification_srv, "NotificationSrv", "notification", 1536, nullptr, KorvexInternalApplicationFlagDefault},
    {power_srv, "PowerSrv", "power", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 3072, nullptr, KorvexInternalApplicationFlagDefault},
};
// Ten rows times the row size, divided by the row size, gives 10, so a row added above is counted
// without another edit.
const size_t KORVEX_SERVICES_COUNT = COUNT_OF(KORVEX_SERVICES);

// Zero-length arrays are a GNU extension. The sizeof is 0, so the count comes out as 0, and there
// is no element 0 to read: a loop must test the count before it touches the table.
const KorvexInternalApplication KORVEX_SYSTEM_APPS[0] = {};
const size_t KORVEX_SYSTEM_APPS_COUNT = COUNT_OF(KORVEX_SYSTEM_APPS);

const KorvexInternalApplication KORVEX_APPS[0] = {};
const size_t KORVEX_APPS_COUNT = COUNT_OF(KORVEX_APPS);

const KorvexInternalApplication KORVEX_DEBUG_APPS[0] = {};
const size_t KORVEX_DEBUG_APPS_COUNT = COUNT_OF(KORVEX_DEBUG_APPS);

const KorvexInternalApplication KORVEX_SETTINGS_APPS[] = {
    {bt_settings_app, "Bluetooth", "bt_settings", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {notification_settings_app, "LCD and Notifications", "notification_settings", 1024, nullptr,
        KorvexInternalApplicationFlagDefault},
    {storage_settings_app, "Storage", "storage_settings", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {power_settings_app, "Power", "power_settings", 1024, nullptr, KorvexInternalApplicationFlagInsomniaSafe},
    {desktop_settings_app, "Desktop", "desktop_settings", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {passport_app, "Passport", "passport", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {system_settings_app, "System", "system_settings", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {expansion_settings_app, "Expansion Modules", "expansion_settings", 1024, nullptr,
        KorvexInternalApplicationFlagDefault},
    {clock_settings, "Clock & Alarm", "clock_settings", 1024, nullptr, KorvexInternalApplicationFlagDefault},
    {about_settings_app, "About", "about", 1024, nullptr, KorvexInternalApplicationFlagDefault},
};
const size_t KORVEX_SETTINGS_APPS_COUNT = COUNT_OF(KORVEX_SETTINGS_APPS);

const KorvexInternalApplication KORVEX_ARCHIVE[] = {
    {archive_app, "Archive", "archive", 4096, &A_FileManager_14, KorvexInternalApplicationFlagDefault},
};
const size_t KORVEX_ARCHIVE_COUNT = COUNT_OF(KORVEX_ARCHIVE);

const KorvexExternalApplication KORVEX_EXTERNAL_APPS[] = {
    {"GPIO", &A_GPIO_14, "/ext/apps/GPIO/gpio.kap"},
    {"Bad USB", &A_BadUsb_14, "/ext/apps/USB/bad_usb.kap"},
    {"U2F", &A_U2F_14, "/ext/apps/USB/u2f.kap"},
};
const size_t KORVEX_EXTERNAL_APPS_COUNT = COUNT_OF(KORVEX_EXTERNAL_APPS);

const KorvexInternalOnStartHook KORVEX_ON_SYSTEM_START[] = {
    cli_on_system_start,
    rpc_on_system_start,
    bt_on_system_start,
    power_on_system_start,
    storage_on_system_start,
    locale_on_system_start,
    loader_on_system_start,
    updater_on_system_start,
    expansion_on_system_start,
    clock_settings_start,
};
const size_t KORVEX_ON_SYSTEM_START_COUNT = COUNT_OF(KORVEX_ON_SYSTEM_START);

const char* const KORVEX_AUTORUN_APP_NAME = "";
}
