// Thread list and enumeration: per-task snapshots kept across passes, with CPU and interrupt shares.
#include "zarn/core/thread_list.h"

#include <FreeRTOS.h>
#include <task.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "core_hal.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/memmgr_heap.h"

// Keeps one item per kernel task across passes, so that CPU use can be computed from the
// difference between two readings. zarn_thread_enumerate drives a pass: with the scheduler
// suspended it takes a kernel snapshot, finds or creates the item for each task handle, refreshes
// it and stamps it with the pass's tick. zarn_thread_list_process then drops items with another
// tick and computes the shares. The vector owns the items, while the map only indexes the same
// pointers by handle, so both must change together.
struct ZarnThreadList {
    std::vector<ZarnThreadListItem*> items;
    std::unordered_map<ZarnThread*, ZarnThreadListItem*> search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

// A result above this share of the pass is a counter glitch, not a measurement.
constexpr float kCpuPlausibleMax = 200.0f;

// Returns string literals, so an item can keep the pointer without owning it.
const char* state_name(eTaskState state) {
    switch(state) {
    case eRunning:
        return "Running";
    case eReady:
        return "Ready";
    case eBlocked:
        return "Blocked";
    case eSuspended:
        return "Suspended";
    case eDeleted:
        return "Deleted";
    case eInvalid:
        return "Invalid";
    default:
        return "?";
    }
}

// Percentage of the pass spent in this task: counters 1000 and then 1500 over a runtime delta of
// 2000 give 25. A new item still has a previous counter of 0 after its first refresh, so it
// reports 0 until a second pass. If a counter steps back, the unsigned difference becomes huge and
// the plausibility limit turns the result into 0.
float cpu_share(const ZarnThreadListItem* item, uint32_t runtime_delta) {
    if(item->counter_previous == 0 || item->counter_current == 0 ||
       item->counter_previous == item->counter_current || runtime_delta == 0) {
        return 0.0f;
    }
    const float cpu =
        static_cast<float>(item->counter_current - item->counter_previous) / static_cast<float>(runtime_delta) * 100.0f;
    return cpu > kCpuPlausibleMax ? 0.0f : cpu;
}

void fill_item(ZarnThreadListItem* item, const TaskStatus_t& status, uint32_t tick) {
    auto* task = status.xHandle;
    item->thread = reinterpret_cast<ZarnThread*>(task);
    item->app_id = zarn_thread_get_appid(task);
    item->name = status.pcTaskName;
    item->priority = static_cast<ZarnThreadPriority>(status.uxCurrentPriority);
    item->stack_address = reinterpret_cast<uintptr_t>(status.pxStackBase);
    const size_t heap = memmgr_heap_get_thread_memory(task);
    item->heap = heap == MEMMGR_HEAP_UNKNOWN ? 0 : heap;
    // The end address is that of the last stack word, so one word is added to count it. With
    // 4-byte words, base 0x1000 and end 0x1FFC give 0x1000 bytes.
    item->stack_size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status.pxEndOfStack) -
                                             reinterpret_cast<uintptr_t>(status.pxStackBase) + sizeof(StackType_t));
    item->stack_min_free = zarn_thread_get_stack_space(task);
    item->state = state_name(status.eCurrentState);
    // The old reading must move to counter_previous before it is overwritten, or cpu_share would
    // have no interval to measure.
    item->counter_previous = item->counter_current;
    item->counter_current = status.ulRunTimeCounter;
    item->tick = tick;
}

} // namespace

// The parentheses value-initialize the list, so the run time and interrupt counters start at zero.
ZarnThreadList* zarn_thread_list_alloc(void) {
    return new ZarnThreadList();
}

void zarn_thread_list_free(ZarnThreadList* instance) {
    zarn_check(instance);
    for(ZarnThreadListItem* item : instance->items) {
        delete item;
    }
    delete instance;
}

size_t zarn_thread_list_size(const ZarnThreadList* instance) {
    zarn_check(instance);
    return instance->items.size();
}

// The list keeps ownership. The pointer lasts until a pass drops the item or the list is freed,
// and positions shift when earlier items are dropped.
ZarnThreadListItem* zarn_thread_list_get_at(ZarnThreadList* instance, size_t position) {
    zarn_check(instance);
    zarn_check(position < instance->items.size());
    return instance->items[position];
}

ZarnThreadListItem* zarn_thread_list_get_or_insert(ZarnThreadList* instance, ZarnThread* thread) {
    zarn_check(instance);
    auto [entry, inserted] = instance->search.try_emplace(thread, nullptr);
    if(inserted) {
        // Only the map key is known here; the item's own thread field stays null until the caller
        // fills it. zarn_thread_list_process needs that field to find the map entry again.
        entry->second = new ZarnThreadListItem();
        instance->items.push_back(entry->second);
    }
    return entry->second;
}

void zarn_thread_list_process(ZarnThreadList* instance, uint32_t runtime, uint32_t tick) {
    zarn_check(instance);
    instance->runtime_previous = instance->runtime_current;
    instance->runtime_current = runtime;
    instance->isr_previous = instance->isr_current;
    instance->isr_current = zarn_core_hal_isr_time_total();
    const uint32_t runtime_delta = instance->runtime_current - instance->runtime_previous;

    auto& items = instance->items;
    for(auto position = items.begin(); position != items.end();) {
        ZarnThreadListItem* item = *position;
        if(item->tick != tick) {
            instance->search.erase(item->thread);
            delete item;
            position = items.erase(position);
        } else {
            item->cpu = cpu_share(item, runtime_delta);
            ++position;
        }
    }
}

float zarn_thread_list_get_isr_time(const ZarnThreadList* instance) {
    zarn_check(instance);
    const uint32_t runtime_delta = instance->runtime_current - instance->runtime_previous;
    // Covers a list that has not completed a pass yet, as well as two passes with the same run
    // time.
    if(runtime_delta == 0) {
        return 0.0f;
    }
    return static_cast<float>(instance->isr_current - instance->isr_previous) / static_cast<float>(runtime_delta);
}

bool zarn_thread_enumerate(ZarnThreadList* thread_list) {
    zarn_check(thread_list);
    zarn_check(!xPortIsInsideInterrupt());

    // No task can be created or deleted from here until the resume, so the count still fits the
    // snapshot and the handles stay valid while fill_item queries them.
    vTaskSuspendAll();
    const uint32_t tick = zarn_get_tick();

    UBaseType_t count = uxTaskGetNumberOfTasks();
    auto* status = static_cast<TaskStatus_t*>(malloc(sizeof(TaskStatus_t) * count));
    if(!status) {
        // Each exit has to resume the scheduler. The list has not been touched yet, so the
        // previous pass remains readable.
        xTaskResumeAll();
        return false;
    }
    configRUN_TIME_COUNTER_TYPE runtime = 0;
    count = uxTaskGetSystemState(status, count, &runtime);
    for(UBaseType_t i = 0; i < count; i++) {
        ZarnThreadListItem* item =
            zarn_thread_list_get_or_insert(thread_list, reinterpret_cast<ZarnThread*>(status[i].xHandle));
        fill_item(item, status[i], tick);
    }
    free(status);

    zarn_thread_list_process(thread_list, static_cast<uint32_t>(runtime), tick);
    xTaskResumeAll();
    return true;
}
