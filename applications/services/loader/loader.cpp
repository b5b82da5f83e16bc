// Loader public operations: each one is a message to the loader thread, most of them waited for.
#include <cstring>

#include "loader_i.h"
#include "zarn/core/check.h"

namespace {

// Puts the message and, with `wait`, blocks until the loader thread has handled it.
void loader_send(Loader* loader, LoaderMessage& message, bool wait) {
    // The lock doubles as the marker for waiting: a null one means that nobody is blocked on this
    // message and no flag has to be raised.
    message.api_lock = wait ? zarn_event_flag_alloc() : nullptr;
    zarn_check(zarn_message_queue_put(loader->queue, &message, ZarnWaitForever) == ZarnStatusOk);
    if(!wait) return;
    // There is no timeout, so a waiting operation must not be called from the loader thread
    // itself: it would block the very thread that has to raise the flag. The flag object is freed
    // only after this wait.
    zarn_event_flag_wait(message.api_lock, 1, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.api_lock);
}

// The result lives on this stack frame, and `name`, `args` and `error_message` are passed as bare
// pointers. Waiting for the reply is what keeps them all valid while the loader thread uses them.
LoaderMessageLoaderStatusResult loader_start_ex(
    Loader* loader, const char* name, const char* args, ZarnString* error_message) {
    zarn_check(loader);
    zarn_check(name);
    LoaderMessageLoaderStatusResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeStartByName;
    message.start = {name, args, error_message};
    message.status_value = &result;
    loader_send(loader, message, true);
    return result;
}

// The caller fills in the type and any payload; this adds the slot for the answer and waits, so
// the slot outlives the loader thread's use of it.
bool loader_ask_bool(Loader* loader, LoaderMessage& message) {
    zarn_check(loader);
    LoaderMessageBoolResult result{};
    message.bool_value = &result;
    loader_send(loader, message, true);
    return result.value;
}

bool loader_ask_bool(Loader* loader, LoaderMessageType type) {
    LoaderMessage message{};
    message.type = type;
    return loader_ask_bool(loader, message);
}

// The loader thread writes into the caller's string while the caller is blocked, so the two do not
// touch it at the same time.
bool loader_ask_string(Loader* loader, LoaderMessageType type, ZarnString* string) {
    zarn_check(string);
    LoaderMessage message{};
    message.type = type;
    message.application_name = string;
    return loader_ask_bool(loader, message);
}

} // namespace

// Passes on the status alone; loader_start_with_gui_error is the variant that uses the full
// result.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, ZarnString* error_message) {
    return LoaderStatus(loader_start_ex(loader, name, args, error_message).value);
}

LoaderStatus loader_start_with_gui_error(Loader* loader, const char* name, const char* args) {
    ZarnString* error_message = zarn_string_alloc();
    LoaderMessageLoaderStatusResult result = loader_start_ex(loader, name, args, error_message);
    // Runs after the loader thread has replied, so the dialog occupies the caller and not the
    // loader. It needs the message text, which is why the string is freed afterwards.
    loader_show_gui_error(loader, result, name, error_message);
    zarn_string_free(error_message);
    return LoaderStatus(result.value);
}

void loader_start_detached_with_gui_error(Loader* loader, const char* name, const char* args) {
    zarn_check(loader);
    zarn_check(name);
    LoaderMessage message{};
    message.type = LoaderMessageTypeStartByNameDetachedWithGuiError;
    // The caller does not wait and may release its strings right after the call, so the message
    // carries heap copies that pass to the receiver. Null `args` stays null because strdup must
    // not be given a null pointer.
    message.start = {strdup(name), args ? strdup(args) : nullptr, nullptr};
    loader_send(loader, message, false);
}

bool loader_lock(Loader* loader) {
    // Testing for a running application and taking the lock are one message, so the caller needs
    // no separate loader_is_locked call that another start could slip behind.
    return loader_ask_bool(loader, LoaderMessageTypeLock);
}

void loader_unlock(Loader* loader) {
    zarn_check(loader);
    // Returns without waiting, so the loader may still be locked for a moment afterwards.
    loader_post(loader, LoaderMessageTypeUnlock);
}

bool loader_is_locked(Loader* loader) {
    return loader_ask_bool(loader, LoaderMessageTypeIsLocked);
}

void loader_show_menu(Loader* loader) {
    zarn_check(loader);
    loader_post(loader, LoaderMessageTypeShowMenu);
}

ZarnPubSub* loader_get_pubsub(Loader* loader) {
    zarn_check(loader);
    return loader->pubsub;
}

bool loader_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeSignal;
    // `arg` travels as a bare pointer. The caller stays blocked until the answer comes, so it may
    // point at the caller's own stack for that time.
    message.signal = {signal, arg};
    return loader_ask_bool(loader, message);
}

bool loader_get_application_name(Loader* loader, ZarnString* name) {
    return loader_ask_string(loader, LoaderMessageTypeGetApplicationName, name);
}

bool loader_get_application_launch_path(Loader* loader, ZarnString* path) {
    return loader_ask_string(loader, LoaderMessageTypeGetApplicationLaunchPath, path);
}

void loader_enqueue_launch(Loader* loader, const char* name, const char* args, LoaderDeferredLaunchFlag flags) {
    zarn_check(loader);
    zarn_check(name);
    LoaderMessage message{};
    message.type = LoaderMessageTypeEnqueueLaunch;
    // Unlike the detached start, the strings are not copied here; the wait below keeps them valid
    // until the message has been handled.
    message.defer_start = {name, args, flags};
    loader_send(loader, message, true);
}

void loader_clear_launch_queue(Loader* loader) {
    zarn_check(loader);
    LoaderMessage message{};
    message.type = LoaderMessageTypeClearLaunchQueue;
    loader_send(loader, message, true);
}

// For messages that are nothing but a type. Not waiting matters to the applications browser, which
// posts its closing from its own thread: the loader answers by joining that thread, and a wait
// here would leave the two blocked on each other.
void loader_post(Loader* loader, LoaderMessageType type) {
    LoaderMessage message{};
    message.type = type;
    loader_send(loader, message, false);
}
