// Command plug-ins: the main shell's external commands ("cli_NAME.kal" on the card), listed from
// the card, following it in and out, and each loaded through the plug-in manager for one run.
#include "cli_plugins.h"

#include "applications/services/storage/storage.h"
#include "lib/korvex_application/plugin_manager.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/record.h"

namespace {

// The version of CliCommandDescriptor a command plug-in is built against.
constexpr uint32_t kCliPluginApiVersion = 1;
constexpr size_t kMaxNameLength = 65;
constexpr uint32_t kCardMounted = 1 << 1;
constexpr uint32_t kCardUnmounted = 1 << 2;

void list(const char* directory, CliRegistryFileCallback found, void* context) {
    // Plug-ins live on the card: before the storage service is up there are none.
    if(!zarn_record_exists(RECORD_STORAGE)) return;
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    File* folder = storage_file_alloc(storage);
    if(storage_dir_open(folder, directory)) {
        char name[kMaxNameLength];
        FileInfo info;
        while(storage_dir_read(folder, &info, name, sizeof(name))) {
            if(!file_info_is_dir(&info)) found(name, context);
        }
    }
    (void)storage_dir_close(folder);
    storage_file_free(folder);
    zarn_record_close(RECORD_STORAGE);
}

void* load(const char* path, const char* appid, const CliCommandDescriptor** descriptor) {
    PluginManager* manager = plugin_manager_alloc(appid, kCliPluginApiVersion, nullptr);
    if(plugin_manager_load_single(manager, path) != PluginManagerErrorNone) {
        plugin_manager_free(manager);
        return nullptr;
    }
    *descriptor = static_cast<const CliCommandDescriptor*>(plugin_manager_get_ep(manager, 0));
    return manager;
}

void unload(void* plugin) {
    plugin_manager_free(static_cast<PluginManager*>(plugin));
}

struct CardWatch {
    CliRegistry* registry;
    ZarnEventFlag* flags;
};

// In the storage thread: only flags, which the watching thread's loop picks up.
void on_storage_event(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    ZarnEventFlag* flags = static_cast<ZarnEventFlag*>(context);
    if(event->type == StorageEventTypeCardMount) zarn_event_flag_set(flags, kCardMounted);
    if(event->type == StorageEventTypeCardUnmount) zarn_event_flag_set(flags, kCardUnmounted);
}

void on_card_flags(ZarnEventLoopObject* object, void* context) {
    CardWatch* watch = static_cast<CardWatch*>(context);
    const uint32_t flags = zarn_event_flag_get(watch->flags);
    zarn_event_flag_clear(watch->flags, flags);
    if(flags & kCardUnmounted) cli_registry_remove_external_commands(watch->registry);
    if(flags & kCardMounted) cli_registry_reload_external_commands(watch->registry, &cli_main_external_config);
}

} // namespace

const CliRegistryPluginLoader cli_plugin_loader = {list, load, unload};

void cli_plugins_watch_card(CliRegistry* registry, ZarnEventLoop* event_loop) {
    CardWatch* watch = new CardWatch{registry, zarn_event_flag_alloc()};
    zarn_event_loop_subscribe_event_flag(event_loop, watch->flags, ZarnEventLoopEventIn, on_card_flags, watch);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    zarn_pubsub_subscribe(storage_get_pubsub(storage), on_storage_event, watch->flags);
}

const CliCommandExternalConfig cli_main_external_config = {"/ext/apps_data/cli/plugins", "cli_", "cli"};
