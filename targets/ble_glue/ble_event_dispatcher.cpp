// Event dispatcher over a list of service handlers; GAP gets what they leave.
#include "ble_event_dispatcher.h"

#include <list>

#include "gap.h"
#include "zarn/core/check.h"
#include "zarn/core/mutex.h"

struct BleSvcEventHandler {
    BleSvcEventHandlerCb callback;
    void* context;
};

namespace {
// Registered from profile threads, walked on the event thread under the mutex.
std::list<BleSvcEventHandler*>* handlers;
ZarnMutex* handlers_mutex;

struct Held {
    Held() {
        zarn_check(zarn_mutex_acquire(handlers_mutex, ZarnWaitForever) == ZarnStatusOk);
    }
    ~Held() {
        zarn_check(zarn_mutex_release(handlers_mutex) == ZarnStatusOk);
    }
};
} // namespace

void ble_event_dispatcher_init() {
    if(handlers) return;
    handlers = new std::list<BleSvcEventHandler*>();
    handlers_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
}

void ble_event_dispatcher_reset() {
    zarn_check(handlers);
    Held held;
    zarn_check(handlers->empty());
}

BleEventAckStatus ble_event_dispatcher_process_event(const chip::RadioEvent* event) {
    zarn_check(handlers);
    {
        Held held;
        for(BleSvcEventHandler* handler : *handlers) {
            const BleEventAckStatus status = handler->callback(event, handler->context);
            if(status != BleEventNotAck) return status;
        }
    }
    return ble_event_app_notification(event);
}

BleSvcEventHandler* ble_event_dispatcher_register_svc_handler(BleSvcEventHandlerCb callback, void* context) {
    zarn_check(handlers && callback);
    auto* handler = new BleSvcEventHandler{callback, context};
    Held held;
    handlers->push_back(handler);
    return handler;
}

void ble_event_dispatcher_unregister_svc_handler(BleSvcEventHandler* handler) {
    zarn_check(handlers && handler);
    Held held;
    handlers->remove(handler);
    delete handler;
}
