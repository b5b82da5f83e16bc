// Thread list: a snapshot of every kernel task kept across passes, with CPU use per task.
#pragma once

#include "zarn/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZarnThread* thread; // the task's id; a ZarnThread only for threads made by zarn_thread_*
    const char* app_id;
    const char* name;
    ZarnThreadPriority priority;
    uintptr_t stack_address; // lowest stack address
    size_t heap;
    uint32_t stack_size;     // bytes
    uint32_t stack_min_free; // bytes
    const char* state;
    float cpu; // percent
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} ZarnThreadListItem;

ZarnThreadList* zarn_thread_list_alloc(void);

void zarn_thread_list_free(ZarnThreadList* instance);

size_t zarn_thread_list_size(const ZarnThreadList* instance);

ZarnThreadListItem* zarn_thread_list_get_at(ZarnThreadList* instance, size_t position);

// The item for `thread`; a zero-filled one is appended when there is none yet.
ZarnThreadListItem* zarn_thread_list_get_or_insert(ZarnThreadList* instance, ZarnThread* thread);

// Ends a pass: drops items not refreshed at `tick` and computes CPU use against `runtime`.
void zarn_thread_list_process(ZarnThreadList* instance, uint32_t runtime, uint32_t tick);

// Share of the run time spent in interrupts during the last pass, as a fraction (0..1).
float zarn_thread_list_get_isr_time(const ZarnThreadList* instance);

#ifdef __cplusplus
}
#endif
