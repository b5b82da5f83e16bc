// Settings application "System": one list row per preference. Each row reads its register field
// when the list opens and writes it through the field's setter on every change; there is no file.
#include "system_settings.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/variable_item_list.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/locale/locale.h"
#include "lib/toolbox/value_index.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/record.h"

namespace {

// Shows a fixed table of preferences as a list and stores each change at once. A table row couples
// display texts with stored values and with a read and a write function, so one row builder and
// one change callback serve the whole list. Opening reads the fields to pick the initial choices;
// later changes turn the list position into a stored value. The application builds the list, runs
// the dispatcher until the list is left, then frees everything.
constexpr uint32_t kListViewId = 0;
// Size of the two arrays in a row. The baud rate row uses all 8 entries, so a ninth choice needs a
// larger limit.
constexpr size_t kChoicesMax = 8;

struct SystemSettings {
    Gui* gui;
    ViewDispatcher* view_dispatcher;
    VariableItemList* var_item_list;
};

// One row: the choices shown, the value each choice stores, and the field's accessors.
struct Row {
    const char* label;
    // Number of entries in use in both arrays; those beyond it are null texts and zero values and
    // must not be selected.
    size_t count;
    const char* texts[kChoicesMax];
    // Parallel to the texts: the value at a position is stored when the text at that position is
    // chosen, so display order and stored encoding can differ.
    uint32_t values[kChoicesMax];
    // Both accessors are plain function pointers, so lambdas used in the table must not capture
    // anything.
    uint32_t (*read)();
    void (*write)(uint32_t value);
    // The value found when the list opens is written back, so a stored value outside the row
    // becomes its first choice.
    bool normalise_on_open;
};

// The flag is a template argument so that each flag gets its own function with the parameterless
// signature a row needs.
template <ZarnHalRtcFlag flag>
uint32_t read_flag() {
    return zarn_hal_rtc_is_flag_set(flag) ? 1 : 0;
}

template <ZarnHalRtcFlag flag>
void write_flag(uint32_t value) {
    if(value) {
        zarn_hal_rtc_set_flag(flag);
    } else {
        zarn_hal_rtc_reset_flag(flag);
    }
}

// The table has static lifetime, which the list depends on, because each item carries the address
// of its row as context.
constexpr Row kRows[] = {
    {"Hand Orient", 2, {"Righty", "Lefty"}, {0, 1}, read_flag<ZarnHalRtcFlagHandOrient>,
        write_flag<ZarnHalRtcFlagHandOrient>, false},
    {"Units", 2, {"Metric", "Imperial"}, {LocaleMeasurementUnitsMetric, LocaleMeasurementUnitsImperial},
        [] { return uint32_t(locale_get_measurement_unit()); },
        [](uint32_t value) { locale_set_measurement_unit(LocaleMeasurementUnits(value)); }, false},
    {"Time Format", 2, {"24h", "12h"}, {LocaleTimeFormat24h, LocaleTimeFormat12h},
        [] { return uint32_t(locale_get_time_format()); },
        [](uint32_t value) { locale_set_time_format(LocaleTimeFormat(value)); }, false},
    {"Date Format", 3, {"D/M/Y", "M/D/Y", "Y/M/D"}, {LocaleDateFormatDMY, LocaleDateFormatMDY, LocaleDateFormatYMD},
        [] { return uint32_t(locale_get_date_format()); },
        [](uint32_t value) { locale_set_date_format(LocaleDateFormat(value)); }, false},
    {"Log Level", 7, {"Default", "None", "Error", "Warning", "Info", "Debug", "Trace"}, {0, 1, 2, 3, 4, 5, 6},
        [] { return uint32_t(zarn_hal_rtc_get_log_level()); },
        [](uint32_t value) { zarn_hal_rtc_set_log_level(uint8_t(value)); }, false},
    {"Log Device", 3, {"USART", "LPUART", "None"},
        {ZarnHalRtcLogDeviceUsart, ZarnHalRtcLogDeviceLpuart, ZarnHalRtcLogDeviceNone},
        [] { return uint32_t(zarn_hal_rtc_get_log_device()); },
        [](uint32_t value) { zarn_hal_rtc_set_log_device(ZarnHalRtcLogDevice(value)); }, false},
    // Shown by speed; the stored index puts 230400 first, the default of a cleared register.
    {"Log Baud Rate", 8, {"9600", "38400", "57600", "115200", "230400", "460800", "921600", "1843200"},
        {ZarnHalRtcLogBaudRate9600, ZarnHalRtcLogBaudRate38400, ZarnHalRtcLogBaudRate57600,
            ZarnHalRtcLogBaudRate115200, ZarnHalRtcLogBaudRate230400, ZarnHalRtcLogBaudRate460800,
            ZarnHalRtcLogBaudRate921600, ZarnHalRtcLogBaudRate1843200},
        [] { return uint32_t(zarn_hal_rtc_get_log_baud_rate()); },
        [](uint32_t value) { zarn_hal_rtc_set_log_baud_rate(ZarnHalRtcLogBaudRate(value)); }, false},
    {"Debug", 2, {"OFF", "ON"}, {0, 1}, read_flag<ZarnHalRtcFlagDebug>, write_flag<ZarnHalRtcFlagDebug>, false},
    {"Heap Trace", 4, {"None", "Main", "Tree", "All"},
        {ZarnHalRtcHeapTrackModeNone, ZarnHalRtcHeapTrackModeMain, ZarnHalRtcHeapTrackModeTree,
            ZarnHalRtcHeapTrackModeAll},
        [] { return uint32_t(zarn_hal_rtc_get_heap_track_mode()); },
        [](uint32_t value) { zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackMode(value)); }, true},
    {"Sleep Method", 2, {"Default", "Legacy"}, {0, 1}, read_flag<ZarnHalRtcFlagLegacySleep>,
        write_flag<ZarnHalRtcFlagLegacySleep>, false},
    {"File Naming", 2, {"Default", "Detailed"}, {0, 1}, read_flag<ZarnHalRtcFlagDetailedFilename>,
        write_flag<ZarnHalRtcFlagDetailedFilename>, false},
};

