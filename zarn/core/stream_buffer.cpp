// Stream buffers: one block holding the kernel stream buffer, the event-loop link and the bytes.
#include "zarn/core/stream_buffer.h"

#include "zarn/core/check.h"
#include "zarn/core/event_loop_link_i.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <new>

// Moves bytes between a writer and a reader through a statically allocated FreeRTOS stream buffer,
// from threads or interrupts, and reports progress to an event loop. Send notifies the link of
// data (In) once enough bytes are queued, receive and reset notify it of space (Out), and
// get_level answers from the kernel's byte counts. The trigger level is held both in the kernel
// object and in this block, and the two are changed together.
struct ZarnStreamBuffer {
    StaticStreamBuffer_t container;
    ZarnEventLoopLink event_loop_link;
    // The kernel cannot report it, so it is kept here.
    size_t trigger_level;
    // Flexible array member: the storage follows the struct directly, so it must stay the last
    // member and the block needs extra room when allocated.
    uint8_t buffer[];
};

namespace {

StreamBufferHandle_t handle_of(ZarnStreamBuffer* stream_buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(&stream_buffer->container);
}

ZarnEventLoopLink* get_link(ZarnEventLoopObject* object) {
    return &static_cast<ZarnStreamBuffer*>(object)->event_loop_link;
}

// One queued byte is enough for In here, whereas a send notifies only at the trigger level. With a
// level of 10 and 4 bytes sent, this returns true although that send did not notify.
bool get_level(ZarnEventLoopObject* object, ZarnEventLoopEvent event) {
    auto* stream_buffer = static_cast<ZarnStreamBuffer*>(object);
    zarn_check(event == ZarnEventLoopEventIn || event == ZarnEventLoopEventOut);
    return event == ZarnEventLoopEventIn ? zarn_stream_buffer_bytes_available(stream_buffer) > 0 :
                                           zarn_stream_buffer_spaces_available(stream_buffer) > 0;
}

} // namespace

const ZarnEventLoopContract zarn_stream_buffer_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

ZarnStreamBuffer* zarn_stream_buffer_alloc(size_t size, size_t trigger_level) {
    zarn_check(size > 0);

    void* block = ::operator new(sizeof(ZarnStreamBuffer) + size + 1);
    // Placement new constructs the struct in raw memory from operator new, which is why free hands
    // the block to operator delete and does not use a delete expression.
    auto* stream_buffer = new(block) ZarnStreamBuffer{};
    stream_buffer->trigger_level = trigger_level;
    zarn_check(
        xStreamBufferCreateStatic(size, trigger_level, stream_buffer->buffer, &stream_buffer->container) ==
        handle_of(stream_buffer));
    return stream_buffer;
}

void zarn_stream_buffer_free(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    zarn_check(stream_buffer->event_loop_link.item_in == nullptr);
    zarn_check(stream_buffer->event_loop_link.item_out == nullptr);
    vStreamBufferDelete(handle_of(stream_buffer));
    ::operator delete(stream_buffer);
}

bool zarn_stream_set_trigger_level(ZarnStreamBuffer* stream_buffer, size_t trigger_level) {
    zarn_check(stream_buffer);
    // The kernel decides first; the copy changes only after it has accepted, so a refused level
    // leaves both as they were.
    if(xStreamBufferSetTriggerLevel(handle_of(stream_buffer), trigger_level) != pdPASS) return false;
    stream_buffer->trigger_level = trigger_level;
    return true;
}

size_t zarn_stream_get_trigger_level(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    return stream_buffer->trigger_level;
}

size_t zarn_stream_buffer_send(ZarnStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    zarn_check(stream_buffer);
    size_t sent;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle_of(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(handle_of(stream_buffer), data, length, timeout);
    }
    // A reader waiting in a loop only cares once the trigger level is there, as a blocked one would.
    if(sent > 0 && zarn_stream_buffer_bytes_available(stream_buffer) >= stream_buffer->trigger_level) {
        zarn_event_loop_link_notify(&stream_buffer->event_loop_link, ZarnEventLoopEventIn);
    }
    return sent;
}

size_t zarn_stream_buffer_receive(ZarnStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    zarn_check(stream_buffer);
    size_t received;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle_of(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(handle_of(stream_buffer), data, length, timeout);
    }
    // Zero bytes received means no space was gained, so there is nothing to announce.
    if(received > 0) {
        zarn_event_loop_link_notify(&stream_buffer->event_loop_link, ZarnEventLoopEventOut);
    }
    return received;
}

size_t zarn_stream_buffer_bytes_available(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    return xStreamBufferBytesAvailable(handle_of(stream_buffer));
}

size_t zarn_stream_buffer_spaces_available(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    return xStreamBufferSpacesAvailable(handle_of(stream_buffer));
}

bool zarn_stream_buffer_is_full(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    return xStreamBufferIsFull(handle_of(stream_buffer)) == pdTRUE;
}

bool zarn_stream_buffer_is_empty(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    return xStreamBufferIsEmpty(handle_of(stream_buffer)) == pdTRUE;
}

ZarnStatus zarn_stream_buffer_reset(ZarnStreamBuffer* stream_buffer) {
    zarn_check(stream_buffer);
    if(xStreamBufferReset(handle_of(stream_buffer)) != pdPASS) return ZarnStatusError;
    // Emptying frees space, so a loop waiting to write is told; a refused reset returns above
    // without a notification.
    zarn_event_loop_link_notify(&stream_buffer->event_loop_link, ZarnEventLoopEventOut);
    return ZarnStatusOk;
}
