// The interrupt thread takes the lowest pending enabled line first, as the controller's fixed order.
#include "irq_controller.h"

#include <chrono>

#include "port_sim.h"

namespace sim {

// Other threads only set flags under the mutex and wake the interrupt thread, which picks one
// exception at a time and calls its handler with the mutex released. Nothing is dispatched until a
// vector table is set, but lines raised or enabled before that are remembered. Stopping takes
// effect between handlers, so destruction waits for a running one to return.
IrqController::IrqController() {
    pthread_create(&thread_, nullptr, thread_main, this);
}

IrqController::~IrqController() {
    stop();
    pthread_join(thread_, nullptr);
}

void* IrqController::thread_main(void* self) {
    static_cast<IrqController*>(self)->run();
    return nullptr;
}

void IrqController::set_vector_table(const chip::Vector* table) {
    std::lock_guard lock(mutex_);
    vectors_ = table;
    wake_.notify_all();
}

void IrqController::fault(chip::Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = unsigned(fault);
    wake_.notify_all();
}

void IrqController::enable(chip::Irq irq, bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_[size_t(irq)] = enabled;
    wake_.notify_all();
}

void IrqController::raise(chip::Irq irq) {
    std::lock_guard lock(mutex_);
    // One flag per line: raising it again before dispatch still gives a single handler run.
    pending_[size_t(irq)] = true;
    wake_.notify_all();
    event_.notify_all();
}

void IrqController::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
}

bool IrqController::quiet() {
    std::lock_guard lock(mutex_);
    // The running handler needs its own flag because its pending bit is cleared before it starts.
    return !in_handler_ && !fault_ && !(pending_ & enabled_).any();
}

void IrqController::wait_for_event() {
    std::unique_lock lock(mutex_);
    // There is no predicate, so this can also return early; callers have to check their own
    // condition again.
    event_.wait_for(lock, std::chrono::milliseconds(1));
}

void IrqController::run() {
    std::unique_lock lock(mutex_);
    for(;;) {
        wake_.wait(lock, [this] { return stopped_ || (vectors_ && (fault_ || (pending_ & enabled_).any())); });
        if(stopped_) return;
        unsigned exception = fault_;
        if(exception) {
            fault_ = 0;
        } else {
            const auto ready = pending_ & enabled_;
            unsigned irq = 0;
            while(!ready[irq]) irq++;
            // Cleared before the handler runs, so that a raise during the handler is kept and runs
            // it once more.
            pending_[irq] = false;
            exception = chip::vector_of(chip::Irq(irq));
        }
        const chip::Vector vector = vectors_[exception];
        in_handler_ = true;
        lock.unlock();
        vPortSimIsrEnter(exception, nullptr);
        vector();
        vPortSimIsrExit();
        lock.lock();
        in_handler_ = false;
    }
}

} // namespace sim
