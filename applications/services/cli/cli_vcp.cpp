// Command-line transport: one USB serial port, a shell per open terminal, and the byte path
// between the USB packets and the shell's pipe.
#include "cli_vcp.h"

#include <algorithm>
#include <atomic>

#include "applications/services/storage/storage.h"
#include "cli_main_commands.h"
#include "cli_plugins.h"
#include "lib/toolbox/cli/shell/cli_shell.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_usb_cdc.h"
#include "zarn/core/check.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

// Bridges a USB serial port to a command shell, with one service thread owning the session state.
// Driver callbacks only queue small events, and enable or disable requests arrive as messages; the
// event loop run by cli_vcp_srv takes both in turn, so the handlers need no locks among
// themselves. A raised DTR line creates a pipe and a shell on its far end, and a dropped one tears
// both down. In between, send_pending and receive_pending move one packet per call, started by a
// USB event or by a pipe callback.
constexpr const char* TAG = "CliVcp";
constexpr uint8_t kPort = 0;
constexpr size_t kPacketSize = CDC_DATA_SZ;
constexpr size_t kPipeSize = 192;
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kShellStartDelayMs = 33;
constexpr uint32_t kApiLockDone = 1;

enum CliVcpMessageType : uint8_t {
    CliVcpMessageTypeEnable = 0,
    CliVcpMessageTypeDisable = 1,
};

struct CliVcpMessage {
    CliVcpMessageType type;
    ZarnEventFlag* api_lock;
};

// The values double as bit positions in `overflow`, so they must stay below 8 to fit its uint8_t.
enum CliVcpInternalEvent : uint8_t {
    CliVcpInternalEventConnected = 0,
    CliVcpInternalEventDisconnected = 1,
    CliVcpInternalEventTxDone = 2,
    CliVcpInternalEventRx = 3,
};

} // namespace

struct CliVcp {
    ZarnEventLoop* event_loop;
    ZarnMessageQueue* message_queue;
    ZarnMessageQueue* internal_evt_queue;
    // Events the driver could not queue because the queue was full (bit n: event n). Of
    // Connected and Disconnected only the latest is kept; the other two are idempotent.
    std::atomic<uint8_t> overflow;
    bool is_enabled;
    bool is_connected;
    ZarnHalUsbInterface* previous_interface;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    volatile bool is_currently_transmitting;
    size_t previous_tx_length;
    CliRegistry* main_registry;
    CliShell* shell;
    // The external commands follow the card from the first session on.
    bool watching_card;
};

