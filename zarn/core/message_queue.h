// Message queues of fixed-size messages copied by value.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnMessageQueue ZarnMessageQueue;

ZarnMessageQueue* zarn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

void zarn_message_queue_free(ZarnMessageQueue* queue);

// Copies one message to the back. In an interrupt the timeout must be 0.
ZARN_WARN_UNUSED ZarnStatus zarn_message_queue_put(ZarnMessageQueue* queue, const void* msg, uint32_t timeout);

// Copies the front message out. In an interrupt the timeout must be 0.
ZARN_WARN_UNUSED ZarnStatus zarn_message_queue_get(ZarnMessageQueue* queue, void* msg, uint32_t timeout);

uint32_t zarn_message_queue_get_capacity(ZarnMessageQueue* queue);

uint32_t zarn_message_queue_get_message_size(ZarnMessageQueue* queue);

uint32_t zarn_message_queue_get_count(ZarnMessageQueue* queue);

uint32_t zarn_message_queue_get_space(ZarnMessageQueue* queue);

// Drops every queued message. ErrorISR when called from an interrupt.
ZARN_WARN_UNUSED ZarnStatus zarn_message_queue_reset(ZarnMessageQueue* queue);

#ifdef __cplusplus
}
#endif
