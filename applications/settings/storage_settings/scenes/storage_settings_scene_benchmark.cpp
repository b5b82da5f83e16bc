// Card speed benchmark: 16 KiB written and read back in chunks of 1 to 1024 bytes through
// "/ext/rwfiletest.bin", one line of figures per chunk size, shown as it goes.
#include "../storage_settings_i.h"

#include <cinttypes>
#include <memory>

#include "applications/services/notification/notification_messages.h"
#include "assets/assets_icons.h"
#include "zarn/core/kernel.h"

namespace {

constexpr const char* kTestFile = EXT_PATH("rwfiletest.bin");
constexpr size_t kBufferSize = 4096;
constexpr size_t kRounds = 4;
constexpr size_t kTestBytes = kBufferSize * kRounds;
constexpr size_t kChunkSizes[] = {1, 8, 32, 256, 512, 1024};

// KiB/s from the ticks one 16 KiB pass took; 0 when no tick passed.
uint32_t speed_kib(uint32_t ticks) {
    if(ticks == 0) return 0;
    return uint32_t(uint64_t(zarn_kernel_get_tick_frequency()) * kTestBytes / ticks / 1024);
}

// One pass over the file in `chunk`-byte pieces; false on a short transfer.
bool pass(File* file, uint8_t* buffer, size_t chunk, bool write, uint32_t* ticks) {
    const uint32_t start = zarn_get_tick();
    for(size_t round = 0; round < kRounds; round++) {
        for(size_t offset = 0; offset < kBufferSize; offset += chunk) {
            const size_t done =
                write ? storage_file_write(file, buffer + offset, chunk) : storage_file_read(file, buffer + offset, chunk);
            if(done != chunk) return false;
        }
    }
    *ticks = zarn_get_tick() - start;
    return true;
}

void show(StorageSettings* app) {
    dialog_ex_set_text(app->dialog_ex, zarn_string_get_cstr(app->text_string), 0, 32, AlignLeft, AlignCenter);
}

// Runs every chunk size; stops after the line of a failed transfer. The test file never stays behind.
void run_benchmark(StorageSettings* app, uint8_t* buffer) {
    File* file = storage_file_alloc(app->fs_api);
    for(size_t chunk : kChunkSizes) {
        uint32_t ticks = 0;
        bool ok = storage_file_open(file, kTestFile, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                  pass(file, buffer, chunk, true, &ticks);
        // A write the card did not take shows at the latest when the file closes.
        ok = storage_file_close(file) && ok;
        if(!zarn_string_empty(app->text_string)) zarn_string_cat_str(app->text_string, "\n");
        zarn_string_cat_printf(app->text_string, "%ub : W %" PRIu32 "K ", unsigned(chunk), ok ? speed_kib(ticks) : 0);
        show(app);
        if(ok) {
            ok = storage_file_open(file, kTestFile, FSAM_READ, FSOM_OPEN_EXISTING) &&
                 pass(file, buffer, chunk, false, &ticks);
            (void)storage_file_close(file);
            zarn_string_cat_printf(app->text_string, "R %" PRIu32 "K", ok ? speed_kib(ticks) : 0);
        }
        (void)storage_simply_remove(app->fs_api, kTestFile);
        show(app);
        if(!ok) break;
    }
    storage_file_free(file);
}

} // namespace

void storage_settings_scene_benchmark_confirm_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    if(!storage_settings_sd_mounted(app)) {
        storage_settings_show_not_mounted(app);
        return;
    }
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_set_header(dialog, "Benchmark SD Card?", 64, 0, AlignCenter, AlignTop);
    dialog_ex_set_text(dialog, "SD will be tested in SPI\nmode. Learn more:\nkorvex.dev/sd_bench", 0, 12, AlignLeft,
        AlignTop);
    dialog_ex_set_icon(dialog, 103, 12, &I_QrSdBench_25x25);
    dialog_ex_set_left_button_text(dialog, "Cancel");
    dialog_ex_set_right_button_text(dialog, "Benchmark");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

bool storage_settings_scene_benchmark_confirm_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft || event.event == DialogExResultCenter) {
        storage_settings_back_to_start(app);
    } else if(event.event == DialogExResultRight) {
        scene_manager_next_scene(app->scene_manager, StorageSettingsBenchmark);
    }
    return true;
}

void storage_settings_scene_benchmark_confirm_on_exit(void* context) {
    dialog_ex_reset(static_cast<StorageSettings*>(context)->dialog_ex);
}

void storage_settings_scene_benchmark_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    DialogEx* dialog = app->dialog_ex;
    const bool mounted = storage_settings_sd_mounted(app);
    scene_manager_set_scene_state(app->scene_manager, StorageSettingsBenchmark, mounted);
    if(!mounted) {
        storage_settings_show_not_mounted(app);
        return;
    }
    dialog_ex_set_header(dialog, "Preparing Data...", 64, 32, AlignCenter, AlignCenter);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
    const auto buffer = std::make_unique<uint8_t[]>(kBufferSize);
    for(size_t i = 0; i < kBufferSize; i++) buffer[i] = uint8_t(i);

    dialog_ex_set_header(dialog, "Benchmarking...", 74, 32, AlignCenter, AlignCenter);
    dialog_ex_set_icon(dialog, 12, 20, &I_Hourglass_24x24);
    zarn_string_reset(app->text_string);
    run_benchmark(app, buffer.get());

    dialog_ex_set_header(dialog, nullptr, 0, 0, AlignCenter, AlignCenter);
    dialog_ex_set_icon(dialog, 0, 0, nullptr);
    show(app);
    notification_message(app->notification, &sequence_single_vibro);
    notification_message(app->notification, &sequence_set_green_255);
    notification_message(app->notification, &sequence_success);
    notification_message(app->notification, &sequence_blink_green_10);
}

bool storage_settings_scene_benchmark_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    const bool mounted = scene_manager_get_scene_state(app->scene_manager, StorageSettingsBenchmark);
    if(event.type == SceneManagerEventTypeBack) {
        // Without a card the not-mounted dialog stays until its button is pressed.
        if(mounted) storage_settings_back_to_start(app);
        return true;
    }
    if(event.type == SceneManagerEventTypeCustom && event.event == DialogExResultCenter) {
        storage_settings_back_to_start(app);
        return true;
    }
    return false;
}

void storage_settings_scene_benchmark_on_exit(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    notification_message(app->notification, &sequence_reset_green);
    dialog_ex_reset(app->dialog_ex);
    zarn_string_reset(app->text_string);
}
