// Property RPC handler: a key/value walk of device, power or charger information, filtered by the
// prefix that follows the group in the requested key.
#include "rpc_i.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "targets/zarn_hal/zarn_hal_info.h"
#include "targets/zarn_hal/zarn_hal_power_chips.h"
#include "zarn/core/log.h"

namespace {

constexpr const char* TAG = "RpcProperty";

// What send_property needs for each pair. The prefix points into the request's key, so a walk must
// not outlive the handler call.
struct PropertyWalk {
    RpcSession* session;
    uint32_t command_id;
    std::string_view prefix;
};

// Called for each pair of the walk; sends those whose key starts with the prefix, each as its own
// response.
void send_property(const char* key, const char* value, bool last, void* context) {
    const PropertyWalk* walk = static_cast<const PropertyWalk*>(context);
    if(!std::string_view(key).starts_with(walk->prefix)) return;
    PB_Main response = PB_Main_init_zero;
    response.command_id = walk->command_id;
    response.command_status = PB_CommandStatus_OK;
    // Set even on the last pair, since the empty OK message from get_property is what ends the
    // series.
    response.has_next = true;
    response.which_content = PB_Main_property_get_response_tag;
    // Copied to the heap because rpc_send_and_release frees both strings.
    response.content.property_get_response = {strdup(key), strdup(value)};
    rpc_send_and_release(walk->session, &response);
}

// Splits the key at its first dot into group and prefix: "devinfo.a.b" walks devinfo with the
// prefix "a.b". A bare "devinfo" has an empty prefix, which matches every key.
void get_property(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "GetProperty");
    const char* key = request->content.property_get_request.key;
    // A null key becomes an empty group and ends in the invalid parameters reply.
    const std::string_view requested(key ? key : "");
    const size_t dot = requested.find('.');
    const std::string_view group = requested.substr(0, dot);
    PropertyWalk walk = {session, request->command_id, dot == std::string_view::npos ? "" : requested.substr(dot + 1)};

    if(group == "devinfo") {
        zarn_hal_info_get(send_property, '.', &walk);
    } else if(group == "pwrinfo") {
        zarn_hal_power_info_get(send_property, '.', &walk);
    } else if(group == "pwrdebug") {
        zarn_hal_power_debug_get(send_property, &walk);
    } else {
        rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        return;
    }
    // Closes the series with has_next false, also when no key matched the prefix.
    rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_OK);
}

} // namespace

void* rpc_system_property_alloc(RpcSession* session) {
    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_property_get_request_tag, get_property},
    };
    // The session itself is the context, as this system keeps no state and returns null.
    rpc_add_handlers(session, handlers, std::size(handlers), session);
    return nullptr;
}
