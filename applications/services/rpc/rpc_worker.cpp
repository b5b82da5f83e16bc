// RPC session worker: reads length-delimited PB_Main frames from the input buffer, dispatches each
// to the handler of its content tag under the busy lock, and turns undecodable input into one
// decode-error reply after which the session ignores its input.
#include "rpc_session_i.h"

#include "applications/services/bt/bt.h"
#include "zarn/core/record.h"

#include "zarn/core/check.h"
#include "zarn/core/log.h"

namespace {

constexpr const char* TAG = "RpcSrv";

// The largest frame decoded. The decoder allocates string and bytes fields at their announced
// size before their data arrives, so the prefix is checked before anything is decoded; 64 KiB is
// also the decoder's own limit for one field.
constexpr uint32_t kFrameSizeMax = 64 * 1024;

void notify_buffer_is_empty(RpcSession* session) {
    zarn_check(zarn_mutex_acquire(session->callbacks_mutex, ZarnWaitForever) == ZarnStatusOk);
    if(session->buffer_is_empty_callback) session->buffer_is_empty_callback(session->context);
    zarn_check(zarn_mutex_release(session->callbacks_mutex) == ZarnStatusOk);
}

void drain_input(RpcSession* session) {
    uint8_t scrap[64];
    while(zarn_stream_buffer_receive(session->stream, scrap, sizeof(scrap), 0) > 0) {
    }
}

// Reads exactly `count` bytes, waiting for the transport as long as the session lives. After a
// decode error everything received is thrown away, so the read never completes.
bool read_input(pb_istream_t* istream, pb_byte_t* buffer, size_t count) {
    RpcSession* session = static_cast<RpcSession*>(istream->state);
    if(session->terminate) return false;

    size_t received = 0;
    for(;;) {
        if(session->decode_error) {
            drain_input(session);
        } else {
            received += zarn_stream_buffer_receive(session->stream, buffer + received, count - received, 0);
        }
        if(zarn_stream_buffer_is_empty(session->stream)) notify_buffer_is_empty(session);
        if(received == count) return true;

        const uint32_t flags =
            zarn_thread_flags_wait(RpcEvtNewData | RpcEvtDisconnect, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_check(!(flags & ZarnFlagError));
        if(flags & RpcEvtDisconnect) {
            if(zarn_stream_buffer_is_empty(session->stream)) {
                session->terminate = true;
                istream->bytes_left = 0;
                return false;
            }
            // Whatever arrived before the close is still decoded.
            zarn_thread_flags_set(zarn_thread_get_current_id(), RpcEvtDisconnect);
        }
    }
}

bool decode_content(pb_istream_t* stream, const pb_field_iter_t* field, void** arg) {
    RpcSession* session = static_cast<RpcSession*>(*arg);
    const auto found = session->handlers.find(uint16_t(field->tag));
    if(found != session->handlers.end() && found->second.decode_submessage) {
        if(!found->second.decode_submessage(stream, field, &found->second.context)) return false;
        if(stream->bytes_left == 0) return true;
    }
    // Consuming the whole submessage here tells the decoder not to decode it again.
    return rpc_decode_content_watching_strings(stream, field, &session->string_with_nul);
}

// One frame: its length prefix, checked against the limit, then exactly that many bytes.
bool decode_frame(RpcSession* session, pb_istream_t* istream) {
    uint32_t length = 0;
    if(!pb_decode_varint32(istream, &length)) return false;
    if(length > kFrameSizeMax) PB_RETURN_ERROR(istream, "frame too large");
    istream->bytes_left = length;
    session->string_with_nul = false;
    session->decoded_message->cb_content.funcs.decode = decode_content;
    session->decoded_message->cb_content.arg = session;
    if(!pb_decode(istream, PB_Main_fields, session->decoded_message)) return false;
    if(session->decoded_message->which_content == 0) PB_RETURN_ERROR(istream, "no content");
    return true;
}

void dispatch(RpcSession* session) {
    const PB_Main* message = session->decoded_message;
    const auto found = session->handlers.find(message->which_content);
    if(found != session->handlers.end()) {
        if(!found->second.message_handler) return;
        if(rpc_is_refused_while_pin_locked(message->which_content) && rpc_is_pin_locked()) {
            ZARN_LOG_W(TAG, "Message(%d) refused while PIN-locked", message->which_content);
            rpc_send_and_release_empty(session, message->command_id, PB_CommandStatus_ERROR_APP_SYSTEM_LOCKED);
            return;
        }
        zarn_check(zarn_mutex_acquire(session->rpc->busy_mutex, ZarnWaitForever) == ZarnStatusOk);
        found->second.message_handler(message, found->second.context);
        zarn_check(zarn_mutex_release(session->rpc->busy_mutex) == ZarnStatusOk);
    } else if(!session->terminate) {
        ZARN_LOG_E(TAG, "Message(%d) decoded, but not implemented", message->which_content);
        rpc_send_and_release_empty(session, message->command_id, PB_CommandStatus_ERROR_NOT_IMPLEMENTED);
    }
}

void report_decode_error(RpcSession* session, const pb_istream_t* istream) {
    ZARN_LOG_E(TAG, "Decode failed, error: '%.128s'", istream->errmsg ? istream->errmsg : "(none)");
    session->decode_error = true;
    rpc_send_and_release_empty(session, 0, PB_CommandStatus_ERROR_DECODE);
    rpc_session_request_close(session);
    if(session->owner == RpcOwnerBle) {
        ZARN_LOG_E(TAG, "BLE session closed due to a decode error");
        Bt* bt = static_cast<Bt*>(zarn_record_open(RECORD_BT));
        bt_profile_restore_default(bt);
        zarn_record_close(RECORD_BT);
        ZARN_LOG_I(TAG, "Finished disconnecting the BLE session");
    }
}

} // namespace

int32_t rpc_session_worker(void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    ZARN_LOG_D(TAG, "Session started");
    while(!session->terminate) {
        pb_istream_t istream = {read_input, session, SIZE_MAX, nullptr};
        if(decode_frame(session, &istream)) {
            dispatch(session);
        } else {
            drain_input(session);
            if(!session->terminate) report_decode_error(session, &istream);
        }
        pb_release(PB_Main_fields, session->decoded_message);
    }
    ZARN_LOG_D(TAG, "Session terminated");
    return 0;
}
