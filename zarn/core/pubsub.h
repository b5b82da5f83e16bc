// Publish/subscribe: one-to-many notification channel; callbacks run in the publisher's thread.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZarnPubSubCallback)(const void* message, void* context);

typedef struct ZarnPubSub ZarnPubSub;

typedef struct ZarnPubSubSubscription ZarnPubSubSubscription;

ZarnPubSub* zarn_pubsub_alloc(void);

// The pubsub must have no subscriptions left.
void zarn_pubsub_free(ZarnPubSub* pubsub);

// The newest subscription is called first. Waits while a publish is running.
ZarnPubSubSubscription* zarn_pubsub_subscribe(ZarnPubSub* pubsub, ZarnPubSubCallback callback, void* callback_context);

void zarn_pubsub_unsubscribe(ZarnPubSub* pubsub, ZarnPubSubSubscription* pubsub_subscription);

// Calls every subscription with `message` and returns after the last one. Callbacks must not
// publish to, subscribe to or unsubscribe from this same pubsub.
void zarn_pubsub_publish(ZarnPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
