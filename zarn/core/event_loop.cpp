// Event loop: subscriptions, the waiting list, the run loop, pended calls and thread flags.
#include "zarn/core/event_loop_i.h"

#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

#include <FreeRTOS.h>
#include <task.h>

#include <algorithm>

// Runs callbacks on one owner thread, which sleeps on a single notification word whose bits are
// the wake-up reasons. A change in an object reaches zarn_event_loop_link_notify, which queues the
// subscribed item and sets the Event bit; the run loop then handles one reason per pass and sends
// the remaining bits back to itself. Object links and the waiting list are changed under a
// critical section because notifiers share them, while the tree and the pending queue rely on
// being used by the owner alone. Before the loop is freed it must be stopped and everything
// unsubscribed.
#define TAG "ZarnEventLoop"

namespace {

TaskHandle_t task_of(ZarnThreadId thread_id) {
    return static_cast<TaskHandle_t>(thread_id);
}

// The bits are ORed into the word, so wake-ups merge instead of overwriting each other: Event (1)
// followed by Timer (4) leaves 5.
void notify_thread(ZarnThreadId thread_id, uint32_t flags) {
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task_of(thread_id), ZARN_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task_of(thread_id), ZARN_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits);
    }
}

// Queues the item once, however many notifications arrive before it is processed. The wake-up is
// sent before leaving the critical section so that the loop cannot be unsubscribed and gone by then.
void item_notify(ZarnEventLoopItem* item) {
    ZarnCriticalSection critical;
    ZarnEventLoop* owner = item->owner;
    zarn_check(owner);
    // Pushing an item that is already linked would overwrite its neighbours' links and break the
    // list.
    if(!owner->waiting_list.contains(item)) {
        owner->waiting_list.push_back(item);
    }
    notify_thread(owner->thread_id, ZarnEventLoopFlagEvent);
}

// Exactly one direction is accepted: In and Out combined give 3 and fail the check, which also
// rejects such a subscription.
ZarnEventLoopItem** link_slot(ZarnEventLoopLink* link, ZarnEventLoopEvent direction) {
    zarn_check(direction == ZarnEventLoopEventIn || direction == ZarnEventLoopEventOut);
    return direction == ZarnEventLoopEventIn ? &link->item_in : &link->item_out;
}

// Strips Edge and Once, so In with Once (0x9) becomes 0x1, the form that link_slot and get_level
// expect.
ZarnEventLoopEvent item_direction(const ZarnEventLoopItem* item) {
    return item->event & ZarnEventLoopEventMask;
}

bool item_is_edge(const ZarnEventLoopItem* item) {
    return item->event & ZarnEventLoopEventFlagEdge;
}

bool item_level(const ZarnEventLoopItem* item) {
    return item->contract->get_level(item->object, item_direction(item));
}

void subscribe(
    ZarnEventLoop* loop,
    ZarnEventLoopObject* object,
    const ZarnEventLoopContract* contract,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);
    zarn_check(object);
    zarn_check(callback);

    auto* item = new ZarnEventLoopItem{loop, event, object, contract, callback, context, {}};
    // The tree belongs to the owner thread alone; only the link is shared with notifiers.
    const bool inserted = loop->tree.emplace(object, item).second;
    zarn_check(inserted);

    // Storing the link and testing the level form one step for notifiers. A change made earlier is
    // seen by the level test, a later one finds the link; without the section, one could fall in
    // between and be lost.
    ZarnCriticalSection critical;
    ZarnEventLoopItem** slot = link_slot(contract->get_link(object), item_direction(item));
    // The slot may be held by another loop, since each direction of an object has room for a
    // single subscriber.
    zarn_check(*slot == nullptr);
    *slot = item;
    // Data already there before subscribing must not be missed.
    if(!item_is_edge(item) && item_level(item)) {
        item_notify(item);
    }
}

bool signal_callback(uint32_t signal, void* arg, void* context) {
    // Other signals are reported as not handled. The context is the loop that zarn_event_loop_run
    // registered.
    if(signal != ZarnSignalExit) return false;
    zarn_event_loop_stop(static_cast<ZarnEventLoop*>(context));
    return true;
}