void row_changed(VariableItem* item) {
    const Row* row = static_cast<const Row*>(variable_item_get_context(item));
    const uint8_t index = variable_item_get_current_value_index(item);
    variable_item_set_current_value_text(item, row->texts[index]);
    // Writes the value, not the position: choosing 230400 at position 4 of the baud rate row
    // stores that rate's constant.
    row->write(row->values[index]);
}

void add_row(SystemSettings* app, const Row& row) {
    // The cast drops const only to fit the context parameter. The callback reads the row back as
    // const, and nothing may write through this pointer.
    VariableItem* item =
        variable_item_list_add(app->var_item_list, row.label, uint8_t(row.count), row_changed, const_cast<Row*>(&row));
    // Turns the stored value into a list position; a value the row does not list is shown as the
    // first choice.
    const size_t index = value_index_uint32(row.read(), row.values, row.count);
    // Only the heap trace row asks for this. Elsewhere an unlisted stored value stays in place
    // until the user changes the row, although the first choice is displayed.
    if(row.normalise_on_open) row.write(row.values[index]);
    variable_item_set_current_value_index(item, uint8_t(index));
    variable_item_set_current_value_text(item, row.texts[index]);
}

uint32_t exit_list(void* context) {
    // There is no earlier view to return to, so Back ends the dispatcher's run and with it the
    // application.
    return VIEW_ID_NONE;
}

SystemSettings* system_settings_alloc() {
    SystemSettings* app = new SystemSettings{};
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->var_item_list = variable_item_list_alloc();
    // The loop variable must stay a reference: a copy would give each item the address of a
    // temporary that is gone after the iteration.
    for(const Row& row : kRows) add_row(app, row);
    View* view = variable_item_list_get_view(app->var_item_list);
    view_set_previous_callback(view, exit_list);

    app->view_dispatcher = view_dispatcher_alloc();
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);
    view_dispatcher_add_view(app->view_dispatcher, kListViewId, view);
    view_dispatcher_switch_to_view(app->view_dispatcher, kListViewId);
    return app;
}

void system_settings_free(SystemSettings* app) {
    // The view is detached from the dispatcher while both still exist, since freeing the list
    // takes the view with it.
    view_dispatcher_remove_view(app->view_dispatcher, kListViewId);
    variable_item_list_free(app->var_item_list);
    view_dispatcher_free(app->view_dispatcher);
    // Closed only after the dispatcher, which was attached to this GUI, has been freed.
    zarn_record_close(RECORD_GUI);
    delete app;
}

} // namespace

int32_t system_settings_app(void* p) {
    SystemSettings* app = system_settings_alloc();
    // Blocks until the list is left, so the teardown below never runs under a live view.
    view_dispatcher_run(app->view_dispatcher);
    system_settings_free(app);
    return 0;
}
