// Expansion worker: owns the port for one module session. The receive interrupt only fills the
// 67-byte stream buffer and raises thread flags; the worker reads whole frames from it and answers
// by the state of the session (handshake, connected, RPC active). The RPC session's thread sends
// its replies as Data frames itself, one per acknowledgement.
//
// Frames go out under one transmit lock, body and checksum together: the RPC thread's Data frames
// and the worker's heartbeats and status answers would otherwise interleave on the wire.
#include "expansion_worker.h"

#include <algorithm>

#include "applications/services/power/power.h"
#include "applications/services/rpc/rpc.h"
#include "expansion_protocol.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_serial.h"
#include "targets/zarn_hal/zarn_hal_serial_control.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/record.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/stream_buffer.h"
#include "zarn/core/thread.h"

namespace {

constexpr const char* TAG = "ExpansionSrv";
constexpr uint32_t kStackSize = 768;
constexpr uint32_t kInitialBaudRate = 9600;
// One whole frame with its checksum.
constexpr size_t kRxBufferSize = EXPANSION_PROTOCOL_MAX_FRAME_SIZE + 1;
// Longest silence of the module, the module's time to acknowledge a Data frame, and the RPC
// session's time to take the bytes of one.
constexpr uint32_t kReadTimeoutMs = 250;
constexpr uint32_t kAckTimeoutMs = 250;
constexpr uint32_t kFeedTimeoutMs = 250;

typedef enum {
    ExpansionWorkerStateHandShake = 0,
    ExpansionWorkerStateConnected = 1,
    ExpansionWorkerStateRpcActive = 2,
} ExpansionWorkerState;

typedef enum {
    ExpansionWorkerExitReasonUnknown = 0,
    ExpansionWorkerExitReasonUser = 1,
    ExpansionWorkerExitReasonError = 2,
    ExpansionWorkerExitReasonTimeout = 3,
} ExpansionWorkerExitReason;

typedef enum {
    ExpansionWorkerFlagStop = 1 << 0,
    ExpansionWorkerFlagData = 1 << 1,
    ExpansionWorkerFlagError = 1 << 2,
} ExpansionWorkerFlag;
constexpr uint32_t kWorkerFlags = ExpansionWorkerFlagStop | ExpansionWorkerFlagData | ExpansionWorkerFlagError;

constexpr uint32_t kRxErrorEvents = ZarnHalSerialRxEventFrameError | ZarnHalSerialRxEventNoiseError |
                                    ZarnHalSerialRxEventOverrunError | ZarnHalSerialRxEventParityError;

} // namespace

struct ExpansionWorker {
    ZarnThread* thread;
    ZarnStreamBuffer* rx_buf;
    ZarnMutex* tx_mutex;
    // The RPC send window: one Data frame on its way, present while RPC is active.
    ZarnSemaphore* tx_semaphore;
    ZarnHalSerialId serial_id;
    ZarnHalSerialHandle* serial_handle;
    RpcSession* rpc_session;
    ExpansionWorkerState state;
    ExpansionWorkerExitReason exit_reason;
    ExpansionWorkerCallback callback;
    void* cb_context;
};

