// Interrupt controller and the board's one interrupt thread, which runs every handler in interrupt
// context through the firmware's vector table.
#pragma once

#include <bitset>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "targets/zarn_hal/chip_port.h"

namespace sim {

class IrqController {
public:
    IrqController();
    ~IrqController();

    void set_vector_table(const chip::Vector* table);
    void enable(chip::Irq irq, bool enabled);
    // Marks the line pending; its handler runs on the interrupt thread once the line is enabled.
    void raise(chip::Irq irq);
    // A core fault: its handler runs next, ahead of any line.
    void fault(chip::Fault fault);
    // Stops dispatching for good (the core halted).
    void stop();
    // No enabled line or fault is pending and no handler runs now.
    bool quiet();
    // Waits until an interrupt is raised or about a millisecond passed.
    void wait_for_event();

private:
    static void* thread_main(void* self);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable event_;
    std::bitset<chip::kIrqCount> pending_;
    std::bitset<chip::kIrqCount> enabled_;
    const chip::Vector* vectors_ = nullptr;
    unsigned fault_ = 0;
    bool stopped_ = false;
    bool in_handler_ = false;
    pthread_t thread_;
};

} // namespace sim
