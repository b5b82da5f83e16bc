// Queues of items copied by value, and the mutexes and semaphores built on the same object.
#include "kernel_i.h"
#include "queue.h"

#include <cstring>

namespace kernel {

// Implements a ring buffer of fixed-size items in memory supplied by the caller, and reuses it
// with item size 0 for semaphores and mutexes, where only the count matters. Senders and receivers
// run the same loop under the state lock: try the operation, wake one task on the other side if it
// worked, otherwise block on a wait list and try again. Nothing is handed directly to a woken
// task, so it competes for the item like any other. A held mutex is also linked into its holder's
// list, from which update_priority works out the inherited priority.
struct Queue {
    static constexpr uint32_t kLive = 0x51E0E0E5u;

    // queue_from asserts on this value, and vQueueDelete clears it.
    uint32_t magic = kLive;
    uint8_t type = queueQUEUE_TYPE_BASE;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    uint8_t* storage = nullptr;
    // Slot of the oldest item. The next free slot at the back is head + count, wrapped to the
    // length.
    UBaseType_t head = 0;
    // Items stored, or the semaphore's value. For a mutex 1 means free and 0 means held.
    UBaseType_t count = 0;
    WaitList senders;
    WaitList receivers;
    // Mutexes only.
    Task* holder = nullptr;
    // Takes the holder still has to give back; take_item sets it to 1 on the first one.
    UBaseType_t recursion = 0;
    // Next mutex in the holder's held_mutexes list. A mutex has one holder at most, so one link is
    // enough.
    Queue* next_held = nullptr;