namespace {

void raise_flags(ExpansionWorker* worker, uint32_t flags) {
    zarn_thread_flags_set(zarn_thread_get_id(worker->thread), flags);
}

// Interrupt context: bytes into the buffer, errors as a flag.
void rx_callback(ZarnHalSerialHandle* handle, ZarnHalSerialRxEvent event, void* context) {
    ExpansionWorker* worker = static_cast<ExpansionWorker*>(context);
    if(event & ZarnHalSerialRxEventData) {
        while(zarn_hal_serial_async_rx_available(handle)) {
            const uint8_t byte = zarn_hal_serial_async_rx(handle);
            // A full buffer drops the byte: its frame then fails the checksum, as on a noisy line.
            (void)zarn_stream_buffer_send(worker->rx_buf, &byte, 1, 0);
        }
        raise_flags(worker, ExpansionWorkerFlagData);
    }
    if(event & kRxErrorEvents) raise_flags(worker, ExpansionWorkerFlagError);
}

bool send_frame(ExpansionWorker* worker, const ExpansionFrame& frame) {
    uint8_t bytes[EXPANSION_PROTOCOL_MAX_FRAME_SIZE];
    const size_t size = expansion_frame_encode(&frame, bytes);
    if(!size) return false;
    const uint8_t checksum = expansion_frame_checksum(bytes, size);
    zarn_check(zarn_mutex_acquire(worker->tx_mutex, ZarnWaitForever) == ZarnStatusOk);
    zarn_hal_serial_tx(worker->serial_handle, bytes, size);
    zarn_hal_serial_tx_wait_complete(worker->serial_handle);
    zarn_hal_serial_tx(worker->serial_handle, &checksum, 1);
    zarn_hal_serial_tx_wait_complete(worker->serial_handle);
    zarn_check(zarn_mutex_release(worker->tx_mutex) == ZarnStatusOk);
    return true;
}

bool send_heartbeat(ExpansionWorker* worker) {
    ExpansionFrame frame = {};
    frame.type = ExpansionFrameTypeHeartbeat;
    return send_frame(worker, frame);
}

bool send_status(ExpansionWorker* worker, ExpansionFrameError error) {
    ExpansionFrame frame = {};
    frame.type = ExpansionFrameTypeStatus;
    frame.content.error = uint8_t(error);
    return send_frame(worker, frame);
}

// The session's send callback, on the RPC thread: one Data frame per acknowledgement of the one
// before. A module that does not acknowledge in time ends the worker and the rest is dropped.
void rpc_send_bytes(void* context, uint8_t* bytes, size_t bytes_len) {
    ExpansionWorker* worker = static_cast<ExpansionWorker*>(context);
    while(bytes_len > 0) {
        if(zarn_semaphore_acquire(worker->tx_semaphore, kAckTimeoutMs) != ZarnStatusOk) {
            raise_flags(worker, ExpansionWorkerFlagError);
            return;
        }
        ExpansionFrame frame = {};
        frame.type = ExpansionFrameTypeData;
        frame.content.data.size = uint8_t(std::min<size_t>(bytes_len, EXPANSION_PROTOCOL_MAX_DATA_SIZE));
        std::copy_n(bytes, frame.content.data.size, frame.content.data.bytes);
        if(!send_frame(worker, frame)) return;
        bytes += frame.content.data.size;
        bytes_len -= frame.content.data.size;
    }
}

bool rpc_start(ExpansionWorker* worker) {
    Rpc* rpc = static_cast<Rpc*>(zarn_record_open(RECORD_RPC));
    worker->rpc_session = rpc_session_open(rpc, RpcOwnerUart);
    zarn_record_close(RECORD_RPC);
    if(!worker->rpc_session) return false;
    worker->tx_semaphore = zarn_semaphore_alloc(1, 1);
    rpc_session_set_context(worker->rpc_session, worker);
    rpc_session_set_send_bytes_callback(worker->rpc_session, rpc_send_bytes);
    return true;
}

// Once close returns no send callback runs any more, so the window can go.
void rpc_stop(ExpansionWorker* worker) {
    rpc_session_close(worker->rpc_session);
    worker->rpc_session = nullptr;
    zarn_semaphore_free(worker->tx_semaphore);
    worker->tx_semaphore = nullptr;
}

void set_otg(bool enable) {
    Power* power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
    power_enable_otg(power, enable);
    zarn_record_close(RECORD_POWER);
}

// Waits for `size` bytes in slices of the read time-out; false, with the exit reason, when the
// module falls silent, a receive error comes or the worker is asked to stop.
bool receive_bytes(ExpansionWorker* worker, uint8_t* out, size_t size) {
    size_t got = 0;
    for(;;) {
        got += zarn_stream_buffer_receive(worker->rx_buf, out + got, size - got, 0);
        if(got == size) return true;
        const uint32_t flags = zarn_thread_flags_wait(kWorkerFlags, ZarnFlagWaitAny, kReadTimeoutMs);
        if(flags & ZarnFlagError) {
            worker->exit_reason = ExpansionWorkerExitReasonTimeout;
            return false;
        }
        if(flags & ExpansionWorkerFlagStop) {
            worker->exit_reason = ExpansionWorkerExitReasonUser;
            return false;
        }
        if(flags & ExpansionWorkerFlagError) {
            worker->exit_reason = ExpansionWorkerExitReasonError;
            return false;
        }
    }
}

// A stop or error raised while the module keeps the buffer full is seen before the next frame,
// not only once the module pauses.
bool pending_stop_or_error(ExpansionWorker* worker) {
    const uint32_t flags = zarn_thread_flags_get();
    if(flags & ExpansionWorkerFlagStop) {
        worker->exit_reason = ExpansionWorkerExitReasonUser;
        return true;
    }
    if(flags & ExpansionWorkerFlagError) {
        worker->exit_reason = ExpansionWorkerExitReasonError;
        return true;
    }
    return false;
}

// The type byte, the content the type calls for (for Data its size byte first) and the checksum.
bool receive_frame(ExpansionWorker* worker, ExpansionFrame* frame) {
    if(pending_stop_or_error(worker)) return false;
    uint8_t bytes[EXPANSION_PROTOCOL_MAX_FRAME_SIZE];
    if(!receive_bytes(worker, bytes, 1)) return false;
    const int fixed = expansion_frame_fixed_content_size(bytes[0]);
    if(fixed < 0) return false;
    size_t size = 1 + size_t(fixed);
    if(!receive_bytes(worker, bytes + 1, size_t(fixed))) return false;
    if(bytes[0] == ExpansionFrameTypeData) {
        if(bytes[1] > EXPANSION_PROTOCOL_MAX_DATA_SIZE) return false;
        if(!receive_bytes(worker, bytes + size, bytes[1])) return false;
        size += bytes[1];
    }
    uint8_t checksum;
    if(!receive_bytes(worker, &checksum, 1)) return false;
    if(checksum != expansion_frame_checksum(bytes, size)) return false;
    return expansion_frame_decode(bytes, size, frame);
}

bool handle_handshake(ExpansionWorker* worker, const ExpansionFrame& frame) {
    if(frame.type != ExpansionFrameTypeBaudRate) return false;
    const uint32_t baud = frame.content.baud;
    ZARN_LOG_D(TAG, "Proposed baud rate: %lu", static_cast<unsigned long>(baud));
    if(!zarn_hal_serial_is_baud_rate_supported(worker->serial_handle, baud)) {
        ZARN_LOG_E(TAG, "Bad baud rate");
        return send_status(worker, ExpansionFrameErrorBaudRate);
    }
    worker->state = ExpansionWorkerStateConnected;
    // The answer goes out whole at the old rate; the module switches once it has it.
    if(!send_status(worker, ExpansionFrameErrorNone)) return false;
    zarn_hal_serial_set_br(worker->serial_handle, baud);
    return true;
}

bool handle_connected(ExpansionWorker* worker, const ExpansionFrame& frame) {
    if(frame.type == ExpansionFrameTypeHeartbeat) return send_heartbeat(worker);
    if(frame.type != ExpansionFrameTypeControl) return false;
    switch(frame.content.command) {
    case ExpansionFrameControlCommandStartRpc:
        if(!rpc_start(worker)) return false;
        worker->state = ExpansionWorkerStateRpcActive;
        return send_status(worker, ExpansionFrameErrorNone);
    case ExpansionFrameControlCommandEnableOtg:
    case ExpansionFrameControlCommandDisableOtg:
        set_otg(frame.content.command == ExpansionFrameControlCommandEnableOtg);
        return send_status(worker, ExpansionFrameErrorNone);
    default:
        return false;
    }
}

bool handle_rpc_active(ExpansionWorker* worker, const ExpansionFrame& frame) {
    switch(frame.type) {
    case ExpansionFrameTypeHeartbeat:
        return send_heartbeat(worker);
    case ExpansionFrameTypeStatus:
        if(frame.content.error != ExpansionFrameErrorNone) return false;
        // A module may acknowledge once too often; the window is then free already and stays so.
        static_cast<void>(zarn_semaphore_release(worker->tx_semaphore));
        return true;
    case ExpansionFrameTypeControl:
        if(frame.content.command != ExpansionFrameControlCommandStopRpc) return false;
        worker->state = ExpansionWorkerStateConnected;
        rpc_stop(worker);
        return send_status(worker, ExpansionFrameErrorNone);
    case ExpansionFrameTypeData: {
        // The module learns that the frame arrived before the session takes it: the order the
        // module side relies on.
        if(!send_status(worker, ExpansionFrameErrorNone)) return false;
        const size_t size = frame.content.data.size;
        return rpc_session_feed(worker->rpc_session, frame.content.data.bytes, size, kFeedTimeoutMs) == size;
    }
    default:
        return false;
    }
}

bool handle_frame(ExpansionWorker* worker, const ExpansionFrame& frame) {
    switch(worker->state) {
    case ExpansionWorkerStateHandShake:
        return handle_handshake(worker, frame);
    case ExpansionWorkerStateConnected:
        return handle_connected(worker, frame);
    case ExpansionWorkerStateRpcActive:
        return handle_rpc_active(worker, frame);
    }
    return false;
}

void run_session(ExpansionWorker* worker) {
    ZARN_LOG_D(TAG, "Worker started");
    worker->state = ExpansionWorkerStateHandShake;
    worker->exit_reason = ExpansionWorkerExitReasonUnknown;
    zarn_hal_serial_init(worker->serial_handle, kInitialBaudRate);
    zarn_hal_serial_async_rx_start(worker->serial_handle, rx_callback, worker, true);

    bool running = send_heartbeat(worker);
    while(running) {
        ExpansionFrame frame;
        running = receive_frame(worker, &frame) && handle_frame(worker, frame);
    }

    zarn_hal_serial_async_rx_stop(worker->serial_handle);
    if(worker->state == ExpansionWorkerStateRpcActive) rpc_stop(worker);
    ZARN_LOG_D(TAG, "Worker stopped");
}

int32_t expansion_worker(void* context) {
    ExpansionWorker* worker = static_cast<ExpansionWorker*>(context);
    zarn_hal_power_insomnia_enter();
    // The port can have been taken between the module's edge and now (an application that took it
    // without disabling the service): the session ends as a failed one instead of halting.
    worker->serial_handle = zarn_hal_serial_control_acquire(worker->serial_id);
    if(worker->serial_handle) {
        run_session(worker);
        zarn_hal_serial_control_release(worker->serial_handle);
        worker->serial_handle = nullptr;
    } else {
        ZARN_LOG_E(TAG, "Serial port is busy");
        worker->exit_reason = ExpansionWorkerExitReasonError;
    }
    zarn_hal_power_insomnia_exit();
    if(worker->exit_reason != ExpansionWorkerExitReasonUser && worker->callback) {
        worker->callback(worker->cb_context);
    }
    return 0;
}

} // namespace

