// Deferred launches: a FIFO of at most four starts run after the current application ends.
#include "loader_queue.h"

#include <cstdlib>
#include <cstring>

#include "zarn/core/check.h"

// Records enter at index item_cnt and leave from slot 0, so they come out in the order they were
// queued. The structs are copied as they are and their heap texts change owner with them, so a
// popped or pushed record must not be freed by its former holder too.
LoaderDeferredLaunchRecord loader_queue_item_make(
    const char* name_or_path, const char* args, LoaderDeferredLaunchFlag flags) {
    zarn_check(name_or_path);
    return {strdup(name_or_path), args ? strdup(args) : nullptr, flags};
}

void loader_queue_item_clear(LoaderDeferredLaunchRecord* item) {
    free(item->name_or_path);
    free(item->args);
    *item = {};
}

void loader_queue_push(LoaderLaunchQueue* queue, const LoaderDeferredLaunchRecord* item) {
    zarn_check(queue->item_cnt < kLoaderLaunchQueueSize);
    queue->items[queue->item_cnt++] = *item;
}

bool loader_queue_pop(LoaderLaunchQueue* queue, LoaderDeferredLaunchRecord* item) {
    if(queue->item_cnt == 0) return false;
    *item = queue->items[0];
    queue->item_cnt--;
    memmove(&queue->items[0], &queue->items[1], queue->item_cnt * sizeof(queue->items[0]));
    // The slot left behind still holds pointers that have moved down; emptying it keeps one owner
    // per text.
    queue->items[queue->item_cnt] = {};
    return true;
}

void loader_queue_clear(LoaderLaunchQueue* queue) {
    for(size_t i = 0; i < queue->item_cnt; i++) loader_queue_item_clear(&queue->items[i]);
    queue->item_cnt = 0;
}
