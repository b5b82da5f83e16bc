// Screen RPC handlers: the frame-buffer stream to the host, key events injected from the host, the
// virtual display showing the host's frames, and the session's status-bar icon.
#include "rpc_enum.h"
#include "rpc_i.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/icon.h"
#include "applications/services/gui/view_port.h"
#include "assets/assets_icons.h"
#include "applications/services/input/input.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

constexpr const char* TAG = "RpcGui";
// rpc_send keeps the encoded message in a heap buffer, so this stack never has to hold a frame.
constexpr uint32_t kTransmitStackSize = 1024;
// A send that took at least this long is followed by a pause of a twentieth of its time.
constexpr uint32_t kSlowSendMs = 20;
// Upper limit of the pause. A send of 10000 ms gives 10000 / 20 = 500, so any longer send still
// waits only this long.
constexpr uint32_t kPauseMaxMs = 500;
constexpr size_t kDisplayWidth = 128;
constexpr size_t kDisplayHeight = 64;
// One byte of the frame buffer covers eight rows of a single column, and such a band of rows is a
// page.
constexpr size_t kPageHeight = 8;
// Sixteen bytes per row, since the canvas format packs eight neighbouring pixels of one row into a
// byte.
constexpr size_t kXbmRowBytes = kDisplayWidth / 8;

// Separate bits, because both can be pending when the transmit thread wakes.
enum TransmitFlags : uint32_t {
    TransmitFlagFrame = (1 << 0),
    TransmitFlagExit = (1 << 1),
};

// State of one session's screen handlers, passed to them as their context. Three threads touch it:
// the session worker runs the request handlers, the GUI thread runs the frame, draw and input
// callbacks, and the transmit thread sends frames. The two mutexes cover only the buffers with
// their companion fields; the rest relies on being set up before the callback or thread that reads
// it is registered or started.
struct RpcGuiSystem {
    RpcSession* session;
    Gui* gui;
    ZarnPubSub* input_events;
    // The newest frame the GUI committed, guarded by frame_mutex; the transmit thread copies it into
    // transmit_frame, so a slow send never holds up the GUI.
    std::vector<uint8_t> frame;
    // Belongs to the pixels in frame, so it is written and read under the same lock.
    CanvasOrientation frame_orientation;
    ZarnMutex* frame_mutex;
    // Exists only while streaming. From its start until it is joined, the transmit thread alone
    // touches it.
    PB_Main* transmit_frame;
    ZarnThread* transmit_thread;
    bool is_streaming;
    // For each key, the sequence number of its current press, or 0 while the host does not hold
    // it.
    std::array<uint32_t, InputKeyMAX> input_key_counter;
    // The last sequence number handed out. It skips 0, which means "not held" in
    // input_key_counter.
    uint32_t input_counter;
    // The host's newest frame as rows of pixels (bit 0 leftmost), ready for the canvas; guarded by
    // virtual_display_mutex, as the GUI thread draws it while the session worker replaces it.
    ViewPort* virtual_display_view_port;
    // 16 * 64 = 1024 bytes while the virtual display is shown, empty otherwise.
    std::vector<uint8_t> virtual_display_buffer;
    // False until a whole frame has arrived; the draw callback shows a waiting text until then.
    bool virtual_display_not_empty;
    bool virtual_display_send_input;
    ZarnMutex* virtual_display_mutex;
    // Stays null for a Bluetooth session, which gets no icon.
    ViewPort* rpc_session_active_viewport;
    const Icon* icon;
};

// Echoes the request's command_id so that the host can match the answer to its request.
void reply(RpcGuiSystem* system, const PB_Main* request, PB_CommandStatus status) {
    rpc_send_and_release_empty(system->session, request->command_id, status);
}

void lock_frame(RpcGuiSystem* system) {
    zarn_check(zarn_mutex_acquire(system->frame_mutex, ZarnWaitForever) == ZarnStatusOk);
}

void unlock_frame(RpcGuiSystem* system) {
    zarn_check(zarn_mutex_release(system->frame_mutex) == ZarnStatusOk);
}

