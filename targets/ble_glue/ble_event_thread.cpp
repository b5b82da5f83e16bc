// Radio event thread and the mailbox interrupt that wakes it.
#include "ble_event_thread.h"

#include <cstdlib>

#include "targets/zarn_hal/zarn_hal_interrupt.h"
#include "zarn/core/check.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/thread.h"

namespace {

enum : uint32_t {
    FlagSystem = 1u << 0,
    FlagBle = 1u << 1,
    FlagStop = 1u << 2,
    FlagAll = FlagSystem | FlagBle | FlagStop,
};

ZarnThread* thread;
BleEventHandler system_events;
BleEventHandler ble_events;

void mailbox_irq() {
    if(thread) zarn_thread_flags_set(zarn_thread_get_id(thread), FlagSystem | FlagBle);
}

void drain(chip::RadioChannel channel, BleEventHandler handler, chip::RadioEvent* event) {
    while(chip::radio().take_event(channel, event)) handler(*event);
}

int32_t worker(void*) {
    // Events are larger than the thread's stack should hold.
    auto* event = static_cast<chip::RadioEvent*>(malloc(sizeof(chip::RadioEvent)));
    while(true) {
        const uint32_t flags = zarn_thread_flags_wait(FlagAll, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_check(!(flags & ZarnFlagError));
        if(flags & FlagStop) break;
        if(flags & FlagSystem) drain(chip::RadioChannel::System, system_events, event);
        if(flags & FlagBle) drain(chip::RadioChannel::Ble, ble_events, event);
    }
    free(event);
    return 0;
}

} // namespace

void ble_event_thread_start(BleEventHandler system_handler, BleEventHandler ble_handler) {
    zarn_check(!thread);
    system_events = system_handler;
    ble_events = ble_handler;
    thread = zarn_thread_alloc_ex("BleEventWorker", 1024, worker, nullptr);
    zarn_thread_set_priority(thread, ZarnThreadPriorityHigh);
    zarn_thread_start(thread);
    zarn_hal_interrupt_set_vector(uint8_t(chip::kRadioIrq), mailbox_irq);
    // Events the chip raised before the thread ran.
    mailbox_irq();
}

void ble_event_thread_stop() {
    if(!thread) return;
    zarn_hal_interrupt_set_vector(uint8_t(chip::kRadioIrq), nullptr);
    zarn_thread_flags_set(zarn_thread_get_id(thread), FlagStop);
    zarn_thread_join(thread);
    zarn_thread_free(thread);
    thread = nullptr;
}
