// Screen RPC handlers: the frame-buffer stream to the host and key events injected from the host.
#include "rpc_enum.h"
#include "rpc_i.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "applications/services/gui/gui.h"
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
constexpr uint32_t kTransmitStackSize = 1024;
// A send that took at least this long is followed by a pause of a twentieth of its time.
constexpr uint32_t kSlowSendMs = 20;
constexpr uint32_t kPauseMaxMs = 500;

enum TransmitFlags : uint32_t {
    TransmitFlagFrame = (1 << 0),
    TransmitFlagExit = (1 << 1),
};

struct RpcGuiSystem {
    RpcSession* session;
    Gui* gui;
    ZarnPubSub* input_events;
    // The newest frame the GUI committed, guarded by frame_mutex; the transmit thread copies it into
    // transmit_frame, so a slow send never holds up the GUI.
    std::vector<uint8_t> frame;
    CanvasOrientation frame_orientation;
    ZarnMutex* frame_mutex;
    PB_Main* transmit_frame;
    ZarnThread* transmit_thread;
    bool is_streaming;
    std::array<uint32_t, InputKeyMAX> input_key_counter;
    uint32_t input_counter;
};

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
    if(size != system->frame.size()) return;
    lock_frame(system);
    memcpy(system->frame.data(), data, size);
    system->frame_orientation = orientation;
    unlock_frame(system);
    zarn_thread_flags_set(zarn_thread_get_id(system->transmit_thread), TransmitFlagFrame);
}

int32_t transmit_worker(void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    PB_Gui_ScreenFrame& out = system->transmit_frame->content.gui_screen_frame;
    for(;;) {
        const uint32_t flags =
            zarn_thread_flags_wait(TransmitFlagFrame | TransmitFlagExit, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_check(!(flags & ZarnFlagError));
        if(flags & TransmitFlagExit) break;
        lock_frame(system);
        memcpy(out.data->bytes, system->frame.data(), system->frame.size());
        out.orientation = PB_Gui_ScreenOrientation(system->frame_orientation);
        unlock_frame(system);

        const uint32_t start = zarn_get_tick();
        rpc_send(system->session, system->transmit_frame);
        const uint32_t took_ms = (zarn_get_tick() - start) * 1000 / zarn_kernel_get_tick_frequency();
        if(took_ms >= kSlowSendMs) zarn_delay_ms(std::min(took_ms / kSlowSendMs, kPauseMaxMs));
    }
    return 0;
}

void stop_stream(RpcGuiSystem* system) {
    if(!system->is_streaming) return;
    system->is_streaming = false;
    gui_remove_framebuffer_callback(system->gui, frame_committed, system);
    zarn_thread_flags_set(zarn_thread_get_id(system->transmit_thread), TransmitFlagExit);
    zarn_thread_join(system->transmit_thread);
    zarn_thread_free(system->transmit_thread);
    system->transmit_thread = nullptr;
    pb_release(PB_Main_fields, system->transmit_frame);
    delete system->transmit_frame;
    system->transmit_frame = nullptr;
}

void start_screen_stream(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "StartScreenStream");
    if(system->is_streaming) return reply(system, request, PB_CommandStatus_ERROR_VIRTUAL_DISPLAY_ALREADY_STARTED);
    reply(system, request, PB_CommandStatus_OK);
    system->is_streaming = true;

    const size_t size = gui_get_framebuffer_size(system->gui);
    system->frame.assign(size, 0);
    system->transmit_frame = new PB_Main(PB_Main_init_zero);
    system->transmit_frame->which_content = PB_Main_gui_screen_frame_tag;
    pb_bytes_array_t* data = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(size)));
    data->size = pb_size_t(size);
    system->transmit_frame->content.gui_screen_frame.data = data;

    system->transmit_thread = zarn_thread_alloc_ex("GuiRpcWorker", kTransmitStackSize, transmit_worker, system);
    zarn_thread_start(system->transmit_thread);
    gui_add_framebuffer_callback(system->gui, frame_committed, system);
}

void stop_screen_stream(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "StopScreenStream");
    stop_stream(system);
    reply(system, request, PB_CommandStatus_OK);
}

void publish_input(RpcGuiSystem* system, InputKey key, InputType type, uint32_t counter) {
    InputEvent event{};
    event.sequence_source = InputSequenceSourceRpc;
    event.sequence_counter = counter;
    event.key = key;
    event.type = type;
    zarn_pubsub_publish(system->input_events, &event);
}

void send_input_event(const PB_Main* request, void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    ZARN_LOG_D(TAG, "SendInputEvent");
    const PB_Gui_SendInputEventRequest& input = request->content.gui_send_input_event_request;
    const uint32_t key_value = rpc_enum_value(input.key);
    const uint32_t type_value = rpc_enum_value(input.type);
    if(key_value >= InputKeyMAX || type_value >= InputTypeMAX) {
        return reply(system, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    const InputKey key = InputKey(key_value);
    const InputType type = InputType(type_value);
    uint32_t& key_counter = system->input_key_counter[key];
    if(type == InputTypePress) {
        system->input_counter = system->input_counter == UINT32_MAX ? 1 : system->input_counter + 1;
        key_counter = system->input_counter;
    } else if(key_counter == 0) {
        ZARN_LOG_W(TAG, "Out of sequence input event: key %d, type %d,", key, type);
    }
    publish_input(system, key, type, key_counter);
    if(type == InputTypeRelease) key_counter = 0;
    reply(system, request, PB_CommandStatus_OK);
}

} // namespace

void* rpc_system_gui_alloc(RpcSession* session) {
    RpcGuiSystem* system = new RpcGuiSystem{};
    system->session = session;
    system->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    system->input_events = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    system->frame_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);

    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_gui_start_screen_stream_request_tag, start_screen_stream},
        {PB_Main_gui_stop_screen_stream_request_tag, stop_screen_stream},
        {PB_Main_gui_send_input_event_request_tag, send_input_event},
    };
    rpc_add_handlers(session, handlers, std::size(handlers), system);
    return system;
}

void rpc_system_gui_free(void* context) {
    RpcGuiSystem* system = static_cast<RpcGuiSystem*>(context);
    // No key stays held on the device after the host went away.
    for(size_t key = 0; key < system->input_key_counter.size(); key++) {
        if(system->input_key_counter[key]) {
            publish_input(system, InputKey(key), InputTypeRelease, system->input_key_counter[key]);
        }
    }
    stop_stream(system);
    zarn_mutex_free(system->frame_mutex);
    zarn_record_close(RECORD_INPUT_EVENTS);
    zarn_record_close(RECORD_GUI);
    delete system;
}