// In the GUI thread, after every frame it sent to the display.
void frame_committed(uint8_t* data, size_t size, CanvasOrientation orientation, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    // The size is read without the lock because frame is resized only in start_screen_stream,
    // before this callback is registered.
    if(size != system->frame.size()) return;
    lock_frame(system);
    memcpy(system->frame.data(), data, size);
    system->frame_orientation = orientation;
    unlock_frame(system);
    // Flags do not count. Frames committed during a slow send overwrite each other and leave one
    // pending flag, so the next send carries the newest frame and the ones between are skipped.
    zarn_thread_flags_set(zarn_thread_get_id(system->transmit_thread), TransmitFlagFrame);
}

// Body of the transmit thread: sleeps until a frame or the exit is flagged, copies the frame under
// the lock and sends it with the lock released.
int32_t transmit_worker(void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    PB_Gui_ScreenFrame& out = system->transmit_frame->content.gui_screen_frame;
    for(;;) {
        const uint32_t flags =
            zarn_thread_flags_wait(TransmitFlagFrame | TransmitFlagExit, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_check(!(flags & ZarnFlagError));
        // Exit is tested first, so a frame flagged together with it is dropped and the join in
        // stop_stream waits for at most the send and pause already under way.
        if(flags & TransmitFlagExit) break;
        lock_frame(system);
        // Both sides hold the same number of bytes, as start_screen_stream sizes them from one
        // value.
        memcpy(out.data->bytes, system->frame.data(), system->frame.size());
        out.orientation = PB_Gui_ScreenOrientation(system->frame_orientation);
        unlock_frame(system);

        const uint32_t start = zarn_get_tick();
        rpc_send(system->session, system->transmit_frame);
        // Unsigned subtraction keeps the difference right when the tick counter wraps during the
        // send.
        const uint32_t took_ms = (zarn_get_tick() - start) * 1000 / zarn_kernel_get_tick_frequency();
        // A 19 ms send goes on at once, one of 20 ms pauses 1 ms and one of 400 ms pauses 20 ms,
        // which leaves a congested link some room for other traffic.
        if(took_ms >= kSlowSendMs) zarn_delay_ms(std::min(took_ms / kSlowSendMs, kPauseMaxMs));
    }
    return 0;
}

// Ends the stream and frees what start_screen_stream made; without a stream it does nothing, so
// the stop request and the teardown can both call it.
void stop_stream(RpcGuiSystem* system) {
    if(!system->is_streaming) return;
    system->is_streaming = false;
    // The callback goes first, because it sets flags on the transmit thread, which is freed below.
    gui_remove_framebuffer_callback(system->gui, frame_committed, system);
    zarn_thread_flags_set(zarn_thread_get_id(system->transmit_thread), TransmitFlagExit);
    // The thread may still be inside rpc_send with transmit_frame, so the message is released only
    // after the join.
    zarn_thread_join(system->transmit_thread);
    zarn_thread_free(system->transmit_thread);
    system->transmit_thread = nullptr;
    // Frees the malloc'd data array inside the message; the message itself came from new and is
    // deleted separately.
    pb_release(PB_Main_fields, system->transmit_frame);
    delete system->transmit_frame;
    system->transmit_frame = nullptr;
}

void start_screen_stream(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "StartScreenStream");
    if(system->is_streaming) return reply(system, request, PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED);
    // Answered before the transmit thread exists, so the host receives the OK ahead of the first
    // frame.
    reply(system, request, PB_CommandStatus_OK);
    system->is_streaming = true;

    const size_t size = gui_get_framebuffer_size(system->gui);
    // frame_committed ignores frames of another size, so this has to be done before it is
    // registered.
    system->frame.assign(size, 0);
    system->transmit_frame = new PB_Main(PB_Main_init_zero);
    system->transmit_frame->which_content = PB_Main_gui_screen_frame_tag;
    // Allocated with malloc because pb_release frees it in stop_stream. The macro adds the array's
    // header to the payload size.
    pb_bytes_array_t* data = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(size)));
    data->size = pb_size_t(size);
    system->transmit_frame->content.gui_screen_frame.data = data;

    system->transmit_thread = zarn_thread_alloc_ex("GuiRpcWorker", kTransmitStackSize, transmit_worker, system);
    zarn_thread_start(system->transmit_thread);
    // Registered last, since frame_committed needs the sized buffer and a running thread to flag.
    gui_add_framebuffer_callback(system->gui, frame_committed, system);
}

