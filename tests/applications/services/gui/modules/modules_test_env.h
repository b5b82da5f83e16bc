// Test helpers for the view modules: drawing a module's view, feeding it key events, counting
// callbacks and waiting for one that comes from the timer thread.
#pragma once

#include <string>
#include <vector>

#include "applications/services/gui/view_i.h"
#include "tests/applications/services/gui/elements/gui_picture.h"
#include "zarn/core/semaphore.h"

// The view drawn as its container would: on a cleared canvas with black and FontSecondary.
GuiFrame module_frame(Canvas* canvas, View* view);

// One key event offered to the view's input callback; true when consumed.
bool module_input(View* view, InputKey key, InputType type);

// Counts raises; a wait takes one, waiting up to two seconds.
class ModuleSignal {
public:
    ModuleSignal();
    ~ModuleSignal();
    ModuleSignal(const ModuleSignal&) = delete;
    ModuleSignal& operator=(const ModuleSignal&) = delete;

    void raise();
    bool wait();
    // Takes a raise only if one is there already.
    bool poll();

private:
    ZarnSemaphore* semaphore_;
};

// Callback arguments as recorded by the tests: one entry per call.
struct ModuleCall {
    int result;
    int index;
    int type;
    bool operator==(const ModuleCall&) const = default;
};

using ModuleCalls = std::vector<ModuleCall>;

std::ostream& operator<<(std::ostream& out, const ModuleCall& call);
