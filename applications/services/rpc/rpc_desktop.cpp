// Desktop RPC handlers: the lock state, unlocking, and lock-state messages for a subscribed host.
#include "rpc_i.h"

#include <iterator>

#include "applications/services/desktop/desktop.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

// Answers a session's desktop requests and forwards lock changes to a host that subscribed.
// Handlers share one RpcDesktopSystem per session, passed to them as context, which holds the
// lazily opened desktop and the subscription. Status messages start from the desktop's publisher,
// not from a request, and travel through the same session. Freeing the system ends the
// subscription first and then closes the desktop record.
constexpr const char* TAG = "RpcDesktop";

struct RpcDesktopSystem {
    RpcSession* session;
    // Opened at the first desktop request, so that sessions never wait on a desktop they do not use.
    Desktop* desktop;
    // Null while the host is not subscribed, which the handlers use as the test.
    ZarnPubSubSubscription* subscription;
};

Desktop* desktop_of(RpcDesktopSystem* system) {
    if(!system->desktop) system->desktop = static_cast<Desktop*>(zarn_record_open(RECORD_DESKTOP));
    return system->desktop;
}

void reply(RpcDesktopSystem* system, const PB_Main* request, PB_CommandStatus status) {
    rpc_send_and_release_empty(system->session, request->command_id, status);
}

void is_locked(const PB_Main* request, void* context) {
    auto* system = static_cast<RpcDesktopSystem*>(context);
    ZARN_LOG_D(TAG, "IsLockedRequest");
    // The answer lies in the status itself: OK means locked and ERROR means unlocked.
    reply(system, request, desktop_api_is_locked(desktop_of(system)) ? PB_CommandStatus_OK : PB_CommandStatus_ERROR);
}

// A lock behind a PIN opens only with the PIN keyed in on the device: the host is told so.
void unlock(const PB_Main* request, void* context) {
    auto* system = static_cast<RpcDesktopSystem*>(context);
    ZARN_LOG_D(TAG, "UnlockRequest");
    if(rpc_is_pin_locked()) return reply(system, request, PB_CommandStatus_ERROR_APP_SYSTEM_LOCKED);
    desktop_api_unlock(desktop_of(system));
    reply(system, request, PB_CommandStatus_OK);
}

// Called with each status the desktop publishes. The command id stays 0, since the message answers
// no request.
void send_status(const void* message, void* context) {
    auto* system = static_cast<RpcDesktopSystem*>(context);
    PB_Main status = PB_Main_init_zero;
    status.command_status = PB_CommandStatus_OK;
    status.which_content = PB_Main_desktop_status_tag;
    status.content.desktop_status.locked = static_cast<const DesktopStatus*>(message)->locked;
    rpc_send_and_release(system->session, &status);
}

void status_subscribe(const PB_Main* request, void* context) {
    auto* system = static_cast<RpcDesktopSystem*>(context);
    ZARN_LOG_D(TAG, "StatusSubscribeRequest");
    // One subscription per session: a second would overwrite the pointer, and the first could no
    // longer be removed.
    if(system->subscription) return reply(system, request, PB_CommandStatus_ERROR);
    system->subscription =
        zarn_pubsub_subscribe(desktop_api_get_status_pubsub(desktop_of(system)), send_status, system);
    reply(system, request, PB_CommandStatus_OK);
}

// Needs a live subscription. The desktop pointer is then set too, because status_subscribe opens
// the desktop before it subscribes.
void unsubscribe(RpcDesktopSystem* system) {
    zarn_pubsub_unsubscribe(desktop_api_get_status_pubsub(system->desktop), system->subscription);
    system->subscription = nullptr;
}

void status_unsubscribe(const PB_Main* request, void* context) {
    auto* system = static_cast<RpcDesktopSystem*>(context);
    ZARN_LOG_D(TAG, "StatusUnsubscribeRequest");
    if(!system->subscription) return reply(system, request, PB_CommandStatus_ERROR);
    unsubscribe(system);
    reply(system, request, PB_CommandStatus_OK);
}

} // namespace

void* rpc_system_desktop_alloc(RpcSession* session) {
    auto* system = new RpcDesktopSystem{session, nullptr, nullptr};
    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_desktop_is_locked_request_tag, is_locked},
        {PB_Main_desktop_unlock_request_tag, unlock},
        {PB_Main_desktop_status_subscribe_request_tag, status_subscribe},
        {PB_Main_desktop_status_unsubscribe_request_tag, status_unsubscribe},
    };
    rpc_add_handlers(session, handlers, std::size(handlers), system);
    return system;
}

void rpc_system_desktop_free(void* context) {
    auto* system = static_cast<RpcDesktopSystem*>(context);
    zarn_check(system);
    // Must come before the record is closed and the system deleted, since send_status would go on
    // using the system.
    if(system->subscription) unsubscribe(system);
    // A session that made no desktop request opened no record, so there is none to close.
    if(system->desktop) zarn_record_close(RECORD_DESKTOP);
    delete system;
}