namespace {

uint8_t event_bit(CliVcpInternalEvent event) {
    return uint8_t(1u << event);
}

// Interrupt side: never waits; a full queue is remembered in `overflow` instead.
void queue_event(CliVcp* cli_vcp, CliVcpInternalEvent event) {
    if(zarn_message_queue_put(cli_vcp->internal_evt_queue, &event, 0) == ZarnStatusOk) return;
    // With Connected (1) and Rx (8) already held, `bits` is 9; a Disconnected (2) clears the
    // connection bits, 9 & ~3 = 8, then adds its own, giving 10.
    const uint8_t connection =
        event_bit(CliVcpInternalEventConnected) | event_bit(CliVcpInternalEventDisconnected);
    uint8_t bits = cli_vcp->overflow.load();
    uint8_t updated;
    do {
        updated = uint8_t(((event_bit(event) & connection) ? (bits & ~connection) : bits) | event_bit(event));
    } while(!cli_vcp->overflow.compare_exchange_weak(bits, updated));
}

void on_tx_done(void* context) {
    CliVcp* cli_vcp = static_cast<CliVcp*>(context);
    cli_vcp->is_currently_transmitting = false;
    queue_event(cli_vcp, CliVcpInternalEventTxDone);
}

void on_rx(void* context) {
    queue_event(static_cast<CliVcp*>(context), CliVcpInternalEventRx);
}

void on_state(void* context, uint8_t state) {
    if(state == 0) queue_event(static_cast<CliVcp*>(context), CliVcpInternalEventDisconnected);
}

void on_ctrl_line(void* context, uint8_t state) {
    queue_event(static_cast<CliVcp*>(context),
        (state & CdcCtrlLineDTR) ? CliVcpInternalEventConnected : CliVcpInternalEventDisconnected);
}

CdcCallbacks cdc_callbacks = {on_tx_done, on_rx, on_state, on_ctrl_line, nullptr};

// Takes up to one packet from the shell; after a full packet with nothing behind it an empty
// packet ends the transfer for the host.
void send_pending(CliVcp* cli_vcp) {
    if(!cli_vcp->is_connected || cli_vcp->is_currently_transmitting) return;
    uint8_t packet[kPacketSize];
    const size_t length = pipe_receive(cli_vcp->own_pipe, packet, std::min(pipe_bytes_available(cli_vcp->own_pipe), kPacketSize));
    // After a full packet the next TxDone finds length 0 and previous_tx_length equal to
    // kPacketSize, so an empty packet goes out and 0 is stored; the TxDone after that sends
    // nothing and the chain stops.
    if(length > 0 || cli_vcp->previous_tx_length == kPacketSize) {
        // Set before the send, since on_tx_done may run before zarn_hal_cdc_send returns; set
        // afterwards, the flag could stay true and block all further output.
        cli_vcp->is_currently_transmitting = true;
        zarn_hal_cdc_send(kPort, packet, uint16_t(length));
    }
    cli_vcp->previous_tx_length = length;
}

// Takes the waiting USB packet only when the pipe can hold a whole one.
void receive_pending(CliVcp* cli_vcp) {
    // Without room the packet stays with the driver, and on_shell_space tries again when the shell
    // has read from the pipe.
    if(!cli_vcp->is_connected || pipe_spaces_available(cli_vcp->own_pipe) < kPacketSize) return;
    uint8_t packet[kPacketSize];
    const int32_t length = zarn_hal_cdc_receive(kPort, packet, kPacketSize);
    if(length > 0) pipe_send(cli_vcp->own_pipe, packet, size_t(length));
}

void on_shell_data(PipeSide* pipe, void* context) {
    send_pending(static_cast<CliVcp*>(context));
}

void on_shell_space(PipeSide* pipe, void* context) {
    receive_pending(static_cast<CliVcp*>(context));
}

void connect(CliVcp* cli_vcp) {
    if(cli_vcp->is_connected) return;
    ZARN_LOG_D(TAG, "Connected");
    cli_vcp->is_connected = true;
    // A packet in flight when the last terminal went may never be confirmed.
    cli_vcp->is_currently_transmitting = false;
    cli_vcp->previous_tx_length = 0;

    const PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    cli_vcp->own_pipe = bundle.alices_side;
    cli_vcp->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(cli_vcp->own_pipe, cli_vcp->event_loop);
    pipe_set_callback_context(cli_vcp->own_pipe, cli_vcp);
    pipe_set_data_arrived_callback(cli_vcp->own_pipe, on_shell_data, ZarnEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(cli_vcp->own_pipe, on_shell_space, ZarnEventLoopEventFlagEdge);

    if(!cli_vcp->watching_card && zarn_record_exists(RECORD_STORAGE)) {
        cli_plugins_watch_card(cli_vcp->main_registry, cli_vcp->event_loop);
        cli_vcp->watching_card = true;
    }
    zarn_delay_ms(kShellStartDelayMs);
    cli_vcp->shell = cli_shell_alloc(
        cli_main_motd, nullptr, cli_vcp->shell_pipe, cli_vcp->main_registry, &cli_main_external_config);
    cli_shell_start(cli_vcp->shell);
    receive_pending(cli_vcp);
}

void disconnect(CliVcp* cli_vcp) {
    if(!cli_vcp->is_connected) return;
    ZARN_LOG_D(TAG, "Disconnected");
    cli_vcp->is_connected = false;
    // This end is closed first: nothing else here tells the shell to stop, and the join waits for
    // its thread. The shell's own end is freed only after the join, as the shell may use it until
    // then.
    pipe_detach_from_event_loop(cli_vcp->own_pipe);
    pipe_free(cli_vcp->own_pipe);
    cli_shell_join(cli_vcp->shell);
    cli_shell_free(cli_vcp->shell);
    pipe_free(cli_vcp->shell_pipe);
    cli_vcp->own_pipe = nullptr;
    cli_vcp->shell_pipe = nullptr;
    cli_vcp->shell = nullptr;
}

void handle_event(CliVcp* cli_vcp, CliVcpInternalEvent event) {
    switch(event) {
    case CliVcpInternalEventConnected:
        connect(cli_vcp);
        break;
    case CliVcpInternalEventDisconnected:
        disconnect(cli_vcp);
        break;
    case CliVcpInternalEventTxDone:
        send_pending(cli_vcp);
        break;
    case CliVcpInternalEventRx:
        receive_pending(cli_vcp);
        break;
    }
}

void on_internal_event(ZarnEventLoopObject* object, void* context) {
    CliVcp* cli_vcp = static_cast<CliVcp*>(context);
    CliVcpInternalEvent event;
    zarn_check(zarn_message_queue_get(cli_vcp->internal_evt_queue, &event, 0) == ZarnStatusOk);
    handle_event(cli_vcp, event);

    // The exchange reads and clears in one step, so a bit set by an interrupt meanwhile is either
    // in `lost` or kept for the next event.
    const uint8_t lost = cli_vcp->overflow.exchange(0);
    // Connection changes come before data, since both data handlers do nothing while disconnected;
    // at most one of the first two bits is set.
    for(CliVcpInternalEvent again : {CliVcpInternalEventDisconnected, CliVcpInternalEventConnected,
            CliVcpInternalEventRx, CliVcpInternalEventTxDone}) {
        if(lost & event_bit(again)) handle_event(cli_vcp, again);
    }
}

void enable(CliVcp* cli_vcp) {
    if(cli_vcp->is_enabled) return;
    ZARN_LOG_D(TAG, "Enabling");
    cli_vcp->previous_interface = zarn_hal_usb_get_config();
    // A locked mode that already is the serial port (a session over it) can still carry the shell.
    if(!zarn_hal_usb_set_config(&usb_cdc_single, nullptr) && zarn_hal_usb_get_config() != &usb_cdc_single) {
        ZARN_LOG_E(TAG, "USB mode is locked, the command line stays off");
        return;
    }
    zarn_hal_cdc_set_callbacks(kPort, &cdc_callbacks, cli_vcp);
    cli_vcp->is_enabled = true;
}

void disable(CliVcp* cli_vcp) {
    if(!cli_vcp->is_enabled) return;
    ZARN_LOG_D(TAG, "Disabling");
    zarn_hal_cdc_set_callbacks(kPort, nullptr, nullptr);
    if(!zarn_hal_usb_set_config(cli_vcp->previous_interface, nullptr)) {
        ZARN_LOG_E(TAG, "USB mode is locked, the previous mode stays off");
    }
    cli_vcp->is_enabled = false;
}

void on_message(ZarnEventLoopObject* object, void* context) {
    CliVcp* cli_vcp = static_cast<CliVcp*>(context);
    CliVcpMessage message;
    zarn_check(zarn_message_queue_get(cli_vcp->message_queue, &message, 0) == ZarnStatusOk);
    if(message.type == CliVcpMessageTypeEnable) {
        enable(cli_vcp);
    } else {
        disable(cli_vcp);
    }
    // Last step, because the caller frees the flag once its wait ends; touching message.api_lock
    // after this could use freed memory.
    zarn_event_flag_set(message.api_lock, kApiLockDone);
}

// Turns a request into a blocking call. It must not come from the service thread, which would then
// wait here for an answer only it can give. Several callers may queue at once, each with its own
// flag.
void call(CliVcp* cli_vcp, CliVcpMessageType type) {
    zarn_check(cli_vcp);
    CliVcpMessage message = {type, zarn_event_flag_alloc()};
    zarn_check(zarn_message_queue_put(cli_vcp->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
    zarn_event_flag_wait(message.api_lock, kApiLockDone, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.api_lock);
}

} // namespace

void cli_vcp_enable(CliVcp* cli_vcp) {
    call(cli_vcp, CliVcpMessageTypeEnable);
}

void cli_vcp_disable(CliVcp* cli_vcp) {
    call(cli_vcp, CliVcpMessageTypeDisable);
}

int32_t cli_vcp_srv(void* p) {
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) {
        ZARN_LOG_W(TAG, "Skipping start in special boot mode");
        // The thread parks itself before any record is created, so this service does not publish
        // RECORD_CLI_VCP in these boot modes.
        zarn_thread_suspend(zarn_thread_get_current_id());
        return 0;
    }

    CliVcp* cli_vcp = new CliVcp{};
    cli_vcp->event_loop = zarn_event_loop_alloc();
    cli_vcp->message_queue = zarn_message_queue_alloc(kQueueLength, sizeof(CliVcpMessage));
    cli_vcp->internal_evt_queue = zarn_message_queue_alloc(kQueueLength, sizeof(CliVcpInternalEvent));
    zarn_event_loop_subscribe_message_queue(
        cli_vcp->event_loop, cli_vcp->message_queue, ZarnEventLoopEventIn, on_message, cli_vcp);
    zarn_event_loop_subscribe_message_queue(
        cli_vcp->event_loop, cli_vcp->internal_evt_queue, ZarnEventLoopEventIn, on_internal_event, cli_vcp);
    cli_vcp->main_registry = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    // The queues and the registry are ready before the record is published, so a caller can send a
    // request at once; it waits in the queue until the loop runs.
    zarn_record_create(RECORD_CLI_VCP, cli_vcp);
    zarn_event_loop_run(cli_vcp->event_loop);
    return 0;
}