// A level-triggered one-shot is unsubscribed only once its callback is certain to run: were it
// unsubscribed before a level check that fails, the event would be lost without any call.
void process_item(ZarnEventLoop* loop, ZarnEventLoopItem* item) {
    const bool once = item->event & ZarnEventLoopEventFlagOnce;
    if(item_is_edge(item)) {
        // Unsubscribing first lets the callback subscribe the same object again. The item stays
        // readable for the call below because it is the current item, which unsubscribe does not
        // delete.
        if(once) zarn_event_loop_unsubscribe(loop, item->object);
        item->callback(item->object, item->callback_context);
        return;
    }
    // The level may have gone since the item was queued, for example when another thread took the
    // data first; then there is nothing to report.
    if(!item_level(item)) return;
    if(once) zarn_event_loop_unsubscribe(loop, item->object);
    item->callback(item->object, item->callback_context);
    // The callback may have unsubscribed and freed the object: ask its level only while subscribed.
    if(item->owner && item_level(item)) {
        // The item goes to the back of the list, so a callback may take one piece of data per call
        // and other waiting objects still get their turn.
        item_notify(item);
    }
}

void process_event(ZarnEventLoop* loop) {
    ZarnEventLoopItem* item;
    {
        ZarnCriticalSection critical;
        // Taken off the list before its callback runs, so a notification that arrives meanwhile
        // can queue the item again.
        item = loop->waiting_list.pop_front();
    }
    // The Event bit can outlive its item: unsubscribing removes the item from the list but leaves
    // the bit set.
    if(!item) return;

    // From here until it is reset, unsubscribing this item only clears its owner, leaving the
    // deletion to this function.
    loop->current_item = item;
    process_item(loop, item);
    loop->current_item = nullptr;
    if(!item->owner) {
        delete item;
    }

    ZarnCriticalSection critical;
    // One pass handles one item, yet many notifications may have merged into the single bit just
    // consumed. Three queued items therefore take three passes, each one raising the bit for the
    // next.
    if(!loop->waiting_list.empty()) {
        notify_thread(loop->thread_id, ZarnEventLoopFlagEvent);
    }
}

void process_pending(ZarnEventLoop* loop) {
    while(ZarnEventLoopPendingQueueItem* item = loop->pending_queue.head) {
        // Unlinked before the call, so the callback may pend further calls; they join the queue
        // and run in this same drain.
        loop->pending_queue.head = item->next;
        // A tail left pointing at the deleted item would make the next pend write into freed
        // memory.
        if(!loop->pending_queue.head) loop->pending_queue.tail = nullptr;
        item->callback(item->context);
        delete item;
    }
}

void process_thread_flags(ZarnEventLoop* loop) {
    // The bit is sent for thread flags whether or not anyone subscribed, so it can arrive with no
    // callback set.
    if(loop->are_thread_flags_subscribed) {
        loop->thread_flags_callback(loop->thread_flags_callback_context);
    }
}

// The one reason a pass handles, in priority order after Stop.
uint32_t reason_of(uint32_t flags) {
    for(uint32_t reason : {ZarnEventLoopFlagEvent, ZarnEventLoopFlagTimer, ZarnEventLoopFlagPending,
                           ZarnEventLoopFlagThreadFlag}) {
        if(flags & reason) return reason;
    }
    return 0;
}

// `reason` is one of the bits reason_of returns.
void handle(ZarnEventLoop* loop, uint32_t reason) {
    switch(reason) {
    case ZarnEventLoopFlagEvent:
        process_event(loop);
        break;
    case ZarnEventLoopFlagTimer:
        zarn_event_loop_process_timer_queue(loop);
        break;
    case ZarnEventLoopFlagPending:
        process_pending(loop);
        break;
    case ZarnEventLoopFlagThreadFlag:
        process_thread_flags(loop);
        break;
    }
}