    bool is_mutex() const { return type == queueQUEUE_TYPE_MUTEX || type == queueQUEUE_TYPE_RECURSIVE_MUTEX; }
    // Accepts an index past the end: with length 4, head 3 and count 2, index 5 lands in slot 1.
    uint8_t* slot(UBaseType_t index) { return storage + size_t(index % length) * item_size; }
};

namespace {

Queue* queue_from(QueueHandle_t handle) {
    auto* queue = reinterpret_cast<Queue*>(handle);
    configASSERT(queue != nullptr && queue->magic == Queue::kLive);
    return queue;
}

QueueHandle_t handle_of(Queue* queue) {
    return reinterpret_cast<QueueHandle_t>(queue);
}

void hold(Queue* mutex, Task* task) {
    mutex->holder = task;
    // A mutex taken outside any task has no holder to raise, so it joins no list.
    if(task == nullptr) return;
    mutex->next_held = task->held_mutexes;
    task->held_mutexes = mutex;
    // Other tasks may still be waiting for this mutex, and the new holder inherits from them at
    // once.
    update_priority(task);
}

void release_hold(Queue* mutex) {
    Task* task = mutex->holder;
    mutex->holder = nullptr;
    if(task == nullptr) return;
    // Walking the links themselves lets the first entry and a middle one be removed by the same
    // assignment.
    for(Queue** link = &task->held_mutexes; *link != nullptr; link = &(*link)->next_held) {
        if(*link == mutex) {
            *link = mutex->next_held;
            break;
        }
    }
    mutex->next_held = nullptr;
    // Drops what was inherited through this mutex. A task of base priority 1 raised to 5 goes back
    // to 1, unless a waiter on another mutex it holds still keeps it higher.
    update_priority(task);
}

// Copies an item in (or, for semaphores and mutexes, counts a give). Returns false when refused.
bool put_item(Queue* queue, const void* item, BaseType_t position) {
    if(queue->is_mutex()) {
        // Only the holder may give. Outside a task both sides of the comparison are null, so a
        // mutex taken there can also be given back there.
        if(queue->count != 0 || queue->holder != current_task()) return false;
        release_hold(queue);
        queue->count = 1;
        return true;
    }
    // A full queue has its head item replaced in place and the count unchanged; send asserts a
    // length of 1, which makes that the only item. When there is room, an overwrite goes on to the
    // normal path and appends.
    if(position == queueOVERWRITE && queue->count == queue->length) {
        if(queue->item_size > 0) memcpy(queue->slot(queue->head), item, queue->item_size);
        return true;
    }
    if(queue->count == queue->length) return false;
    if(position == queueSEND_TO_FRONT) {
        // Adding length - 1 steps back without going below zero in unsigned arithmetic: from head
        // 0 with length 4 the new head is 3.
        queue->head = (queue->head + queue->length - 1) % queue->length;
        if(queue->item_size > 0) memcpy(queue->slot(queue->head), item, queue->item_size);
    } else if(queue->item_size > 0) {
        memcpy(queue->slot(queue->head + queue->count), item, queue->item_size);
    }
    queue->count++;
    return true;
}

// Needs a count above 0, which the callers check under the same lock. A peek copies the item and
// changes nothing else.
void take_item(Queue* queue, void* buffer, bool peek) {
    if(queue->item_size > 0 && buffer != nullptr) memcpy(buffer, queue->slot(queue->head), queue->item_size);
    if(peek) return;
    queue->head = (queue->head + 1) % queue->length;
    queue->count--;
    if(queue->is_mutex()) {
        // The taker is whichever task is running now, so this must run on the thread that will own
        // the mutex.
        hold(queue, current_task());
        queue->recursion = 1;
    }
}

BaseType_t send(Queue* queue, const void* item, TickType_t ticks, BaseType_t position) {
    configASSERT(item != nullptr || queue->item_size == 0);
    configASSERT(position != queueOVERWRITE || queue->length == 1);
    assert_may_wait(ticks);
    StateLock lock;
    // Fixed once before the loop, so repeated waits share one budget: with 100 ticks, a wake at
    // tick 30 that finds the queue full again leaves 70.
    Deadline deadline = deadline_from_now(ticks);
    for(;;) {
        if(put_item(queue, item, position)) {
            wake_first(queue->receivers, nullptr);
            return pdPASS;
        }
        // A mutex refused by a task that does not hold it stays refused however long it waits.
        if(queue->is_mutex()) return pdFAIL;
        TickType_t left = deadline.remaining(tick_now());
        if(left == 0) return pdFAIL;
        // The wake reason is ignored. Even after a timeout the loop tries once more, so space
        // freed in the meantime is still used.
        block_current(lock, &queue->senders, left);
    }
}

// Takes a deadline instead of a tick count so that a caller can spread one time limit over several
// calls. A mutex holder is passed to block_current, which lets it inherit the waiter's priority.
BaseType_t receive(Queue* queue, void* buffer, const Deadline& deadline, bool peek) {
    configASSERT(buffer != nullptr || queue->item_size == 0);
    assert_may_wait(deadline.ticks);
    StateLock lock;
    for(;;) {
        if(queue->count > 0) {
            take_item(queue, buffer, peek);
            if(peek) {
                // The item is still there, and the send woke only one receiver, so a peeking task
                // passes the wake on to the next.
                wake_first(queue->receivers, nullptr);
            } else {
                wake_first(queue->senders, nullptr);
            }
            return pdPASS;
        }
        TickType_t left = deadline.remaining(tick_now());
        if(left == 0) return pdFAIL;
        Task* holder = queue->is_mutex() ? queue->holder : nullptr;
        block_current(lock, &queue->receivers, left, holder);
        // Inheritance follows the waiters that are left.
        if(holder != nullptr && queue->holder == holder) update_priority(holder);
    }
}

// Builds the object inside the caller's buffer and keeps only a pointer to the item storage, so
// both must outlive the queue. Storage may be null only for item size 0.
Queue* create(
    UBaseType_t length,
    UBaseType_t item_size,
    uint8_t* storage,
    StaticQueue_t* buffer,
    uint8_t type) {
    static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t too small");
    static_assert(alignof(Queue) <= 16, "StaticQueue_t alignment too small");
    configASSERT(buffer != nullptr && length > 0);
    configASSERT(item_size == 0 || storage != nullptr);
    auto* queue = new(buffer) Queue;
    queue->type = type;
    queue->length = length;
    queue->item_size = item_size;
    queue->storage = storage;
    return queue;
}

} // namespace

BaseType_t queue_receive_until(QueueHandle_t queue, void* buffer, const Deadline& deadline) {
    return receive(queue_from(queue), buffer, deadline, false);
}

// Sets the priority to the highest of the task's base and the first waiter on each mutex it holds;
// wait lists are sorted, so the first is enough. With base 2 and first waiters of 5 and 3 the
// result is 5. Call it with the state lock held.
void update_priority(Task* task) {
    UBaseType_t priority = task->base_priority;
    for(Queue* mutex = task->held_mutexes; mutex != nullptr; mutex = mutex->next_held) {
        if(!mutex->receivers.empty() && mutex->receivers.head->priority > priority) {
            priority = mutex->receivers.head->priority;
        }
    }
    if(priority == task->priority) return;
    task->priority = priority;
    // A waiting task has to be inserted again, or its list would no longer be in priority order.
    if(task->wait_list != nullptr) {
        WaitList* list = task->wait_list;
        list->remove(task);
        list->insert(task);
    }
}

} // namespace kernel

