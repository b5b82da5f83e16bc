// Test helpers for views: signals, scripted threads and the draw probe.
#include "views_test_env.h"

#include "zarn/core/check.h"

namespace {

// A Signal counts raises in a semaphore, a Driver starts its script on construction and joins it
// on destruction, and DrawProbe sorts draws into sound and unsound.
constexpr uint32_t kSignalWaitTicks = 2000;
// Up to 64 raises may wait untaken; one more fails the check in raise.
constexpr uint32_t kSignalMax = 64;
constexpr uint32_t kDriverStackSize = 4096;

} // namespace

Signal::Signal() : semaphore_(zarn_semaphore_alloc(kSignalMax, 0)) {
}

Signal::~Signal() {
    zarn_semaphore_free(semaphore_);
}

void Signal::raise() {
    zarn_check(zarn_semaphore_release(semaphore_) == ZarnStatusOk);
}

bool Signal::wait() {
    return zarn_semaphore_acquire(semaphore_, kSignalWaitTicks) == ZarnStatusOk;
}

bool Signal::poll() {
    return zarn_semaphore_acquire(semaphore_, 0) == ZarnStatusOk;
}

Driver::Driver(std::function<void()> script) : script_(std::move(script)) {
    // The script is stored before this point because the new thread may call it at once.
    thread_ = zarn_thread_alloc_ex("Driver", kDriverStackSize, run, this);
    zarn_thread_start(thread_);
}

Driver::~Driver() {
    zarn_thread_join(thread_);
    zarn_thread_free(thread_);
}

ZarnThreadId Driver::id() const {
    return zarn_thread_get_id(thread_);
}

int32_t Driver::run(void* context) {
    static_cast<Driver*>(context)->script_();
    return 0;
}

void DrawProbe::check() {
    zarn_check(gui && view && view->model_type == ViewModelTypeLocking);
    const ViewModelLocking* model = static_cast<const ViewModelLocking*>(view->model);
    const ZarnThreadId self = zarn_thread_get_current_id();
    // Holding the lock is not enough: the owner has to be the drawing thread itself.
    if(self == gui->thread_id && zarn_mutex_get_owner(model->mutex) == self) {
        sound++;
    } else {
        unsound++;
    }
}
