// Publish/subscribe: a mutex-guarded list of subscriptions, newest first, called by the publisher.
#include "zarn/core/pubsub.h"

#include <forward_list>

#include "zarn/core/check.h"
#include "zarn/core/mutex.h"

// Delivers a message to each subscriber in the publishing thread while holding the pubsub's mutex,
// which subscribe and unsubscribe take too, so the list cannot change during a publish. The
// address of a list node serves as the subscription handle, from subscribe until unsubscribe
// removes it.
struct ZarnPubSubSubscription {
    ZarnPubSubCallback callback;
    void* callback_context;
};

struct ZarnPubSub {
    std::forward_list<ZarnPubSubSubscription> items;
    ZarnMutex* mutex;
};

ZarnPubSub* zarn_pubsub_alloc(void) {
    // A normal mutex cannot be taken again by its holder, so a callback that locks the same pubsub
    // would wait forever.
    return new ZarnPubSub{{}, zarn_mutex_alloc(ZarnMutexTypeNormal)};
}

void zarn_pubsub_free(ZarnPubSub* pubsub) {
    zarn_check(pubsub);
    zarn_check(pubsub->items.empty());
    zarn_mutex_free(pubsub->mutex);
    delete pubsub;
}

ZarnPubSubSubscription* zarn_pubsub_subscribe(ZarnPubSub* pubsub, ZarnPubSubCallback callback, void* callback_context) {
    zarn_check(pubsub);
    zarn_check(callback);
    ZarnMutexGuard lock(pubsub->mutex);
    pubsub->items.push_front({callback, callback_context});
    return &pubsub->items.front();
}

void zarn_pubsub_unsubscribe(ZarnPubSub* pubsub, ZarnPubSubSubscription* pubsub_subscription) {
    zarn_check(pubsub);
    zarn_check(pubsub_subscription);
    ZarnMutexGuard lock(pubsub->mutex);
    const size_t removed = pubsub->items.remove_if(
        [pubsub_subscription](const ZarnPubSubSubscription& item) { return &item == pubsub_subscription; });
    zarn_check(removed == 1);
}

void zarn_pubsub_publish(ZarnPubSub* pubsub, void* message) {
    zarn_check(pubsub);
    ZarnMutexGuard lock(pubsub->mutex);
    for(const ZarnPubSubSubscription& item : pubsub->items) {
        item.callback(message, item.callback_context);
    }
}