ExpansionWorker* expansion_worker_alloc(ZarnHalSerialId serial_id) {
    ExpansionWorker* worker = new ExpansionWorker{};
    worker->thread = zarn_thread_alloc_ex("ExpansionSrvWorker", kStackSize, expansion_worker, worker);
    zarn_thread_set_priority(worker->thread, ZarnThreadPriorityLow);
    worker->rx_buf = zarn_stream_buffer_alloc(kRxBufferSize, 1);
    worker->tx_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    worker->serial_id = serial_id;
    return worker;
}

void expansion_worker_free(ExpansionWorker* worker) {
    zarn_thread_join(worker->thread);
    zarn_thread_free(worker->thread);
    zarn_mutex_free(worker->tx_mutex);
    zarn_stream_buffer_free(worker->rx_buf);
    delete worker;
}

void expansion_worker_set_callback(ExpansionWorker* worker, ExpansionWorkerCallback callback, void* context) {
    worker->callback = callback;
    worker->cb_context = context;
}

void expansion_worker_start(ExpansionWorker* worker) {
    zarn_thread_start(worker->thread);
}

void expansion_worker_stop(ExpansionWorker* worker) {
    raise_flags(worker, ExpansionWorkerFlagStop);
    zarn_thread_join(worker->thread);
}