void stop_running(ZarnEventLoop* loop, ZarnThread* thread) {
    loop->state = ZarnEventLoopStateStopped;
    // Another handler may own the thread's signal callback; only the one installed by the run loop
    // is removed.
    if(thread && zarn_thread_get_signal_callback(thread) == signal_callback) {
        zarn_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

// Drops a ThreadFlag wake-up that arrived before the subscription. When it was the only pending
// bit, the pending state goes too, so the next wait does not return with nothing to handle.
void discard_thread_flag(ZarnEventLoop* loop) {
    TaskHandle_t task = task_of(loop->thread_id);
    ZarnCriticalSection critical;
    const uint32_t before =
        ulTaskNotifyValueClearIndexed(task, ZARN_EVENT_LOOP_NOTIFY_INDEX, ZarnEventLoopFlagThreadFlag);
    // With 0x11 the Event bit remains and must still wake the loop, so the pending state stays.
    // Only exactly 0x10 leaves an empty word behind.
    if(before != ZarnEventLoopFlagThreadFlag) return;
    xTaskNotifyStateClearIndexed(task, ZARN_EVENT_LOOP_NOTIFY_INDEX);
    // A bit set between the two calls above must stay pending.
    if(ulTaskNotifyValueClearIndexed(task, ZARN_EVENT_LOOP_NOTIFY_INDEX, 0) != 0) {
        xTaskNotifyIndexed(task, ZARN_EVENT_LOOP_NOTIFY_INDEX, 0, eSetBits);
    }
}

} // namespace

void zarn_event_loop_notify_flags(ZarnEventLoop* loop, uint32_t flags) {
    notify_thread(loop->thread_id, flags);
}

void zarn_event_loop_check_owner(const ZarnEventLoop* loop) {
    zarn_check(loop->thread_id == zarn_thread_get_current_id());
}

ZarnEventLoop* zarn_event_loop_alloc(void) {
    auto* loop = new ZarnEventLoop{};
    loop->thread_id = zarn_thread_get_current_id();
    loop->state = ZarnEventLoopStateStopped;
    // A null handle means the calling task. Bits left by an earlier user of this index would
    // otherwise wake the new loop for nothing. The word belongs to the thread, so a second loop on
    // it would wipe and share the wake-ups of the first.
    xTaskNotifyStateClearIndexed(nullptr, ZARN_EVENT_LOOP_NOTIFY_INDEX);
    ulTaskNotifyValueClearIndexed(nullptr, ZARN_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);
    return loop;
}

void zarn_event_loop_free(ZarnEventLoop* loop) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);
    zarn_check(loop->state == ZarnEventLoopStateStopped);

    // Timer requests made after the loop stopped are still queued; they are carried out first so
    // that the check below sees their effect.
    zarn_event_loop_process_timer_queue(loop);
    zarn_check(loop->timer_list.empty());
    zarn_check(loop->waiting_list.empty());
    zarn_check(!loop->are_thread_flags_subscribed);
    // A subscribed object would keep a link to a freed item.
    zarn_check(loop->tree.empty());

    // Pended calls that never ran are dropped without being called, and their contexts are left to
    // whoever pended them.
    while(ZarnEventLoopPendingQueueItem* item = loop->pending_queue.head) {
        loop->pending_queue.head = item->next;
        delete item;
    }

    const uint32_t flags =
        ulTaskNotifyValueClearIndexed(nullptr, ZARN_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);
    xTaskNotifyStateClearIndexed(nullptr, ZARN_EVENT_LOOP_NOTIFY_INDEX);
    if(flags) {
        ZARN_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }
    delete loop;
}

void zarn_event_loop_run(ZarnEventLoop* loop) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);

    ZarnThread* thread = zarn_thread_get_current();
    if(thread && !zarn_thread_get_signal_callback(thread)) {
        zarn_thread_set_signal_callback(thread, signal_callback, loop);
    }
    if(loop->tick.callback) {
        // The first tick interval counts from the start of the run, not from the time the tick was
        // configured.
        loop->tick.prev_time = zarn_get_tick();
    }
    loop->state = ZarnEventLoopStateRunning;

    while(true) {
        // Sleeps no longer than the nearer deadline: with 30 ticks to the timer and 100 to the
        // tick, at most 30.
        const uint32_t wait =
            std::min(zarn_event_loop_get_timer_wait(loop), zarn_event_loop_get_tick_wait(loop));
        uint32_t flags = 0;
        // Nothing is cleared on entry, so bits set while a callback was running are still seen.
        // All five are cleared on exit, which is why unhandled ones must be sent again below.
        if(xTaskNotifyWaitIndexed(ZARN_EVENT_LOOP_NOTIFY_INDEX, 0, ZarnEventLoopFlagAll, &flags, wait) !=
           pdTRUE) {
            // A timeout serves one due timer or else the tick, then the waits are computed afresh.
            if(!zarn_event_loop_process_expired_timer(loop)) {
                zarn_event_loop_process_tick(loop);
            }
            continue;
        }

        if(flags & ZarnEventLoopFlagStop) {
            stop_running(loop, thread);
            return;
        }
        const uint32_t reason = reason_of(flags);
        // A wake-up without any known bit would fail here, which is why discard_thread_flag also
        // clears the pending state.
        zarn_check(reason);
        // For 0x0D (Event, Timer, Pending) this pass handles Event and sends back 0x0C; the next
        // ones take Timer and then Pending.
        const uint32_t others = flags & ZarnEventLoopFlagAll & ~reason;
        if(others) {
            zarn_event_loop_notify_flags(loop, others);
        }
        handle(loop, reason);
    }
}

// Only sets a bit: a running callback finishes first, and a stop sent before the run starts makes
// it return on its first wake-up.
void zarn_event_loop_stop(ZarnEventLoop* loop) {
    zarn_check(loop);
    notify_thread(loop->thread_id, ZarnEventLoopFlagStop);
}

