// Test helpers for views: a one-shot signal between threads, a script run on a thread of its own,
// and a probe that checks where and how a view is drawn.
#pragma once

#include <atomic>
#include <functional>

#include "applications/services/gui/gui_i.h"
#include "applications/services/gui/view_i.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/thread.h"

// Counts raises; each wait takes one, waiting up to two seconds.
class Signal {
public:
    Signal();
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void raise();
    bool wait();
    // Takes a raise only if one is there already.
    bool poll();

private:
    ZarnSemaphore* semaphore_;
};

// Runs `script` on a thread of its own; the destructor waits for it.
class Driver {
public:
    explicit Driver(std::function<void()> script);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    ZarnThreadId id() const;

private:
    static int32_t run(void* context);

    std::function<void()> script_;
    ZarnThread* thread_;
};

// Records, for every draw of `view`, whether it ran on the GUI thread with the view's model lock held.
struct DrawProbe {
    Gui* gui = nullptr;
    View* view = nullptr;
    std::atomic<int> sound{0};
    std::atomic<int> unsound{0};

    void check();
};
