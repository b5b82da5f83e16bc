// Test helpers for the view modules: drawing, key events and signals.
#include "modules_test_env.h"

#include <ostream>

#include "zarn/core/check.h"

namespace {

constexpr uint32_t kSignalWaitTicks = 2000;
constexpr uint32_t kSignalMax = 64;

} // namespace

GuiFrame module_frame(Canvas* canvas, View* view) {
    return gui_frame_of(canvas, [view](Canvas* c) { view_draw(view, c); });
}

bool module_input(View* view, InputKey key, InputType type) {
    InputEvent event = {};
    event.key = key;
    event.type = type;
    return view_input(view, &event);
}

// Starts at zero, so a wait before the first raise blocks until one comes or the time runs out.
ModuleSignal::ModuleSignal() : semaphore_(zarn_semaphore_alloc(kSignalMax, 0)) {
}

ModuleSignal::~ModuleSignal() {
    zarn_semaphore_free(semaphore_);
}

void ModuleSignal::raise() {
    // The release fails once 64 raises are waiting untaken; the check then fails instead of the
    // count quietly going wrong.
    zarn_check(zarn_semaphore_release(semaphore_) == ZarnStatusOk);
}

bool ModuleSignal::wait() {
    return zarn_semaphore_acquire(semaphore_, kSignalWaitTicks) == ZarnStatusOk;
}

bool ModuleSignal::poll() {
    // With a zero timeout the acquire returns at once, whether or not a raise was there.
    return zarn_semaphore_acquire(semaphore_, 0) == ZarnStatusOk;
}

std::ostream& operator<<(std::ostream& out, const ModuleCall& call) {
    return out << "{result " << call.result << ", index " << call.index << ", type " << call.type << "}";
}