// Replies OK even when nothing was streaming. The reply follows the join, so no frame of the
// stream comes after it.
void stop_screen_stream(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "StopScreenStream");
    stop_stream(system);
    reply(system, request, PB_CommandStatus_OK);
}

void lock_virtual_display(RpcGuiSystem* system) {
    zarn_check(zarn_mutex_acquire(system->virtual_display_mutex, ZarnWaitForever) == ZarnStatusOk);
}

void unlock_virtual_display(RpcGuiSystem* system) {
    zarn_check(zarn_mutex_release(system->virtual_display_mutex) == ZarnStatusOk);
}

// A frame from the host in the frame buffer's layout (8 pages of 128 column bytes, bit 0 the top
// row of its page) into the display buffer's rows. False when its size is not a whole frame.
bool store_host_frame(RpcGuiSystem* system, const pb_bytes_array_t* data) {
    // A whole frame is 128 * 64 / 8 = 1024 bytes. Anything else is refused before the lock is
    // taken, which leaves the shown frame as it was. Callers must have sized
    // virtual_display_buffer already.
    if(!data || data->size != kDisplayWidth * kDisplayHeight / 8) return false;
    lock_virtual_display(system);
    // The loop below only sets bits, so pixels of the previous frame have to be cleared first.
    std::fill(system->virtual_display_buffer.begin(), system->virtual_display_buffer.end(), 0);
    for(size_t y = 0; y < kDisplayHeight; y++) {
        for(size_t x = 0; x < kDisplayWidth; x++) {
            // Pixel x = 10, y = 13 lies in page 1, so its byte is 1 * 128 + 10 = 138 and its bit
            // is 13 % 8 = 5.
            const uint8_t column = data->bytes[(y / kPageHeight) * kDisplayWidth + x];
            if(column & (1u << (y % kPageHeight))) {
                // The same pixel lands in byte 13 * 16 + 10 / 8 = 209, bit 10 % 8 = 2.
                system->virtual_display_buffer[y * kXbmRowBytes + x / 8] |= uint8_t(1u << (x % 8));
            }
        }
    }
    system->virtual_display_not_empty = true;
    unlock_virtual_display(system);
    return true;
}

// Draws under the lock, so a frame arriving meanwhile waits and never shows half replaced.
void virtual_display_draw(Canvas* canvas, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    lock_virtual_display(system);
    if(system->virtual_display_not_empty) {
        canvas_draw_xbm(canvas, 0, 0, kDisplayWidth, kDisplayHeight, system->virtual_display_buffer.data());
    } else {
        canvas_set_font(canvas, FontPrimary);
        canvas_draw_str_aligned(canvas, 64, 20, AlignCenter, AlignCenter, "Virtual Display");
        canvas_draw_str_aligned(canvas, 64, 36, AlignCenter, AlignCenter, "Waiting for frames...");
    }
    unlock_virtual_display(system);
}

// In the GUI thread: local keys go to the host with the host's own key and type numbering.
void virtual_display_input(InputEvent* event, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    // Without forwarding, the key event is simply dropped here.
    if(!system->virtual_display_send_input) return;
    ZARN_LOG_D(TAG, "VirtualDisplay: SendInputEvent");
    // The command_id stays 0, as this message answers no request.
    PB_Main message = PB_Main_init_zero;
    message.command_status = PB_CommandStatus_OK;
    message.which_content = PB_Main_gui_send_input_event_request_tag;
    message.content.gui_send_input_event_request.key = PB_Gui_InputKey(event->key);
    message.content.gui_send_input_event_request.type = PB_Gui_InputType(event->type);
    rpc_send_and_release(system->session, &message);
}

