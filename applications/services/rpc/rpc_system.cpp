// System RPC handlers: ping, reboot, factory reset, device and power information, the clock, the
// attention signal, preparing a firmware update and the protocol version.
#include "rpc_enum.h"
#include "rpc_i.h"

#include <cstring>
#include <iterator>

#include "applications/services/notification/notification.h"
#include "applications/services/notification/notification_messages.h"
#include "applications/services/power/power.h"
#include "lib/update_util/update_operation.h"
#include "targets/zarn_hal/zarn_hal_info.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_power_chips.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

// Answers system requests straight from the hardware layer and from the power and notification
// services. The handlers get the session itself as their context and keep nothing between
// requests, so they can come in any order. Most build one reply and hand it over for sending; the
// two information requests send one reply per key and value pair through a shared callback. A
// reboot with a valid mode and a factory reset send no reply.
constexpr const char* TAG = "RpcSystem";
// Sent to the host by protobuf_version, here as 0 and 25; change them together with the message
// definitions.
constexpr uint32_t kProtobufVersionMajor = 0;
constexpr uint32_t kProtobufVersionMinor = 25;

// The power service reboots into the mode; the session ends with the reboot, so nothing is replied.
void reboot_into(PowerBootMode mode) {
    Power* power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
    power_reboot(power, mode);
    zarn_record_close(RECORD_POWER);
}

void ping(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "Ping");
    // A ping is a single message, so one that announces further parts is refused instead of being
    // echoed part by part.
    if(request->has_next) {
        rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        return;
    }
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_system_ping_response_tag;
    const pb_bytes_array_t* data = request->content.system_ping_request.data;
    if(data && data->size > 0) {
        // The echo must be a copy: the worker releases the request after the handler returns, and
        // the response is released once sent, so a shared pointer would be freed twice. The
        // allocation size covers the length field as well as the bytes, so one memcpy copies both.
        // A ping without data leaves the pointer null.
        const size_t size = PB_BYTES_ARRAY_T_ALLOCSIZE(data->size);
        pb_bytes_array_t* echo = static_cast<pb_bytes_array_t*>(malloc(size));
        memcpy(echo, data, size);
        response.content.system_ping_response.data = echo;
    }
    rpc_send_and_release(session, &response);
}

void reboot(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "Reboot");
    // A mode other than these three reaches the default branch, the one path here that sends a
    // reply.
    switch(rpc_enum_value(request->content.system_reboot_request.mode)) {
    case PB_System_RebootRequest_RebootMode_OS: return reboot_into(PowerBootModeNormal);
    case PB_System_RebootRequest_RebootMode_DFU: return reboot_into(PowerBootModeDfu);
    case PB_System_RebootRequest_RebootMode_UPDATE: return reboot_into(PowerBootModeUpdateStart);
    default: rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
}

void factory_reset(const PB_Main* request, void* context) {
    ZARN_LOG_D(TAG, "Reset");
    // The registers are reset before the flag is set, so the reset cannot wipe the flag. The
    // reboot comes last, once both are in place.
    zarn_hal_rtc_reset_registers();
    zarn_hal_rtc_set_flag(ZarnHalRtcFlagStorageFormatInternal);
    reboot_into(PowerBootModeNormal);
}

// One information pair becomes one reply; the last one closes the answer.
struct InfoWalk {
    RpcSession* session;
    uint32_t command_id;
    // Picks the response kind, so both information requests can share one callback.
    pb_size_t content_tag;
};

void send_info_pair(const char* key, const char* value, bool last, void* context) {
    const InfoWalk* walk = static_cast<const InfoWalk*>(context);
    PB_Main response = PB_Main_init_zero;
    response.command_id = walk->command_id;
    response.command_status = PB_CommandStatus_OK;
    // With three pairs the replies carry has_next true, true and false, so the host knows when the
    // list is complete.
    response.has_next = !last;
    response.which_content = walk->content_tag;
    // The union member filled must be the one which_content names, because encoding and releasing
    // follow that tag. Key and value are duplicated since the released response frees its strings,
    // while the originals belong to the caller.
    if(walk->content_tag == PB_Main_system_power_info_response_tag) {
        response.content.system_power_info_response = {strdup(key), strdup(value)};
    } else {
        response.content.system_device_info_response = {strdup(key), strdup(value)};
    }
    rpc_send_and_release(walk->session, &response);
}

void device_info(const PB_Main* request, void* context) {
    ZARN_LOG_D(TAG, "DeviceInfo");
    // The walk lives on this handler's stack, so its address is good only for callbacks made
    // before the information call returns.
    InfoWalk walk = {static_cast<RpcSession*>(context), request->command_id, PB_Main_system_device_info_response_tag};
    zarn_hal_info_get(send_info_pair, '_', &walk);
}

void power_info(const PB_Main* request, void* context) {
    ZARN_LOG_D(TAG, "GetPowerInfo");
    InfoWalk walk = {static_cast<RpcSession*>(context), request->command_id, PB_Main_system_power_info_response_tag};
    zarn_hal_power_info_get(send_info_pair, '_', &walk);
}

void get_datetime(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "GetDatetime");
    DateTime now;
    zarn_hal_rtc_get_datetime(&now);
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_system_get_datetime_response_tag;
    PB_System_GetDateTimeResponse& reply = response.content.system_get_datetime_response;
    // Without this flag the encoder leaves the submessage out, and the host would get a reply with
    // no time in it.
    reply.has_datetime = true;
    // Filled by position, so the order has to match the message's fields: the time first, then
    // day, month, year and weekday.
    reply.datetime = {now.hour, now.minute, now.second, now.day, now.month, now.year, now.weekday};
    rpc_send_and_release(session, &response);
}