void zarn_event_loop_pend_callback(ZarnEventLoop* loop, ZarnEventLoopPendingCallback callback, void* context) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);
    zarn_check(callback);

    auto* item = new ZarnEventLoopPendingQueueItem{callback, context, nullptr};
    // In an empty queue the item becomes the head, otherwise it follows the tail. No lock is
    // needed, as only the owner thread gets this far.
    ZarnEventLoopPendingQueue& queue = loop->pending_queue;
    (queue.tail ? queue.tail->next : queue.head) = item;
    queue.tail = item;
    zarn_event_loop_notify_flags(loop, ZarnEventLoopFlagPending);
}

// The typed wrappers exist to pair each object with its contract. Past this point the object is a
// plain void pointer, so a mismatched contract would go unnoticed by the compiler.
void zarn_event_loop_subscribe_message_queue(
    ZarnEventLoop* loop,
    ZarnMessageQueue* message_queue,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, message_queue, &zarn_message_queue_event_loop_contract, event, callback, context);
}

void zarn_event_loop_subscribe_stream_buffer(
    ZarnEventLoop* loop,
    ZarnStreamBuffer* stream_buffer,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, stream_buffer, &zarn_stream_buffer_event_loop_contract, event, callback, context);
}

void zarn_event_loop_subscribe_semaphore(
    ZarnEventLoop* loop,
    ZarnSemaphore* semaphore,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, semaphore, &zarn_semaphore_event_loop_contract, event, callback, context);
}

void zarn_event_loop_subscribe_mutex(
    ZarnEventLoop* loop,
    ZarnMutex* mutex,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, mutex, &zarn_mutex_event_loop_contract, event, callback, context);
}

// A level-triggered In subscription is called again as long as any flag remains set, so its
// callback has to clear the flags it handles.
void zarn_event_loop_subscribe_event_flag(
    ZarnEventLoop* loop,
    ZarnEventFlag* event_flag,
    ZarnEventLoopEvent event,
    ZarnEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, event_flag, &zarn_event_flag_event_loop_contract, event, callback, context);
}

void zarn_event_loop_unsubscribe(ZarnEventLoop* loop, ZarnEventLoopObject* object) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);

    const auto found = loop->tree.find(object);
    zarn_check(found != loop->tree.end());
    ZarnEventLoopItem* item = found->second;
    loop->tree.erase(found);
    {
        // Emptying the slot and leaving the waiting list happen in one step, so no notifier or
        // later pass can reach the item once it is deleted.
        ZarnCriticalSection critical;
        zarn_check(item->owner == loop);
        ZarnEventLoopItem** slot = link_slot(item->contract->get_link(object), item_direction(item));
        zarn_check(*slot == item);
        *slot = nullptr;
        if(loop->waiting_list.contains(item)) {
            loop->waiting_list.remove(item);
        }
        if(item == loop->current_item) {
            // Its callback is running: the run loop frees it afterwards.
            item->owner = nullptr;
            return;
        }
    }
    delete item;
}

bool zarn_event_loop_is_subscribed(ZarnEventLoop* loop, ZarnEventLoopObject* object) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);
    return loop->tree.contains(object);
}

void zarn_event_loop_subscribe_thread_flags(
    ZarnEventLoop* loop,
    ZarnEventLoopThreadFlagsCallback callback,
    void* context) {
    zarn_check(loop);
    zarn_check(callback);
    zarn_check(!loop->are_thread_flags_subscribed);
    // Done before the callback is installed, so that only flags set from now on lead to a call.
    discard_thread_flag(loop);
    loop->thread_flags_callback = callback;
    loop->thread_flags_callback_context = context;
    loop->are_thread_flags_subscribed = true;
}

// A ThreadFlag bit still pending is harmless afterwards: process_thread_flags finds no
// subscription and skips it.
void zarn_event_loop_unsubscribe_thread_flags(ZarnEventLoop* loop) {
    zarn_check(loop);
    zarn_check(loop->are_thread_flags_subscribed);
    loop->are_thread_flags_subscribed = false;
    loop->thread_flags_callback = nullptr;
    loop->thread_flags_callback_context = nullptr;
}

void zarn_event_loop_link_notify(ZarnEventLoopLink* link, ZarnEventLoopEvent event) {
    zarn_check(link);
    // Held from reading the slot until the item is queued, so the owner cannot unsubscribe and
    // delete it in between. item_notify enters its own section inside this one, so sections must
    // nest.
    ZarnCriticalSection critical;
    if(ZarnEventLoopItem* item = *link_slot(link, event)) {
        item_notify(item);
    }
}

// On a thread without a loop the bit simply stays in the word until zarn_event_loop_alloc clears
// it.
void zarn_event_loop_thread_flag_callback(ZarnThreadId thread_id) {
    notify_thread(thread_id, ZarnEventLoopFlagThreadFlag);
}
