// Serial ownership thread "SerialControlDriver": one message at a time moves a port between free,
// owned, carrying the log output and watched for an expansion module.
//
// Watching runs only on a port nobody owns. The port that carries the log is also the one watched
// by default, so taking it detaches the log and stops the watch together; otherwise the watch would
// keep firing into the expansion service while someone else owns the port.
#include "zarn_hal_serial_control.h"

#include <atomic>

#include "zarn_hal_serial.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/thread.h"

namespace {

constexpr uint32_t kStackSize = 512;
// A full queue makes request() wait for room, while watch_irq() drops its notice instead, because
// an interrupt cannot wait.
constexpr uint32_t kQueueSize = 8;
constexpr uint32_t kApiLockDone = 1u << 0;

typedef enum {
    ZarnHalSerialControlMessageTypeStop = 0,
    ZarnHalSerialControlMessageTypeAcquire = 1,
    ZarnHalSerialControlMessageTypeRelease = 2,
    ZarnHalSerialControlMessageTypeIsBusy = 3,
    ZarnHalSerialControlMessageTypeLogging = 4,
    ZarnHalSerialControlMessageTypeExpansionSetCallback = 5,
    ZarnHalSerialControlMessageTypeExpansionIrq = 6,
} ZarnHalSerialControlMessageType;

// `input` and `output` point at variables of the requesting function, or at the handle itself for
// a release. They stay valid because request() does not return before the thread has signalled
// `api_lock`. A null `api_lock` means nobody is waiting, as with the notice from watch_irq().
struct ZarnHalSerialControlMessage {
    ZarnHalSerialControlMessageType type;
    ZarnEventFlag* api_lock;
    const void* input;
    void* output;
};

struct LoggingInput {
    ZarnHalSerialId serial_id;
    uint32_t baud_rate;
};

struct ExpansionInput {
    ZarnHalSerialId serial_id;
    ZarnHalSerialControlExpansionCallback callback;
    void* context;
};

// While the thread runs, requests change this state there, one after another, which is why the
// handlers take no lock. `handles` is indexed by port id, so its initialiser must keep the order
// of ZarnHalSerialId.
struct ZarnHalSerialControl {
    ZarnHalSerialHandle handles[ZarnHalSerialIdMax];
    ZarnMessageQueue* queue;
    ZarnThread* thread;
    // The wanted log port, kept while an owner holds that port so that a release can bring the log
    // back; ZarnHalSerialIdMax means no log port. `log_serial` is the port that carries the log at
    // this moment, null while there is none.
    ZarnHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    ZarnLogHandler log_handler;
    ZarnHalSerialHandle* log_serial;
    // Stays registered while the port is owned; `watching` tells whether the pin is really armed.
    // ZarnHalSerialIdMax means nothing is registered.
    ZarnHalSerialId expansion_serial;
    ZarnHalSerialControlExpansionCallback expansion_cb;
    void* expansion_ctx;
    // The receive pin of `expansion_serial` is armed now.
    bool watching;
    // The thread takes requests.
    std::atomic<bool> running;
};

ZarnHalSerialControl control = {
    .handles = {{ZarnHalSerialIdUsart, false}, {ZarnHalSerialIdLpuart, false}},
    .log_config_serial_id = ZarnHalSerialIdMax,
    .expansion_serial = ZarnHalSerialIdMax,
};

void log_tx(const uint8_t* data, size_t size, void* context) {
    zarn_hal_serial_tx(static_cast<ZarnHalSerialHandle*>(context), data, size);
}

// Pin interrupt of the watched receive line: only a notice to the thread, dropped when the queue is full.
void watch_irq(void* context) {
    const ZarnHalSerialControlMessage message = {ZarnHalSerialControlMessageTypeExpansionIrq, nullptr, nullptr, nullptr};
    if(control.queue && control.running) (void)zarn_message_queue_put(control.queue, &message, 0);
}

// Arms the pin if a callback is registered, the port is free and it is not armed yet; otherwise it
// does nothing. Callers can therefore use it after any state change without testing these
// conditions themselves.
void watch_start() {
    const ZarnHalSerialId id = control.expansion_serial;
    if(control.watching || id >= ZarnHalSerialIdMax || !control.expansion_cb || control.handles[id].in_use) return;
    ZarnHalSerialHandle* handle = &control.handles[id];
    zarn_hal_serial_disable_direction(handle, ZarnHalSerialDirectionRx);
    // An idle line stays high; a module that pulls it low raises the interrupt.
    const GpioPin* pin = zarn_hal_serial_get_gpio_pin(handle, ZarnHalSerialDirectionRx);
    zarn_hal_gpio_init(pin, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    zarn_hal_gpio_add_int_callback(pin, watch_irq, nullptr);
    control.watching = true;
}

// Gives the pin back to the serial receiver, the reverse of watch_start(). It finds the port
// through `expansion_serial`, so that field must still hold the watched id here.
void watch_stop() {
    if(!control.watching) return;
    ZarnHalSerialHandle* handle = &control.handles[control.expansion_serial];
    zarn_hal_gpio_remove_int_callback(zarn_hal_serial_get_gpio_pin(handle, ZarnHalSerialDirectionRx));
    zarn_hal_serial_enable_direction(handle, ZarnHalSerialDirectionRx);
    control.watching = false;
}

// Moves the log output to `handle` (none: no output); the watch is set up again around the change,
// since initialising a port reclaims its receive pin.
void log_attach(ZarnHalSerialHandle* handle) {
    watch_stop();
    if(control.log_serial) {
        // The handler goes before the port is shut down, so no log line is sent to a port that is
        // already off. Attaching below runs the other way round: the port is initialised first,
        // then the handler is added.
        zarn_log_remove_handler(control.log_handler);
        zarn_hal_serial_deinit(control.log_serial);
        control.log_serial = nullptr;
    }
    if(handle) {
        zarn_hal_serial_init(handle, control.log_config_serial_baud_rate);
        control.log_handler = {log_tx, handle};
        control.log_serial = handle;
        zarn_log_add_handler(control.log_handler);
    }
    watch_start();
}

void handle_acquire(ZarnHalSerialId id, ZarnHalSerialHandle** output) {
    ZarnHalSerialHandle* handle = &control.handles[id];
    // `in_use` stands for an owner alone. A port that merely carries the log or is being watched
    // still counts as free and can be taken.
    if(handle->in_use) {
        *output = nullptr;
        return;
    }
    // Must be set before log_attach(), which ends in watch_start(): with the port still marked
    // free, the pin would be armed again under the new owner. If the log and the watch are on
    // different ports, the same call re-arms the other, free port.
    handle->in_use = true;
    if(id == control.log_config_serial_id) log_attach(nullptr);
    // Needed when the watched port is not the log port. When they are the same, log_attach() has
    // already stopped the watch and this call returns at once.
    if(id == control.expansion_serial) watch_stop();
    *output = handle;
}

void handle_release(ZarnHalSerialHandle* handle) {
    zarn_hal_serial_deinit(handle);
    // Cleared before the watch is set up again, since watch_start() refuses a port in use.
    handle->in_use = false;
    if(handle->id == control.log_config_serial_id) {
        // Also restarts the watch, whichever port it is on, so the other branch is left for a
        // watched port that is not the log port.
        log_attach(handle);
    } else if(handle->id == control.expansion_serial) {
        watch_start();
    }
}

void handle_logging(const LoggingInput& input) {
    // Stored even if the port is owned. Asking for the LPUART at 115200 while it is taken detaches
    // the log from its present port and leaves it silent; handle_release() later attaches it to
    // the LPUART at 115200.
    control.log_config_serial_id = input.serial_id;
    control.log_config_serial_baud_rate = input.baud_rate;
    // The range test comes first so that ZarnHalSerialIdMax, meaning no port, never indexes
    // `handles`.
    const bool usable = input.serial_id < ZarnHalSerialIdMax && !control.handles[input.serial_id].in_use;
    log_attach(usable ? &control.handles[input.serial_id] : nullptr);
}

void handle_expansion_set_callback(const ExpansionInput& input) {
    if(input.callback) {
        // Replacing a callback or moving to another port takes two calls: first a null callback
        // with the registered id, then the new registration.
        zarn_check(control.expansion_serial == ZarnHalSerialIdMax && !control.expansion_cb);
        control.expansion_serial = input.serial_id;
        control.expansion_cb = input.callback;
        control.expansion_ctx = input.context;
        watch_start();
    } else {
        zarn_check(control.expansion_serial == input.serial_id && control.expansion_cb);
        // Has to precede the reset of `expansion_serial`, which watch_stop() uses as an index.
        watch_stop();
        control.expansion_serial = ZarnHalSerialIdMax;
        control.expansion_cb = nullptr;
        control.expansion_ctx = nullptr;
    }
}

void handle(const ZarnHalSerialControlMessage& message) {
    zarn_check(message.type <= ZarnHalSerialControlMessageTypeExpansionIrq);
    switch(message.type) {
    case ZarnHalSerialControlMessageTypeStop:
        break;
    case ZarnHalSerialControlMessageTypeAcquire:
        handle_acquire(*static_cast<const ZarnHalSerialId*>(message.input), static_cast<ZarnHalSerialHandle**>(message.output));
        break;
    case ZarnHalSerialControlMessageTypeRelease:
        handle_release(static_cast<ZarnHalSerialHandle*>(const_cast<void*>(message.input)));
        break;
    case ZarnHalSerialControlMessageTypeIsBusy:
        *static_cast<bool*>(message.output) = control.handles[*static_cast<const ZarnHalSerialId*>(message.input)].in_use;
        break;
    case ZarnHalSerialControlMessageTypeLogging:
        handle_logging(*static_cast<const LoggingInput*>(message.input));
        break;
    case ZarnHalSerialControlMessageTypeExpansionSetCallback:
        handle_expansion_set_callback(*static_cast<const ExpansionInput*>(message.input));
        break;
    case ZarnHalSerialControlMessageTypeExpansionIrq:
        // A notice may still be queued when the callback is removed, hence the test. The callback
        // runs on this thread, so it must not call a function that goes through request(): it
        // would wait for the very thread it is blocking.
        if(control.expansion_cb) control.expansion_cb(control.expansion_ctx);
        break;
    }
}

int32_t control_thread(void* context) {
    bool stop = false;
    // After a stop the loop goes on until the queue is empty, so requests queued behind it are
    // still answered. With one message behind the stop, the count is 1, that message is handled,
    // and the loop then ends.
    while(!stop || zarn_message_queue_get_count(control.queue)) {
        ZarnHalSerialControlMessage message;
        zarn_check(zarn_message_queue_get(control.queue, &message, ZarnWaitForever) == ZarnStatusOk);
        if(message.type == ZarnHalSerialControlMessageTypeStop) stop = true;
        handle(message);
        // Signalled after handle(), so the results are in place when the requester wakes.
        if(message.api_lock) zarn_event_flag_set(message.api_lock, kApiLockDone);
    }
    return 0;
}

// Hands the request to the thread and waits for it to be done. Before the thread runs (the early
// start, the boot-time update without the kernel) the caller carries it out itself.
void request(ZarnHalSerialControlMessageType type, const void* input, void* output) {
    ZarnHalSerialControlMessage message = {type, nullptr, input, output};
    // Both tests matter: zarn_hal_serial_control_init() sets `running` even if the kernel has not
    // started, and waiting on the queue would then never end.
    if(!control.running || !zarn_kernel_is_running()) {
        handle(message);
        return;
    }
    // A separate flag for each request, so that several waiting threads are woken only by their
    // own answer.
    message.api_lock = zarn_event_flag_alloc();
    zarn_check(zarn_message_queue_put(control.queue, &message, ZarnWaitForever) == ZarnStatusOk);
    zarn_event_flag_wait(message.api_lock, kApiLockDone, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.api_lock);
}

ZarnHalSerialHandle* checked_handle(ZarnHalSerialHandle* handle) {
    zarn_check(handle);
    // The id is range-checked before it is used as an index. Comparing addresses then rejects a
    // copy of a handle, even one with a valid id.
    zarn_check(handle->id < ZarnHalSerialIdMax && handle == &control.handles[handle->id]);
    return handle;
}

} // namespace

void zarn_hal_serial_control_init(void) {
    zarn_check(!control.thread);
    control.queue = zarn_message_queue_alloc(kQueueSize, sizeof(ZarnHalSerialControlMessage));
    control.thread = zarn_thread_alloc_ex("SerialControlDriver", kStackSize, control_thread, nullptr);
    zarn_thread_set_priority(control.thread, ZarnThreadPriorityHighest);
    // Set before the thread starts, so requests are queued from here on and do not change the
    // state from the caller's side while the thread is running.
    control.running = true;
    zarn_thread_start(control.thread);
}

void zarn_hal_serial_control_deinit(void) {
    zarn_check(control.thread);
    request(ZarnHalSerialControlMessageTypeStop, nullptr, nullptr);
    // The stop request returns as soon as its message is handled; the join waits for the thread to
    // finish the rest of the queue.
    zarn_thread_join(control.thread);
    zarn_thread_free(control.thread);
    ZarnMessageQueue* queue = control.queue;
    {
        // The fields are cleared together before the queue is freed, so a later pin interrupt
        // finds no queue to write to. Later requests are carried out by their callers.
        ZarnCriticalSection critical;
        control.running = false;
        control.queue = nullptr;
        control.thread = nullptr;
    }
    zarn_message_queue_free(queue);
}

ZarnHalSerialHandle* zarn_hal_serial_control_acquire(ZarnHalSerialId serial_id) {
    zarn_check(serial_id < ZarnHalSerialIdMax);
    ZarnHalSerialHandle* handle = nullptr;
    request(ZarnHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void zarn_hal_serial_control_release(ZarnHalSerialHandle* handle) {
    zarn_check(checked_handle(handle)->in_use);
    request(ZarnHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool zarn_hal_serial_control_is_busy(ZarnHalSerialId serial_id) {
    zarn_check(serial_id < ZarnHalSerialIdMax);
    bool busy = false;
    request(ZarnHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

void zarn_hal_serial_control_set_logging_config(ZarnHalSerialId serial_id, uint32_t baud_rate) {
    // ZarnHalSerialIdMax is allowed here, unlike in the other calls, and turns the log output off;
    // the rate is then not checked.
    zarn_check(serial_id <= ZarnHalSerialIdMax);
    if(serial_id < ZarnHalSerialIdMax) {
        zarn_check(zarn_hal_serial_is_baud_rate_supported(&control.handles[serial_id], baud_rate));
    }
    const LoggingInput input = {serial_id, baud_rate};
    request(ZarnHalSerialControlMessageTypeLogging, &input, nullptr);
}

void zarn_hal_serial_control_set_expansion_callback(
    ZarnHalSerialId serial_id, ZarnHalSerialControlExpansionCallback callback, void* context) {
    zarn_check(serial_id < ZarnHalSerialIdMax);
    const ExpansionInput input = {serial_id, callback, context};
    request(ZarnHalSerialControlMessageTypeExpansionSetCallback, &input, nullptr);
}

void zarn_hal_serial_control_suspend(void) {
    for(ZarnHalSerialHandle& handle : control.handles) {
        // Waits for the last byte to leave before the port is disabled, which would otherwise cut
        // it off. This runs directly in the caller, without a request to the thread, and covers
        // both ports whether owned or not.
        zarn_hal_serial_tx_wait_complete(&handle);
        zarn_hal_serial_suspend(&handle);
    }
}

void zarn_hal_serial_control_resume(void) {
    for(ZarnHalSerialHandle& handle : control.handles) zarn_hal_serial_resume(&handle);
}