using namespace kernel;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(
    UBaseType_t uxQueueLength,
    UBaseType_t uxItemSize,
    uint8_t* pucQueueStorage,
    StaticQueue_t* pxStaticQueue,
    uint8_t ucQueueType) {
    return handle_of(create(uxQueueLength, uxItemSize, pucQueueStorage, pxStaticQueue, ucQueueType));
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    configASSERT(ucQueueType == queueQUEUE_TYPE_MUTEX || ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    Queue* mutex = create(1, 0, nullptr, pxStaticQueue, ucQueueType);
    // A mutex starts out free.
    mutex->count = 1;
    return handle_of(mutex);
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(
    UBaseType_t uxMaxCount,
    UBaseType_t uxInitialCount,
    StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    Queue* semaphore = create(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    semaphore->count = uxInitialCount;
    return handle_of(semaphore);
}

BaseType_t xQueueGenericSend(
    QueueHandle_t xQueue,
    const void* pvItemToQueue,
    TickType_t xTicksToWait,
    BaseType_t xCopyPosition) {
    return send(queue_from(xQueue), pvItemToQueue, xTicksToWait, xCopyPosition);
}

BaseType_t xQueueGenericSendFromISR(
    QueueHandle_t xQueue,
    const void* pvItemToQueue,
    BaseType_t* pxHigherPriorityTaskWoken,
    BaseType_t xCopyPosition) {
    Queue* queue = queue_from(xQueue);
    // Giving a mutex depends on the current task being its holder, which has no meaning for an
    // interrupt.
    configASSERT(!queue->is_mutex());
    configASSERT(pvItemToQueue != nullptr || queue->item_size == 0);
    StateLock lock;
    if(!put_item(queue, pvItemToQueue, xCopyPosition)) return errQUEUE_FULL;
    wake_first(queue->receivers, pxHigherPriorityTaskWoken);
    return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    // The null item passes the assert in the callee only for item size 0, which limits this call
    // to semaphores.
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return receive(queue_from(xQueue), pvBuffer, deadline_from_now(xTicksToWait), false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return receive(queue_from(xQueue), pvBuffer, deadline_from_now(xTicksToWait), true);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    return receive(queue_from(xQueue), nullptr, deadline_from_now(xTicksToWait), false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    Queue* queue = queue_from(xQueue);
    configASSERT(!queue->is_mutex());
    configASSERT(pvBuffer != nullptr || queue->item_size == 0);
    StateLock lock;
    if(queue->count == 0) return pdFAIL;
    take_item(queue, pvBuffer, false);
    wake_first(queue->senders, pxHigherPriorityTaskWoken);
    return pdPASS;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
    Queue* queue = queue_from(xQueue);
    // Rejects semaphores, which have no item to look at.
    configASSERT(pvBuffer != nullptr && queue->item_size > 0);
    StateLock lock;
    if(queue->count == 0) return pdFAIL;
    take_item(queue, pvBuffer, true);
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    Queue* mutex = queue_from(xMutex);
    configASSERT(mutex->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    {
        // The lock covers only the check for a nested take, since receive takes it again itself.
        // No other task can make this one the holder in between, so the answer stays valid.
        StateLock lock;
        if(mutex->count == 0 && mutex->holder == current_task()) {
            mutex->recursion++;
            return pdPASS;
        }
    }
    return receive(mutex, nullptr, deadline_from_now(xTicksToWait), false);
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    Queue* mutex = queue_from(xMutex);
    configASSERT(mutex->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    StateLock lock;
    if(mutex->count != 0 || mutex->holder != current_task()) return pdFAIL;
    // After two takes recursion is 2: the first give leaves 1 and keeps the mutex, the second
    // reaches 0 and releases it.
    if(--mutex->recursion > 0) return pdPASS;
    put_item(mutex, nullptr, queueSEND_TO_BACK);
    wake_first(mutex->receivers, nullptr);
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    Queue* mutex = queue_from(xSemaphore);
    StateLock lock;
    // Null stands for a free mutex, for an object that is no mutex, and for one taken outside a
    // task.
    if(!mutex->is_mutex() || mutex->count != 0) return nullptr;
    return reinterpret_cast<TaskHandle_t>(mutex->holder);
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    return xQueueGetMutexHolder(xSemaphore);
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    Queue* queue = queue_from(xQueue);
    StateLock lock;
    return queue->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    return uxQueueMessagesWaiting(xQueue);
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    Queue* queue = queue_from(xQueue);
    StateLock lock;
    return queue->length - queue->count;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    Queue* queue = queue_from(xQueue);
    configASSERT(!queue->is_mutex());
    StateLock lock;
    // Resetting the indices is enough to drop the items; their bytes stay in storage.
    queue->head = 0;
    queue->count = 0;
    wake_first(queue->senders, nullptr);
    return pdPASS;
}

// Takes the global lock too, so that a waker still inside a critical section finishes first.
void vQueueDelete(QueueHandle_t xQueue) {
    Queue* queue = queue_from(xQueue);
    global_lock();
    {
        StateLock lock;
        // Waiters would be left on a list inside freed memory.
        configASSERT(queue->senders.empty() && queue->receivers.empty());
        // A mutex deleted while held has to leave its holder's list, or update_priority would
        // later follow a link into memory the caller may have reused.
        if(queue->is_mutex() && queue->count == 0) release_hold(queue);
        queue->magic = 0;
        queue->~Queue();
    }
    global_unlock();
}

} // extern "C"