// Takes the virtual display down if there is one; called for the stop request and at session
// teardown.
void remove_virtual_display(RpcGuiSystem* system) {
    if(!system->virtual_display_view_port) return;
    // Out of the GUI before it is freed, so the GUI holds no pointer to a dead view port.
    gui_remove_view_port(system->gui, system->virtual_display_view_port);
    view_port_free(system->virtual_display_view_port);
    system->virtual_display_view_port = nullptr;
    lock_virtual_display(system);
    // Buffer and flag change under one lock, because a set flag promises a full buffer to the draw
    // callback.
    system->virtual_display_buffer.clear();
    system->virtual_display_not_empty = false;
    unlock_virtual_display(system);
}

void start_virtual_display(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "StartVirtualDisplay");
    // The view port pointer doubles as the "started" state for all virtual display handlers.
    if(system->virtual_display_view_port) {
        return reply(system, request, PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED);
    }
    const PB_Gui_StartVirtualDisplayRequest& start = request->content.gui_start_virtual_display_request;
    lock_virtual_display(system);
    // Sized before store_host_frame, which writes into it by index.
    system->virtual_display_buffer.assign(kXbmRowBytes * kDisplayHeight, 0);
    system->virtual_display_not_empty = false;
    unlock_virtual_display(system);
    // The result is ignored on purpose of the flow: a first frame of the wrong size leaves the
    // waiting text up and the display still starts.
    if(start.has_first_frame) store_host_frame(system, start.first_frame.data);
    system->virtual_display_send_input = start.send_input;
    if(start.send_input) ZARN_LOG_D(TAG, "VirtualDisplay: input forwarding requested");

    ViewPort* view_port = view_port_alloc();
    view_port_draw_callback_set(view_port, virtual_display_draw, system);
    view_port_input_callback_set(view_port, virtual_display_input, system);
    system->virtual_display_view_port = view_port;
    // Added last, because from here on the GUI thread may call the draw and input callbacks, which
    // read the state set above.
    gui_add_view_port(system->gui, view_port, GuiLayerFullscreen);
    reply(system, request, PB_CommandStatus_OK);
}

// Takes the next frame from the host. It sends no reply in any case, neither for a stored frame
// nor for one that is ignored.
void virtual_display_frame(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "VirtualDisplayFrame");
    // Besides the state check this guards the buffer, which is empty while no display is started.
    if(!system->virtual_display_view_port) {
        ZARN_LOG_W(TAG, "Virtual display is not started, ignoring incoming frame packet");
        return;
    }
    // A frame of the wrong size is dropped without a redraw.
    if(store_host_frame(system, request->content.gui_screen_frame.data)) {
        view_port_update(system->virtual_display_view_port);
    }
}

void stop_virtual_display(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "StopVirtualDisplay");
    if(!system->virtual_display_view_port) {
        return reply(system, request, PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_NOT_STARTED);
    }
    remove_virtual_display(system);
    reply(system, request, PB_CommandStatus_OK);
}

// The context is the icon itself, not the RpcGuiSystem as in the other callbacks.
void session_icon_draw(Canvas* canvas, void* context) {
    canvas_draw_icon(canvas, 0, 0, static_cast<const Icon*>(context));
}

// Sessions over a cable or the expansion port show themselves in the status bar.
void add_session_icon(RpcGuiSystem* system) {
    const RpcOwner owner = rpc_session_get_owner(system->session);
    if(owner == RpcOwnerBle) return;
    // The expansion port has its own icon; the remaining owners share the other one.
    system->icon = owner == RpcOwnerUart ? &I_Exp_module_connected_12x8 : &I_Rpc_active_7x8;
    ViewPort* view_port = view_port_alloc();
    view_port_set_width(view_port, uint8_t(icon_get_width(system->icon)));
    // The cast only fits the icon through the void* context; session_icon_draw turns it back to
    // const and just reads it.
    view_port_draw_callback_set(view_port, session_icon_draw, const_cast<Icon*>(system->icon));
    system->rpc_session_active_viewport = view_port;
    gui_add_view_port(system->gui, view_port, GuiLayerStatusBarLeft);
}

