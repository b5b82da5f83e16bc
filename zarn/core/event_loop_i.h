// Internal: the event loop's state, shared by the loop, its timers and its tick.
#pragma once

#include "zarn/core/event_loop_link_i.h"
#include "zarn/core/event_loop_timer.h"

#include <map>

// Wake-up reasons, bits of the owner thread's notification word at ZARN_EVENT_LOOP_NOTIFY_INDEX.
enum ZarnEventLoopFlag : uint32_t {
    ZarnEventLoopFlagEvent = 1U << 0,
    ZarnEventLoopFlagStop = 1U << 1,
    ZarnEventLoopFlagTimer = 1U << 2,
    ZarnEventLoopFlagPending = 1U << 3,
    ZarnEventLoopFlagThreadFlag = 1U << 4,
    ZarnEventLoopFlagAll = 0x1FU,
};

// Index 1 carries the thread flags, index 2 the event loop.
constexpr uint32_t ZARN_EVENT_LOOP_NOTIFY_INDEX = 2;

enum ZarnEventLoopState : uint8_t {
    ZarnEventLoopStateStopped = 0,
    ZarnEventLoopStateRunning = 1,
};

// Links embedded in the element; both null while the element is in no list.
template <typename T> struct ZarnListNode {
    T* prev;
    T* next;
};

// Doubly linked list threaded through the elements themselves: no allocation, O(1) removal.
template <typename T, ZarnListNode<T> T::*node> class ZarnIntrusiveList {
public:
    bool empty() const { return head_ == nullptr; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* prev(const T* item) { return (item->*node).prev; }

    bool contains(const T* item) const {
        const ZarnListNode<T>& links = item->*node;
        return links.prev != nullptr || links.next != nullptr || head_ == item;
    }

    void push_front(T* item) {
        (item->*node).next = head_;
        if(head_) {
            (head_->*node).prev = item;
        } else {
            tail_ = item;
        }
        head_ = item;
    }

    void push_back(T* item) { tail_ ? insert_after(tail_, item) : push_front(item); }

    void insert_after(T* position, T* item) {
        T* next = (position->*node).next;
        (item->*node).prev = position;
        (item->*node).next = next;
        (position->*node).next = item;
        if(next) {
            (next->*node).prev = item;
        } else {
            tail_ = item;
        }
    }

    void remove(T* item) {
        ZarnListNode<T>& links = item->*node;
        (links.prev ? (links.prev->*node).next : head_) = links.next;
        (links.next ? (links.next->*node).prev : tail_) = links.prev;
        links = {};
    }

    T* pop_front() {
        T* item = head_;
        if(item) remove(item);
        return item;
    }

private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};

struct ZarnEventLoopItem {
    ZarnEventLoop* owner; // null once unsubscribed while its callback runs
    ZarnEventLoopEvent event;
    ZarnEventLoopObject* object;
    const ZarnEventLoopContract* contract;
    ZarnEventLoopEventCallback callback;
    void* callback_context;
    ZarnListNode<ZarnEventLoopItem> waiting_list;
};

enum ZarnEventLoopTimerRequest : uint8_t {
    ZarnEventLoopTimerRequestNone = 0,
    ZarnEventLoopTimerRequestStart = 1,
    ZarnEventLoopTimerRequestStop = 2,
    ZarnEventLoopTimerRequestFree = 3,
};

struct ZarnEventLoopTimer {
    ZarnEventLoop* owner;
    ZarnEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    ZarnListNode<ZarnEventLoopTimer> timer_list;
    ZarnListNode<ZarnEventLoopTimer> timer_queue;
    ZarnEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct ZarnEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    ZarnEventLoopTickCallback callback;
    void* callback_context;
};

struct ZarnEventLoopPendingQueueItem {
    ZarnEventLoopPendingCallback callback;
    void* context;
    ZarnEventLoopPendingQueueItem* next;
};

struct ZarnEventLoopPendingQueue {
    ZarnEventLoopPendingQueueItem* head;
    ZarnEventLoopPendingQueueItem* tail;
};

using ZarnEventLoopWaitingList = ZarnIntrusiveList<ZarnEventLoopItem, &ZarnEventLoopItem::waiting_list>;
using ZarnEventLoopTimerList = ZarnIntrusiveList<ZarnEventLoopTimer, &ZarnEventLoopTimer::timer_list>;
using ZarnEventLoopTimerQueue = ZarnIntrusiveList<ZarnEventLoopTimer, &ZarnEventLoopTimer::timer_queue>;

struct ZarnEventLoop {
    ZarnThreadId thread_id;
    volatile ZarnEventLoopState state;
    ZarnEventLoopItem* volatile current_item;
    std::map<ZarnEventLoopObject*, ZarnEventLoopItem*> tree;
    ZarnEventLoopWaitingList waiting_list;
    ZarnEventLoopTimerList timer_list;
    ZarnEventLoopTimerQueue timer_queue;
    ZarnEventLoopPendingQueue pending_queue;
    ZarnEventLoopTick tick;
    bool are_thread_flags_subscribed;
    ZarnEventLoopThreadFlagsCallback thread_flags_callback;
    void* thread_flags_callback_context;
};

// Sets wake-up bits on the loop's owner thread; interrupt-safe.
void zarn_event_loop_notify_flags(ZarnEventLoop* loop, uint32_t flags);

// Checks that the caller is the loop's owner thread.
void zarn_event_loop_check_owner(const ZarnEventLoop* loop);

// Performs the queued timer requests in FIFO order.
void zarn_event_loop_process_timer_queue(ZarnEventLoop* loop);

// Fires the first timer if it is due; false when none was.
bool zarn_event_loop_process_expired_timer(ZarnEventLoop* loop);

// Ticks until the first timer is due, ZarnWaitForever without an active timer.
uint32_t zarn_event_loop_get_timer_wait(const ZarnEventLoop* loop);

// Calls the tick callback when an interval has passed.
void zarn_event_loop_process_tick(ZarnEventLoop* loop);

// Ticks until the next tick is due, ZarnWaitForever without a tick callback.
uint32_t zarn_event_loop_get_tick_wait(const ZarnEventLoop* loop);
