// Application RPC handlers: starts applications for the host and relays its commands to the
// application attached to the session, which confirms each one; the application's side of it.
#include "rpc_app.h"
#include "rpc_i.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "applications/services/loader/loader.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/record.h"

// Keeps one record per session in a shared list and passes commands between the host and the
// attached application. A start request with the plain argument RPC gives the new application its
// record's address as text; the application turns that back into a pointer and attaches a
// callback. From then on app_command stores a command's id and type and calls the callback, and
// rpc_system_app_confirm sends the reply later, so one command is open at a time. The list's mutex
// is released before callbacks and sends. rpc_system_app_init must run before the first session is
// allocated.
struct RpcAppSystem {
    RpcSession* session;
    // Null while no application is attached; rpc_system_app_set_callback changes it together with
    // its context.
    RpcAppSystemCallback callback;
    void* callback_context;
    uint32_t error_code;
    std::optional<std::string> error_text;
    // The command awaiting confirmation; Invalid when none does. Hosts may use command id 0, so the
    // id alone cannot tell.
    uint32_t last_command_id;
    RpcAppSystemEventType last_event_type;
};

namespace {

constexpr const char* TAG = "RpcSystemApp";

// Every live instance; guards the instances' state too, which the session worker and the
// application's thread both touch.
ZarnMutex* instances_mutex;
std::vector<RpcAppSystem*>* instances;

// With the lock held. Pointers come from argument texts anyone can write, so they are looked up
// before they are used.
bool is_live(const RpcAppSystem* rpc_app) {
    return std::find(instances->begin(), instances->end(), rpc_app) != instances->end();
}

// Call with the lock held. The pointer is compared with the list and logged, but not followed.
// True means the caller must return without touching the record.
bool refuse_unknown(const RpcAppSystem* rpc_app, const char* call) {
    if(is_live(rpc_app)) return false;
    ZARN_LOG_E(TAG, "%s: no session at %p", call, static_cast<const void*>(rpc_app));
    return true;
}

// The number of an argument text "RPC <hex>", parsed as the applications parse it.
bool parse_context_argument(const char* args, uintptr_t* value) {
    // A null text gives false before sscanf sees it. "RPC" alone fails for want of a number, "RPC
    // 20001A40" yields 0x20001A40, and "RPC face.bin" matches too, with 0xface, since sscanf stops
    // at the first character that is no hex digit.
    return args && sscanf(args, "RPC %" SCNxPTR, value) == 1;
}

void reply(RpcAppSystem* rpc_app, const PB_Main* request, PB_CommandStatus status) {
    rpc_send_and_release_empty(rpc_app->session, request->command_id, status);
}

char* copy_string(const std::string& text) {
    // The extra byte takes the terminator. The copy is on the heap because the message that
    // carries it is released after sending.
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

PB_CommandStatus start_status(LoaderStatus status) {
    switch(status) {
    case LoaderStatusOk: return PB_CommandStatus_OK;
    case LoaderStatusErrorAppStarted: return PB_CommandStatus_ERROR_APP_SYSTEM_LOCKED;
    case LoaderStatusErrorUnknownApp: return PB_CommandStatus_ERROR_INVALID_PARAMETERS;
    // Shares the general cannot-start status below with values that have no case here.
    case LoaderStatusErrorInternal: break;
    }
    return PB_CommandStatus_ERROR_APP_CANT_START;
}

void clear_error(RpcAppSystem* rpc_app) {
    ZarnMutexGuard lock(instances_mutex);
    rpc_app->error_code = 0;
    rpc_app->error_text.reset();
}

void start_process(const PB_Main* request, void* context) {
    RpcAppSystem* rpc_app = static_cast<RpcAppSystem*>(context);
    ZARN_LOG_D(TAG, "StartProcess: id %" PRIu32, request->command_id);
    const PB_App_StartRequest& start = request->content.app_start_request;
    if(!start.name) return reply(rpc_app, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);

    // The earlier error is wiped even when the argument check below refuses the request.
    clear_error(rpc_app);
    const char* args = start.args;
    // Holds the 4-character prefix, up to 16 hex digits of a 64-bit address and the terminator, 21
    // bytes at most.
    char own[32];
    uintptr_t forged = 0;
    // Only the exact text RPC asks for a link to this session. With the record at 0x20001A40, the
    // application gets "RPC 20001A40", which rpc_system_app_from_args reads back.
    if(args && strcmp(args, "RPC") == 0) {
        snprintf(own, sizeof(own), "RPC %08" PRIXPTR, reinterpret_cast<uintptr_t>(rpc_app));
        args = own;
    } else if(parse_context_argument(args, &forged)) {
        // A host may not name a record address itself, so a text that parses as one is refused
        // before the loader is opened. Other texts, such as "RPC notes", and a missing argument go
        // to the loader unchanged.
        ZARN_LOG_E(TAG, "StartProcess: rejected forged RPC context argument");
        return reply(rpc_app, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }

    Loader* loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    const LoaderStatus status = loader_start(loader, start.name, args, nullptr);
    zarn_record_close(RECORD_LOADER);
    const PB_CommandStatus result = start_status(status);
    ZARN_LOG_D(TAG, "StartProcess: response id %" PRIu32 ", result %d", request->command_id, int(result));
    reply(rpc_app, request, result);
}

void lock_status(const PB_Main* request, void* context) {
    RpcAppSystem* rpc_app = static_cast<RpcAppSystem*>(context);
    // This query wipes the stored error as well, just as a start request does.
    clear_error(rpc_app);
    Loader* loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_app_lock_status_response_tag;
    response.content.app_lock_status_response.locked = loader_is_locked(loader);
    zarn_record_close(RECORD_LOADER);
    ZARN_LOG_D(TAG, "LockStatus: response");
    rpc_send_and_release(rpc_app->session, &response);
}

// Links a request's tag with its name in the log and the event type the application sees. Each tag
// that rpc_system_app_alloc registers with app_command needs a row in the table below, or the
// check in app_command fails.
struct AppCommand {
    pb_size_t tag;
    const char* name;
    RpcAppSystemEventType type;
};

constexpr AppCommand kAppCommands[] = {
    {PB_Main_app_exit_request_tag, "ExitRequest", RpcAppEventTypeAppExit},
    {PB_Main_app_load_file_request_tag, "LoadFile", RpcAppEventTypeLoadFile},
    {PB_Main_app_button_press_request_tag, "ButtonPress", RpcAppEventTypeButtonPress},
    {PB_Main_app_button_release_request_tag, "ButtonRelease", RpcAppEventTypeButtonRelease},
    {PB_Main_app_button_press_release_request_tag, "ButtonPressRelease", RpcAppEventTypeButtonPressRelease},
    {PB_Main_app_data_exchange_request_tag, "DataExchange", RpcAppEventTypeDataExchange},
};

// A button's name when the host gave one, else its index.
RpcAppSystemEventData button_data(const char* args, int32_t index) {
    RpcAppSystemEventData data{};
    // Args "Up" with index 3 give the string "Up"; empty or null args with index 3 give the number
    // 3.
    if(args && args[0] != '\0') {
        data.type = RpcAppSystemEventDataTypeString;
        data.string = args;
    } else {
        data.type = RpcAppSystemEventDataTypeInt32;
        data.i32 = index;
    }
    return data;
}

// Builds the event's payload from pointers into the request, without copying, so it must not
// outlive the request. Exit and button-release requests match no case and keep the zeroed data,
// whose type is None.
RpcAppSystemEventData command_data(const PB_Main* request) {
    RpcAppSystemEventData data{};
    switch(request->which_content) {
    case PB_Main_app_load_file_request_tag: {
        const char* path = request->content.app_load_file_request.path;
        data.type = RpcAppSystemEventDataTypeString;
        // A missing path becomes an empty string, so an application that reads the string need not
        // expect null.
        data.string = path ? path : "";
        break;
    }
    case PB_Main_app_button_press_request_tag:
        data = button_data(request->content.app_button_press_request.args, request->content.app_button_press_request.index);
        break;
    case PB_Main_app_button_press_release_request_tag:
        data = button_data(request->content.app_button_press_release_request.args,
            request->content.app_button_press_release_request.index);
        break;
    case PB_Main_app_data_exchange_request_tag: {
        const pb_bytes_array_t* bytes = request->content.app_data_exchange_request.data;
        data.type = RpcAppSystemEventDataTypeBytes;
        data.bytes.ptr = bytes ? bytes->bytes : nullptr;
        data.bytes.size = bytes ? bytes->size : 0;
        break;
    }
    }
    return data;
}

void app_command(const PB_Main* request, void* context) {
    RpcAppSystem* rpc_app = static_cast<RpcAppSystem*>(context);
    const AppCommand* command = std::find_if(std::begin(kAppCommands), std::end(kAppCommands),
        [request](const AppCommand& entry) { return entry.tag == request->which_content; });
    zarn_check(command != std::end(kAppCommands));
    ZARN_LOG_D(TAG, "%s: id %" PRIu32, command->name, request->command_id);

    RpcAppSystemCallback callback;
    void* callback_context;
    bool busy = false;
    {
        ZarnMutexGuard lock(instances_mutex);
        callback = rpc_app->callback;
        callback_context = rpc_app->callback_context;
        busy = rpc_app->last_event_type != RpcAppEventTypeInvalid;
        if(callback && !busy) {
            rpc_app->error_code = 0;
            rpc_app->error_text.reset();
            rpc_app->last_command_id = request->command_id;
            rpc_app->last_event_type = command->type;
        }
    }
    if(!callback) {
        ZARN_LOG_E(TAG, "%s: %s, id %" PRIu32 ", status: %d", command->name, "APP_NOT_RUNNING", request->command_id,
            int(PB_CommandStatus_ERROR_APP_NOT_RUNNING));
        return reply(rpc_app, request, PB_CommandStatus_ERROR_APP_NOT_RUNNING);
    }
    // The earlier command keeps waiting for its confirmation.
    if(busy) {
        ZARN_LOG_E(TAG, "%s: %s, id %" PRIu32 ", status: %d", command->name, "BUSY", request->command_id,
            int(PB_CommandStatus_ERROR_BUSY));
        return reply(rpc_app, request, PB_CommandStatus_ERROR_BUSY);
    }
    const RpcAppSystemEvent event = {command->type, command_data(request)};
    callback(&event, callback_context);
}

void get_error(const PB_Main* request, void* context) {
    RpcAppSystem* rpc_app = static_cast<RpcAppSystem*>(context);
    ZARN_LOG_D(TAG, "GetError");
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_app_get_error_response_tag;
    {
        ZarnMutexGuard lock(instances_mutex);
        response.content.app_get_error_response.code = rpc_app->error_code;
        if(rpc_app->error_text) response.content.app_get_error_response.text = copy_string(*rpc_app->error_text);
    }
    rpc_send_and_release(rpc_app->session, &response);
}

// The zeroed message leaves command_id at 0, as a state change answers no request.
void send_state(RpcAppSystem* rpc_app, PB_App_AppState state) {
    PB_Main message = PB_Main_init_zero;
    message.command_status = PB_CommandStatus_OK;
    message.which_content = PB_Main_app_state_response_tag;
    message.content.app_state_response.state = state;
    rpc_send_and_release(rpc_app->session, &message);
}

} // namespace

void* rpc_system_app_alloc(RpcSession* session) {
    zarn_check(instances_mutex);
    RpcAppSystem* rpc_app = new RpcAppSystem{};
    rpc_app->session = session;
    {
        ZarnMutexGuard lock(instances_mutex);
        instances->push_back(rpc_app);
    }
    const RpcHandlerEntry handlers[] = {
        {PB_Main_app_start_request_tag, start_process},
        {PB_Main_app_lock_status_request_tag, lock_status},
        {PB_Main_app_exit_request_tag, app_command},
        {PB_Main_app_load_file_request_tag, app_command},
        {PB_Main_app_button_press_request_tag, app_command},
        {PB_Main_app_button_release_request_tag, app_command},
        {PB_Main_app_button_press_release_request_tag, app_command},
        {PB_Main_app_data_exchange_request_tag, app_command},
        {PB_Main_app_get_error_request_tag, get_error},
    };
    rpc_add_handlers(session, handlers, std::size(handlers), rpc_app);
    return rpc_app;
}

void rpc_system_app_free(void* context) {
    RpcAppSystem* rpc_app = static_cast<RpcAppSystem*>(context);
    RpcAppSystemCallback callback;
    void* callback_context;
    {
        ZarnMutexGuard lock(instances_mutex);
        callback = rpc_app->callback;
        callback_context = rpc_app->callback_context;
    }
    if(callback) {
        const RpcAppSystemEvent event = {RpcAppEventTypeSessionClose, {}};
        callback(&event, callback_context);
        for(;;) {
            {
                ZarnMutexGuard lock(instances_mutex);
                if(!rpc_app->callback) break;
            }
            zarn_delay_tick(1);
        }
    }
    {
        ZarnMutexGuard lock(instances_mutex);
        instances->erase(std::find(instances->begin(), instances->end(), rpc_app));
    }
    delete rpc_app;
}

void rpc_system_app_init(void) {
    // The mutex pointer doubles as the mark that set-up has run, so a second call fails here.
    zarn_check(!instances_mutex);
    instances = new std::vector<RpcAppSystem*>();
    instances_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
}

RpcAppSystem* rpc_system_app_from_args(const char* args) {
    uintptr_t value = 0;
    if(!parse_context_argument(args, &value)) return nullptr;
    RpcAppSystem* rpc_app = reinterpret_cast<RpcAppSystem*>(value);
    ZarnMutexGuard lock(instances_mutex);
    return is_live(rpc_app) ? rpc_app : nullptr;
}

void rpc_system_app_set_callback(RpcAppSystem* rpc_app, RpcAppSystemCallback callback, void* context) {
    ZarnMutexGuard lock(instances_mutex);
    if(refuse_unknown(rpc_app, "SetCallback")) return;
    rpc_app->callback = callback;
    rpc_app->callback_context = context;
    // A command left unconfirmed by an application that detached is not waited for any more.
    if(!callback) rpc_app->last_event_type = RpcAppEventTypeInvalid;
}

void rpc_system_app_send_started(RpcAppSystem* rpc_app) {
    {
        ZarnMutexGuard lock(instances_mutex);
        if(refuse_unknown(rpc_app, "SendStarted")) return;
    }
    ZARN_LOG_D(TAG, "SendStarted");
    send_state(rpc_app, PB_App_AppState_APP_STARTED);
}

void rpc_system_app_send_exited(RpcAppSystem* rpc_app) {
    {
        ZarnMutexGuard lock(instances_mutex);
        if(refuse_unknown(rpc_app, "SendExit")) return;
    }
    ZARN_LOG_D(TAG, "SendExit");
    send_state(rpc_app, PB_App_AppState_APP_CLOSED);
}

void rpc_system_app_confirm(RpcAppSystem* rpc_app, bool result) {
    uint32_t command_id;
    {
        ZarnMutexGuard lock(instances_mutex);
        if(refuse_unknown(rpc_app, "AppConfirm")) return;
        ZARN_LOG_D(TAG, "AppConfirm: event %d last_id %" PRIu32 " status %d", int(rpc_app->last_event_type),
            rpc_app->last_command_id, int(result));
        const RpcAppSystemEventType type = rpc_app->last_event_type;
        if(type < RpcAppEventTypeAppExit || type > RpcAppEventTypeDataExchange) return;
        command_id = rpc_app->last_command_id;
        rpc_app->last_command_id = 0;
        rpc_app->last_event_type = RpcAppEventTypeInvalid;
    }
    rpc_send_and_release_empty(
        rpc_app->session, command_id, result ? PB_CommandStatus_OK : PB_CommandStatus_ERROR_APP_CMD_ERROR);
}

void rpc_system_app_set_error_code(RpcAppSystem* rpc_app, uint32_t error_code) {
    ZarnMutexGuard lock(instances_mutex);
    if(refuse_unknown(rpc_app, "SetErrorCode")) return;
    rpc_app->error_code = error_code;
}

void rpc_system_app_set_error_text(RpcAppSystem* rpc_app, const char* error_text) {
    ZarnMutexGuard lock(instances_mutex);
    if(refuse_unknown(rpc_app, "SetErrorText")) return;
    if(error_text) {
        rpc_app->error_text = error_text;
    } else {
        rpc_app->error_text.reset();
    }
}

void rpc_system_app_error_reset(RpcAppSystem* rpc_app) {
    ZarnMutexGuard lock(instances_mutex);
    if(refuse_unknown(rpc_app, "ErrorReset")) return;
    rpc_app->error_code = 0;
    rpc_app->error_text.reset();
}

void rpc_system_app_exchange_data(RpcAppSystem* rpc_app, const uint8_t* data, size_t data_size) {
    {
        ZarnMutexGuard lock(instances_mutex);
        if(refuse_unknown(rpc_app, "ExchangeData")) return;
    }
    if(data_size > std::numeric_limits<pb_size_t>::max()) {
        ZARN_LOG_E(TAG, "ExchangeData: %zu bytes do not fit in one message", data_size);
        return;
    }
    PB_Main message = PB_Main_init_zero;
    message.command_status = PB_CommandStatus_OK;
    message.which_content = PB_Main_app_data_exchange_request_tag;
    if(data && data_size > 0) {
        pb_bytes_array_t* bytes = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(data_size)));
        bytes->size = pb_size_t(data_size);
        memcpy(bytes->bytes, data, data_size);
        message.content.app_data_exchange_request.data = bytes;
    }
    rpc_send_and_release(rpc_app->session, &message);
}
