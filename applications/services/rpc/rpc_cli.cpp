// Command-line transport: "start_rpc_session" turns the shell's pipe into a USB RPC session until the
// terminal goes away, the session asks to close, or the session stops taking bytes. What the host
// sent for the session after it ended is thrown away, so none of it reaches the shell as typing.
#include "rpc_i.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>

#include "lib/toolbox/cli/pipe.h"
#include "targets/zarn_hal/zarn_hal_usb.h"
#include "zarn/core/check.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/thread.h"

namespace {

constexpr const char* TAG = "RpcCli";
constexpr size_t kChunkSize = 64;
constexpr uint32_t kFeedTimeoutMs = 3000;
// After the session: the line counts as quiet, and the shell takes over, once nothing has come
// for this long (or the terminal has closed).
constexpr uint32_t kQuietLineMs = 500;
// Thread flag of the command's thread: the session has been freed. A flag, not a semaphore the
// command frees, so nothing of ours is touched after the wake-up.
constexpr uint32_t kTerminatedFlag = (1 << 0);

struct CliSession {
    PipeSide* pipe;
    RpcSession* session;
    ZarnEventLoop* loop;
    ZarnThreadId thread;
};

void send_bytes(void* context, uint8_t* bytes, size_t bytes_len) {
    pipe_send(static_cast<CliSession*>(context)->pipe, bytes, bytes_len);
}

void session_closed(void* context) {
    zarn_event_loop_stop(static_cast<CliSession*>(context)->loop);
}

void session_terminated(void* context) {
    zarn_thread_flags_set(static_cast<CliSession*>(context)->thread, kTerminatedFlag);
}

// Feeds what the pipe holds; false when the session did not take it all in time, which ends the
// session rather than losing bytes in the middle of a frame.
bool feed_available(CliSession* cli) {
    uint8_t buffer[kChunkSize];
    for(size_t available = pipe_bytes_available(cli->pipe); available > 0;
        available = pipe_bytes_available(cli->pipe)) {
        const size_t received = pipe_receive(cli->pipe, buffer, std::min(available, kChunkSize));
        if(rpc_session_feed(cli->session, buffer, received, kFeedTimeoutMs) != received) return false;
    }
    return true;
}

void on_data_arrived(PipeSide* pipe, void* context) {
    CliSession* cli = static_cast<CliSession*>(context);
    if(!feed_available(cli)) {
        ZARN_LOG_W(TAG, "Session took no input for %" PRIu32 " ms, closing it", kFeedTimeoutMs);
        zarn_event_loop_stop(cli->loop);
    }
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    CliSession* cli = static_cast<CliSession*>(context);
    feed_available(cli);
    zarn_event_loop_stop(cli->loop);
}

} // namespace

void rpc_cli_command_start_session(PipeSide* pipe, ZarnString* args, void* context) {
    Rpc* rpc = static_cast<Rpc*>(context);
    zarn_check(rpc);
    ZARN_LOG_D(TAG, "Free memory %lu", static_cast<unsigned long>(memmgr_get_free_heap()));

    zarn_hal_usb_lock();
    // Opening never fails: running out of memory stops the device before it could return.
    RpcSession* session = rpc_session_open(rpc, RpcOwnerUsb);

    CliSession cli = {pipe, session, zarn_event_loop_alloc(), zarn_thread_get_current_id()};
    rpc_session_set_context(session, &cli);
    rpc_session_set_send_bytes_callback(session, send_bytes);
    rpc_session_set_close_callback(session, session_closed);
    rpc_session_set_terminated_callback(session, session_terminated);

    pipe_attach_to_event_loop(pipe, cli.loop);
    pipe_set_callback_context(pipe, &cli);
    pipe_set_data_arrived_callback(pipe, on_data_arrived, 0);
    pipe_set_broken_callback(pipe, on_pipe_broken, 0);
    zarn_event_loop_run(cli.loop);
    pipe_detach_from_event_loop(pipe);

    rpc_session_close(session);
    const uint32_t flags = zarn_thread_flags_wait(kTerminatedFlag, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_check(!(flags & ZarnFlagError));
    zarn_event_loop_free(cli.loop);

    const size_t dropped = pipe_discard_until_quiet(pipe, SIZE_MAX, kQuietLineMs);
    if(dropped > 0) ZARN_LOG_W(TAG, "Session ended, %zu bytes sent for it dropped", dropped);
    zarn_hal_usb_unlock();
}