// Puts a key event on the device's input channel, marked as coming from RPC. The counter ties the
// events of one press together.
void publish_input(RpcGuiSystem* system, InputKey key, InputType type, uint32_t counter) {
    InputEvent event{};
    event.sequence_source = InputSequenceSourceRpc;
    event.sequence_counter = counter;
    event.key = key;
    event.type = type;
    zarn_pubsub_publish(system->input_events, &event);
}

// Injects a key event from the host. A press takes a new sequence number, later events of that key
// reuse it, and the release gives it up: press 7, its release 7, then 0 again.
void send_input_event(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "SendInputEvent");
    const PB_Gui_SendInputEventRequest& input = request->content.gui_send_input_event_request;
    const uint32_t key_value = rpc_enum_value(input.key);
    const uint32_t type_value = rpc_enum_value(input.type);
    // Checked as plain numbers before the casts, since key_value indexes input_key_counter below.
    if(key_value >= InputKeyMAX || type_value >= InputTypeMAX) {
        return reply(system, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    const InputKey key = InputKey(key_value);
    const InputType type = InputType(type_value);
    uint32_t& key_counter = system->input_key_counter[key];
    if(type == InputTypePress) {
        // After UINT32_MAX the count goes on at 1, because 0 would make a held key look released.
        system->input_counter = system->input_counter == UINT32_MAX ? 1 : system->input_counter + 1;
        key_counter = system->input_counter;
    } else if(key_counter == 0) {
        // Only logged: an event without a press before it is still published, with counter 0.
        ZARN_LOG_W(TAG, "Out of sequence input event: key %d, type %d,", key, type);
    }
    publish_input(system, key, type, key_counter);
    // Cleared after publishing, so the release still carries the number of its press.
    if(type == InputTypeRelease) key_counter = 0;
    reply(system, request, PB_CommandStatus_OK);
}

} // namespace

void* rpc_system_gui_alloc(RpcSession* session) {
    // The braces zero every plain member, and the null pointers, false flags and zero counters are
    // the "nothing started" state the handlers test.
    RpcGuiSystem* system = new RpcGuiSystem{};
    system->session = session;
    system->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    system->input_events = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    system->frame_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    system->virtual_display_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);

    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_gui_start_screen_stream_request_tag, start_screen_stream},
        {PB_Main_gui_stop_screen_stream_request_tag, stop_screen_stream},
        {PB_Main_gui_send_input_event_request_tag, send_input_event},
        {PB_Main_gui_start_virtual_display_request_tag, start_virtual_display},
        {PB_Main_gui_screen_frame_tag, virtual_display_frame},
        {PB_Main_gui_stop_virtual_display_request_tag, stop_virtual_display},
    };
    // The entries are copied into the session's handler map, all with this system as context.
    rpc_add_handlers(session, handlers, std::size(handlers), system);
    add_session_icon(system);
    return system;
}

// Runs in the timer task after the session worker has ended, so no request handler can run
// alongside it.
void rpc_system_gui_free(void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    // No key stays held on the device after the host went away.
    for(size_t key = 0; key < system->input_key_counter.size(); key++) {
        if(system->input_key_counter[key]) {
            // Sent with the number of the key's press, just as the host's own release would have
            // been.
            publish_input(system, InputKey(key), InputTypeRelease, system->input_key_counter[key]);
        }
    }
    remove_virtual_display(system);
    if(system->rpc_session_active_viewport) {
        gui_remove_view_port(system->gui, system->rpc_session_active_viewport);
        view_port_free(system->rpc_session_active_viewport);
    }
    // Joins the transmit thread, which locks frame_mutex and sends through the session, so both
    // must outlive this call.
    stop_stream(system);
    // Freed only now that the view port, the framebuffer callback and the transmit thread that
    // used the mutexes are gone.
    zarn_mutex_free(system->virtual_display_mutex);
    zarn_mutex_free(system->frame_mutex);
    zarn_record_close(RECORD_INPUT_EVENTS);
    zarn_record_close(RECORD_GUI);
    delete system;
}
