// Message queues: one block holding the kernel queue, the event-loop link and the item storage.
#include "zarn/core/message_queue.h"

#include "zarn/core/check.h"
#include "zarn/core/event_loop_link_i.h"
#include "zarn/core/kernel.h"

#include <FreeRTOS.h>
#include <queue.h>

#include <new>

// Wraps a FreeRTOS queue in a single heap block and lets an event loop watch it. Put and get share
// one routine that picks the kernel's interrupt or thread call; after a success they notify the
// link, a put with In, a get with Out, and a reset also signals Out. The event loop reads the
// current state through the contract, where In means messages are waiting and Out means there is
// space. Both link slots must be empty again before the queue is freed.
struct ZarnMessageQueue {
    StaticQueue_t container;
    ZarnEventLoopLink event_loop_link;
    // The kernel cannot report these, so they are kept here.
    uint32_t capacity;
    uint32_t message_size;
    uint8_t buffer[];
};

namespace {

// The handle is simply the address of the embedded control block; allocation checks that the
// kernel returned the same one.
QueueHandle_t handle_of(ZarnMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

ZarnEventLoopLink* get_link(ZarnEventLoopObject* object) {
    return &static_cast<ZarnMessageQueue*>(object)->event_loop_link;
}

bool get_level(ZarnEventLoopObject* object, ZarnEventLoopEvent event) {
    auto* queue = static_cast<ZarnMessageQueue*>(object);
    zarn_check(event == ZarnEventLoopEventIn || event == ZarnEventLoopEventOut);
    // Both levels can hold at once: with capacity 4 and 1 message, In is true and so is Out, with
    // 3 spaces left.
    return event == ZarnEventLoopEventIn ? zarn_message_queue_get_count(queue) > 0 :
                                           zarn_message_queue_get_space(queue) > 0;
}

// In an interrupt or while masked nothing may block: only a timeout of 0 is accepted.
template <typename IsrOperation, typename ThreadOperation>
ZarnStatus transfer(uint32_t timeout, IsrOperation isr_operation, ThreadOperation thread_operation) {
    if(zarn_kernel_is_irq_or_masked()) {
        if(timeout != 0) return ZarnStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(isr_operation(&woken) != pdPASS) return ZarnStatusErrorResource;
        // Asks for a context switch on leaving the interrupt if the operation woke a task of
        // higher priority.
        portYIELD_FROM_ISR(woken);
        return ZarnStatusOk;
    }
    if(thread_operation() != pdPASS) {
        // A full or empty queue gives a resource error when the caller did not wait (timeout 0),
        // and a timeout error after a wait of, say, 5 ticks.
        return timeout ? ZarnStatusErrorTimeout : ZarnStatusErrorResource;
    }
    return ZarnStatusOk;
}

} // namespace

const ZarnEventLoopContract zarn_message_queue_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

ZarnMessageQueue* zarn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_check(msg_count > 0);
    zarn_check(msg_size > 0);

    // The items follow the struct in the same block: 8 messages of 12 bytes add 96 bytes, reached
    // through the trailing array.
    const size_t storage = static_cast<size_t>(msg_count) * msg_size;
    void* block = ::operator new(sizeof(ZarnMessageQueue) + storage);
    auto* queue = new(block) ZarnMessageQueue{};
    queue->capacity = msg_count;
    queue->message_size = msg_size;
    zarn_check(
        xQueueCreateStatic(msg_count, msg_size, queue->buffer, &queue->container) == handle_of(queue));
    return queue;
}

void zarn_message_queue_free(ZarnMessageQueue* queue) {
    zarn_check(!zarn_kernel_is_irq_or_masked());
    zarn_check(queue);
    zarn_check(queue->event_loop_link.item_in == nullptr);
    zarn_check(queue->event_loop_link.item_out == nullptr);
    // The kernel has to drop the queue first, because its control block and items lie in the
    // memory released next.
    vQueueDelete(handle_of(queue));
    ::operator delete(queue);
}

ZarnStatus zarn_message_queue_put(ZarnMessageQueue* queue, const void* msg, uint32_t timeout) {
    zarn_check(queue);
    if(!msg) return ZarnStatusErrorParameter;
    const QueueHandle_t handle = handle_of(queue);
    const ZarnStatus status = transfer(
        timeout,
        [&](BaseType_t* woken) { return xQueueSendToBackFromISR(handle, msg, woken); },
        [&] { return xQueueSendToBack(handle, msg, timeout); });
    // Notifies after the item is stored, so that a loop checking the level in response can find
    // it.
    if(status == ZarnStatusOk) {
        zarn_event_loop_link_notify(&queue->event_loop_link, ZarnEventLoopEventIn);
    }
    return status;
}

ZarnStatus zarn_message_queue_get(ZarnMessageQueue* queue, void* msg, uint32_t timeout) {
    zarn_check(queue);
    if(!msg) return ZarnStatusErrorParameter;
    const QueueHandle_t handle = handle_of(queue);
    const ZarnStatus status = transfer(
        timeout,
        [&](BaseType_t* woken) { return xQueueReceiveFromISR(handle, msg, woken); },
        [&] { return xQueueReceive(handle, msg, timeout); });
    if(status == ZarnStatusOk) {
        zarn_event_loop_link_notify(&queue->event_loop_link, ZarnEventLoopEventOut);
    }
    return status;
}

uint32_t zarn_message_queue_get_capacity(ZarnMessageQueue* queue) {
    zarn_check(queue);
    return queue->capacity;
}

uint32_t zarn_message_queue_get_message_size(ZarnMessageQueue* queue) {
    zarn_check(queue);
    return queue->message_size;
}

uint32_t zarn_message_queue_get_count(ZarnMessageQueue* queue) {
    zarn_check(queue);
    if(zarn_kernel_is_irq_or_masked()) {
        return static_cast<uint32_t>(uxQueueMessagesWaitingFromISR(handle_of(queue)));
    }
    return static_cast<uint32_t>(uxQueueMessagesWaiting(handle_of(queue)));
}

uint32_t zarn_message_queue_get_space(ZarnMessageQueue* queue) {
    zarn_check(queue);
    if(zarn_kernel_is_irq_or_masked()) {
        const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
        const UBaseType_t space = uxQueueSpacesAvailable(handle_of(queue));
        // Puts back the saved mask instead of simply enabling interrupts, so a caller that had
        // them masked keeps them masked.
        portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
        return static_cast<uint32_t>(space);
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(handle_of(queue)));
}

ZarnStatus zarn_message_queue_reset(ZarnMessageQueue* queue) {
    zarn_check(queue);
    if(xPortIsInsideInterrupt()) return ZarnStatusErrorISR;
    xQueueReset(handle_of(queue));
    // Emptying the queue frees its whole capacity, hence Out; this is sent even if the queue was
    // already empty.
    zarn_event_loop_link_notify(&queue->event_loop_link, ZarnEventLoopEventOut);
    return ZarnStatusOk;
}
