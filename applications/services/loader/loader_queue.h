// Deferred launches: a FIFO of at most four starts run after the current application ends.
#pragma once

#include <cstddef>

#include "loader.h"

constexpr size_t kLoaderLaunchQueueSize = 4;

// Owns both texts (heap copies; `args` may be null).
struct LoaderDeferredLaunchRecord {
    char* name_or_path;
    char* args;
    LoaderDeferredLaunchFlag flags;
};

struct LoaderLaunchQueue {
    LoaderDeferredLaunchRecord items[kLoaderLaunchQueueSize];
    size_t item_cnt;
};

// A record holding copies of `name_or_path` and `args`.
LoaderDeferredLaunchRecord loader_queue_item_make(
    const char* name_or_path, const char* args, LoaderDeferredLaunchFlag flags);

// Frees the texts of a record taken out of the queue.
void loader_queue_item_clear(LoaderDeferredLaunchRecord* item);

// Takes ownership of the record's texts; the queue must have room.
void loader_queue_push(LoaderLaunchQueue* queue, const LoaderDeferredLaunchRecord* item);

// Moves the oldest record into `item`; false when the queue is empty.
bool loader_queue_pop(LoaderLaunchQueue* queue, LoaderDeferredLaunchRecord* item);

// Frees every queued record.
void loader_queue_clear(LoaderLaunchQueue* queue);