// The fields arrive as 32-bit values: a value that does not fit its clock field is refused, not
// truncated into a valid-looking one.
bool datetime_from_request(const PB_System_DateTime& in, DateTime* out) {
    // An hour of 268, for example, would become 12 when cut to eight bits. The check comes before
    // the casts, while the excess can still be seen.
    if(in.hour > UINT8_MAX || in.minute > UINT8_MAX || in.second > UINT8_MAX || in.day > UINT8_MAX ||
       in.month > UINT8_MAX || in.year > UINT16_MAX || in.weekday > UINT8_MAX) {
        return false;
    }
    *out = {uint8_t(in.hour), uint8_t(in.minute), uint8_t(in.second), uint8_t(in.day), uint8_t(in.month),
        uint16_t(in.year), uint8_t(in.weekday)};
    // Fitting the type is not enough: an hour of 200 passes the width check, so the calendar check
    // has the final word. The output is already written when this returns false, and callers must
    // then ignore it.
    return datetime_validate_datetime(out);
}

void set_datetime(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "SetDatetime");
    const PB_System_SetDateTimeRequest& set = request->content.system_set_datetime_request;
    DateTime datetime;
    // The presence flag is tested first, so an absent date is refused without being converted. The
    // clock is not touched unless both checks pass.
    if(!set.has_datetime || !datetime_from_request(set.datetime, &datetime)) {
        rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        return;
    }
    zarn_hal_rtc_set_datetime(&datetime);
    rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_OK);
}

void audiovisual_alert(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "Alert");
    // The record is held only around the call that hands over the sequence. The OK that follows
    // does not depend on any result from the notification service.
    NotificationApp* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    notification_message(notification, &sequence_audiovisual_alert);
    zarn_record_close(RECORD_NOTIFICATION);
    rpc_send_and_release_empty(session, request->command_id, PB_CommandStatus_OK);
}

void protobuf_version(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "ProtobufVersion");
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_system_protobuf_version_response_tag;
    response.content.system_protobuf_version_response = {kProtobufVersionMajor, kProtobufVersionMinor};
    rpc_send_and_release(session, &response);
}

// The reply's codes join the two pointer-file results into one.
PB_System_UpdateResponse_UpdateResultCode update_code_of(UpdatePrepareResult result) {
    switch(result) {
    case UpdatePrepareResultOK: return PB_System_UpdateResponse_UpdateResultCode_OK;
    case UpdatePrepareResultManifestPathInvalid: return PB_System_UpdateResponse_UpdateResultCode_ManifestPathInvalid;
    case UpdatePrepareResultManifestFolderNotFound:
        return PB_System_UpdateResponse_UpdateResultCode_ManifestFolderNotFound;
    case UpdatePrepareResultManifestInvalid: return PB_System_UpdateResponse_UpdateResultCode_ManifestInvalid;
    case UpdatePrepareResultStageMissing: return PB_System_UpdateResponse_UpdateResultCode_StageMissing;
    case UpdatePrepareResultStageIntegrityError: return PB_System_UpdateResponse_UpdateResultCode_StageIntegrityError;
    case UpdatePrepareResultManifestPointerCreateError:
    case UpdatePrepareResultManifestPointerCheckError:
        return PB_System_UpdateResponse_UpdateResultCode_ManifestPointerError;
    case UpdatePrepareResultTargetMismatch: return PB_System_UpdateResponse_UpdateResultCode_TargetMismatch;
    case UpdatePrepareResultOutdatedManifestVersion:
        return PB_System_UpdateResponse_UpdateResultCode_OutdatedManifestVersion;
    case UpdatePrepareResultIntFull: return PB_System_UpdateResponse_UpdateResultCode_IntFull;
    case UpdatePrepareResultUnspecifiedError: break;
    }
    return PB_System_UpdateResponse_UpdateResultCode_UnspecifiedError;
}

void update(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "SystemUpdate");
    const char* manifest = request->content.system_update_request.update_manifest;
    const UpdatePrepareResult result =
        manifest ? update_operation_prepare(manifest) : UpdatePrepareResultManifestFolderNotFound;
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status =
        result == UpdatePrepareResultOK ? PB_CommandStatus_OK : PB_CommandStatus_ERROR_INVALID_PARAMETERS;
    response.which_content = PB_Main_system_update_response_tag;
    response.content.system_update_response.code = update_code_of(result);
    rpc_send_and_release(session, &response);
}

} // namespace

void* rpc_system_system_alloc(RpcSession* session) {
    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_system_ping_request_tag, ping},
        {PB_Main_system_reboot_request_tag, reboot},
        {PB_Main_system_factory_reset_request_tag, factory_reset},
        {PB_Main_system_device_info_request_tag, device_info},
        {PB_Main_system_power_info_request_tag, power_info},
        {PB_Main_system_get_datetime_request_tag, get_datetime},
        {PB_Main_system_set_datetime_request_tag, set_datetime},
        {PB_Main_system_play_audiovisual_alert_request_tag, audiovisual_alert},
        {PB_Main_system_protobuf_version_request_tag, protobuf_version},
        {PB_Main_system_update_request_tag, update},
    };
    rpc_add_handlers(session, handlers, std::size(handlers), session);
    return nullptr;
}
