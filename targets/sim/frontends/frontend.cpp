// The front-ends' change notification and state snapshot.
#include "frontend.h"

#include <condition_variable>
#include <mutex>

namespace sim {

namespace {

// Tells waiting threads that the board may have changed, through a counter guarded by a mutex and
// a condition variable. A waiter passes the count it last saw and gets the current one back.
// Changes made between two waits merge into a single wake-up.
std::mutex change_mutex;
std::condition_variable change_cond;
uint64_t generation = 0;

} // namespace

FrontendState frontend_snapshot(const FrontendBoard& board) {
    FrontendState state;
    if(board.screen) state.screen = board.screen();
    if(board.outputs) state.outputs = board.outputs();
    return state;
}

void frontend_changed() {
    {
        std::lock_guard lock(change_mutex);
        generation++;
    }
    change_cond.notify_all();
}

uint64_t frontend_generation() {
    std::lock_guard lock(change_mutex);
    return generation;
}

uint64_t frontend_wait_change(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(change_mutex);
    // The predicate is tested before sleeping, so a change made since the caller read its count
    // returns at once.
    change_cond.wait_for(lock, timeout, [seen] { return generation != seen; });
    return generation;
}

} // namespace sim
