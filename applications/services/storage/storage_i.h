// The storage service object and its message handling.
#pragma once

#include "storage_glue.h"
#include "storage_message.h"
#include "applications/services/gui/view_port.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_COUNT (ST_INT + 1)
#define STORAGE_MESSAGE_QUEUE_SIZE 8
#define STORAGE_TICK_PERIOD_MS 1000

// The card icon of the status bar: whether it is shown and which state it shows. The view port
// joins the GUI once the GUI service's record exists.
typedef struct {
    ViewPort* view_port;
    bool in_gui;
    bool enabled;
    bool mounted;
} StorageSDGui;

struct Storage {
    ZarnMessageQueue* message_queue;
    StorageData storage[STORAGE_COUNT];
    StorageSDGui sd_gui;
    ZarnPubSub* pubsub;
};

void storage_process_message(Storage* app, StorageMessage* message);
// Sends an event to every subscriber, from the service thread.
void storage_publish(Storage* app, StorageEventType type);

#ifdef __cplusplus
}
#endif
