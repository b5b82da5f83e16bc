// USB driver thread "UsbDriver": owns the device core, switches personalities on request, watches
// for hosts that reset the bus and never ask for the device descriptor; bus events in interrupt context.
#include "zarn_hal_usb.h"

#include "chip_port.h"
#include "zarn_hal_interrupt.h"
#include "zarn_hal_gpio.h"
#include "zarn_hal_power.h"
#include "zarn_hal_resources.h"
#include "zarn_hal_usb_i.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/thread.h"

// Runs the USB device from one thread, so that mode changes are made one after another. Each
// request call packs a message, queues it, wakes the thread and blocks until the thread has
// handled it, so these calls must not come from the driver thread itself. Interrupt handlers read
// the active interface from the shared usb structure, forward bus events to its hooks and to the
// state callback, and report resets and descriptor requests to the thread as flags. If a reset
// isn't followed by a device descriptor request, the thread re-enumerates the device.
#define TAG "ZarnHalUsb"

namespace {

constexpr uint32_t kStackSize = 1024;
constexpr uint32_t kWaitMs = 500;
// Waits of 500 ms after a bus reset without a device descriptor request before re-enumerating.
constexpr uint32_t kEnumerationTimeouts = 5;
constexpr uint32_t kDetachDelayMs = 500;
// Alternate function of PA11/PA12 that routes them to the USB peripheral.
constexpr uint8_t kUsbAltFunction = 10;

enum ThreadFlag : uint32_t {
    FlagReset = 1 << 0,
    FlagDescriptorRequest = 1 << 1,
    FlagRequest = 1 << 2,
    FlagAll = FlagReset | FlagDescriptorRequest | FlagRequest,
};

enum class UsbApiEventType : uint8_t {
    SetConfig = 0,
    GetConfig = 1,
    Lock = 2,
    Unlock = 3,
    IsLocked = 4,
    Enable = 5,
    Disable = 6,
    Reinit = 7,
    SetStateCallback = 8,
};

// The type decides which union members count: SetConfig and SetStateCallback read data, while
// SetConfig, IsLocked and GetConfig write through return_data. Those pointers lead to the caller's
// locals, which stay alive because api_call waits for lock to be set after the handling.
struct UsbApiEventMessage {
    ZarnEventFlag* lock;
    UsbApiEventType type;
    union {
        struct {
            ZarnHalUsbInterface* interface;
            void* context;
        } interface;
        struct {
            ZarnHalUsbStateCallback callback;
            void* context;
        } state_callback;
    } data;
    union {
        bool* boolean;
        ZarnHalUsbInterface** interface;
    } return_data;
};

struct UsbSrv {
    ZarnThread* thread;
    ZarnMessageQueue* queue;
    bool enabled;
    // Raised by wakeup and cleared by suspend; one insomnia hold is kept while it is true.
    volatile bool connected;
    bool mode_lock;
    // A bus reset was seen while enabled and no device descriptor request has come since.
    bool request_pending;
    ZarnHalUsbInterface* volatile interface;
    void* interface_context;
    ZarnHalUsbStateCallback callback;
    void* callback_context;
};

UsbSrv usb;
UsbCore* usb_dev;

const uint8_t kLanguageDescriptor[] = {4, USB_DTYPE_STRING, USB_LANGID_ENG_US & 0xFF, USB_LANGID_ENG_US >> 8};

void state_callback(ZarnHalUsbStateEvent event) {
    if(usb.callback) usb.callback(event, usb.callback_context);
}

bool descriptor_handler(UsbCore*, uint16_t value, uint16_t, const void** data, uint16_t* length, void*) {
    ZarnHalUsbInterface* interface = usb.interface;
    if(!interface) return false;
    // The high byte is the descriptor type and the low byte the index: 0x0302 asks for string 2,
    // the product name. A string index of 4 or more leaves address null, so the request is
    // declined.
    const uint8_t type = value >> 8;
    const uint8_t index = value & 0xFF;
    const void* address = nullptr;
    uint16_t size = 0;
    switch(type) {
    case USB_DTYPE_DEVICE:
        zarn_thread_flags_set(zarn_thread_get_id(usb.thread), FlagDescriptorRequest);
        state_callback(ZarnHalUsbStateEventDescriptorRequest);
        address = interface->dev_descr;
        size = sizeof(UsbDeviceDescriptor);
        break;
    case USB_DTYPE_CONFIGURATION:
        address = interface->cfg_descr;
        if(address) size = static_cast<const UsbConfigDescriptor*>(address)->wTotalLength;
        break;
    case USB_DTYPE_STRING: {
        const void* strings[] = {kLanguageDescriptor, interface->str_manuf_descr, interface->str_prod_descr,
            interface->str_serial_descr};
        if(index < sizeof(strings) / sizeof(strings[0])) address = strings[index];
        // A string descriptor starts with its own length in bytes.
        if(address) size = static_cast<const uint8_t*>(address)[0];
        break;
    }
    default:
        break;
    }
    if(!address) return false;
    *data = address;
    *length = size;
    return true;
}

void reset_event(UsbCore*, UsbCoreEvent, void*) {
    zarn_thread_flags_set(zarn_thread_get_id(usb.thread), FlagReset);
    state_callback(ZarnHalUsbStateEventReset);
}

void wakeup_event(UsbCore* dev, UsbCoreEvent, void*) {
    ZarnHalUsbInterface* interface = usb.interface;
    // Only the first wakeup after a suspend enters insomnia, so that it pairs with the single exit
    // in suspend_event.
    if(interface && !usb.connected) {
        usb.connected = true;
        if(interface->wakeup) interface->wakeup(dev);
        zarn_hal_power_insomnia_enter();
    }
    state_callback(ZarnHalUsbStateEventWakeup);
}

// Also delivered by the driver thread before it detaches, so the connected flag is taken atomically:
// whoever clears it leaves insomnia, exactly once.
void suspend_event(UsbCore* dev, UsbCoreEvent, void*) {
    bool was_connected;
    {
        ZarnCriticalSection critical;
        was_connected = usb.connected;
        usb.connected = false;
    }
    if(was_connected) {
        ZarnHalUsbInterface* interface = usb.interface;
        if(interface && interface->suspend) interface->suspend(dev);
        zarn_hal_power_insomnia_exit();
    }
    state_callback(ZarnHalUsbStateEventSuspend);
}

void usb_interrupt() {
    usb_core_poll(usb_dev);
}

void detach() {
    // Suspend is delivered by hand while the old interface is still set, so its hook runs and the
    // insomnia hold ends even if the bus reports nothing.
    suspend_event(usb_dev, UsbCoreEventSuspend, nullptr);
    usb_core_connect(usb_dev, false);
    usb.enabled = false;
}

void start_mode(ZarnHalUsbInterface* interface, void* context) {
    // On a reinit this is the same interface, which is taken down here and then built again by
    // init.
    if(usb.interface && usb.interface->deinit) usb.interface->deinit(usb_dev);
    {
        ZarnCriticalSection critical;
        usb.interface = interface;
        usb.interface_context = context;
    }
    if(interface) {
        interface->init(usb_dev, interface, context);
        usb_core_set_event_handler(usb_dev, UsbCoreEventReset, reset_event, nullptr);
        ZARN_LOG_I(TAG, "USB Mode change done");
        usb.enabled = true;
    }
}

void reinit() {
    // Keeps resets caused by the restart from reaching the thread; start_mode installs the handler
    // again once an interface has been started.
    usb_core_set_event_handler(usb_dev, UsbCoreEventReset, nullptr, nullptr);
    ZARN_LOG_I(TAG, "USB Reinit");
    detach();
    {
        ZarnCriticalSection critical;
        usb_core_enable(usb_dev, false);
        usb_core_enable(usb_dev, true);
    }
    // Time off the bus for the host to notice the removal before init attaches the device again.
    zarn_delay_ms(kDetachDelayMs);
    start_mode(usb.interface, usb.interface_context);
}

bool set_config(ZarnHalUsbInterface* interface, void* context) {
    if(usb.mode_lock) return false;
    // A new context alone also restarts the mode. Asking for the current pair while USB is
    // disabled returns true and leaves it disabled.
    if(interface != usb.interface || context != usb.interface_context) {
        // The half second off the bus is needed only if the device was attached; start_mode
        // enables USB in either case unless the interface is null.
        if(usb.enabled) {
            detach();
            zarn_delay_ms(kDetachDelayMs);
        }
        start_mode(interface, context);
    }
    return true;
}

void handle_request(UsbApiEventMessage& message) {
    switch(message.type) {
    case UsbApiEventType::SetConfig:
        *message.return_data.boolean = set_config(message.data.interface.interface, message.data.interface.context);
        break;
    case UsbApiEventType::GetConfig:
        *message.return_data.interface = usb.interface;
        break;
    case UsbApiEventType::Lock:
        ZARN_LOG_I(TAG, "Mode lock");
        // Blocks set_config only; enable, disable and reinit still work.
        usb.mode_lock = true;
        break;
    case UsbApiEventType::Unlock:
        ZARN_LOG_I(TAG, "Mode unlock");
        usb.mode_lock = false;
        break;
    case UsbApiEventType::IsLocked:
        *message.return_data.boolean = usb.mode_lock;
        break;
    case UsbApiEventType::Enable:
        // The interface stays initialised through Disable, so attaching again is enough.
        if(!usb.enabled && usb.interface) {
            usb_core_connect(usb_dev, true);
            usb.enabled = true;
            ZARN_LOG_I(TAG, "USB Enable");
        }
        break;
    case UsbApiEventType::Disable:
        if(usb.enabled) {
            detach();
            // Otherwise a descriptor request that can no longer come would lead to a reinit, which
            // attaches the device again.
            usb.request_pending = false;
            ZARN_LOG_I(TAG, "USB Disable");
        }
        break;
    case UsbApiEventType::Reinit:
        reinit();
        break;
    case UsbApiEventType::SetStateCallback: {
        // Callback and context are replaced as a pair, so that an interrupt can't call the new
        // function with the old context.
        ZarnCriticalSection critical;
        usb.callback = message.data.state_callback.callback;
        usb.callback_context = message.data.state_callback.context;
        break;
    }
    }
}

int32_t usb_thread(void*) {
    const ZarnThreadId self = zarn_thread_get_current_id();
    // Picks up a request queued before the thread first ran, without waiting out the first 500 ms.
    if(zarn_message_queue_get_count(usb.queue) > 0) zarn_thread_flags_set(self, FlagRequest);
    uint32_t timeouts = 0;
    for(;;) {
        const uint32_t flags = zarn_thread_flags_wait(FlagAll, ZarnFlagWaitAny, zarn_ms_to_ticks(kWaitMs));
        UsbApiEventMessage message;
        if(zarn_message_queue_get(usb.queue, &message, 0) == ZarnStatusOk) {
            handle_request(message);
            zarn_event_flag_set(message.lock, 1);
        }
        if(!(flags & ZarnFlagError)) {
            // Reset is handled before the descriptor request: when both flags arrive in one wake,
            // the request must clear the pending state that the reset has just set.
            if((flags & FlagReset) && usb.enabled) {
                usb.request_pending = true;
                timeouts = 0;
            }
            if(flags & FlagDescriptorRequest) usb.request_pending = false;
        } else if(usb.request_pending && ++timeouts >= kEnumerationTimeouts) {
            reinit();
            usb.request_pending = false;
        }
    }
    return 0;
}

void api_call(UsbApiEventMessage message) {
    // Every call has its own event flag, so callers waiting at the same time are each woken by
    // their own answer.
    message.lock = zarn_event_flag_alloc();
    zarn_check(zarn_message_queue_put(usb.queue, &message, ZarnWaitForever) == ZarnStatusOk);
    zarn_thread_flags_set(zarn_thread_get_id(usb.thread), FlagRequest);
    zarn_event_flag_wait(message.lock, 1, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.lock);
}

} // namespace

void zarn_hal_usb_init(void) {
    zarn_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, kUsbAltFunction);
    zarn_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, kUsbAltFunction);
    usb_dev = usb_core_alloc(&zarn_hal_usb_driver, nullptr, ZARN_HAL_USB_EP0_SIZE, ZARN_HAL_USB_CONTROL_BUFFER_SIZE);
    usb_core_enable(usb_dev, true);
    // Stays detached until a mode's init attaches it, since there are no descriptors to offer yet.
    usb_core_connect(usb_dev, false);
    usb_core_set_descriptor_handler(usb_dev, descriptor_handler, nullptr);
    usb_core_set_event_handler(usb_dev, UsbCoreEventReset, reset_event, nullptr);
    usb_core_set_event_handler(usb_dev, UsbCoreEventSuspend, suspend_event, nullptr);
    usb_core_set_event_handler(usb_dev, UsbCoreEventWakeup, wakeup_event, nullptr);
    zarn_hal_interrupt_set_vector(uint8_t(chip::Irq::UsbLp), usb_interrupt);

    usb.queue = zarn_message_queue_alloc(1, sizeof(UsbApiEventMessage));
    usb.thread = zarn_thread_alloc_ex("UsbDriver", kStackSize, usb_thread, nullptr);
    zarn_thread_start(usb.thread);
    ZARN_LOG_I(TAG, "Init OK");
}

// When the mode isn't locked, a null new_if takes the current mode down, leaves USB detached and
// still returns true.
bool zarn_hal_usb_set_config(ZarnHalUsbInterface* new_if, void* ctx) {
    bool result = false;
    UsbApiEventMessage message{};
    message.type = UsbApiEventType::SetConfig;
    message.data.interface = {new_if, ctx};
    message.return_data.boolean = &result;
    api_call(message);
    return result;
}

ZarnHalUsbInterface* zarn_hal_usb_get_config(void) {
    ZarnHalUsbInterface* interface = nullptr;
    UsbApiEventMessage message{};
    message.type = UsbApiEventType::GetConfig;
    message.return_data.interface = &interface;
    api_call(message);
    return interface;
}

void zarn_hal_usb_lock(void) {
    api_call({.type = UsbApiEventType::Lock});
}

void zarn_hal_usb_unlock(void) {
    api_call({.type = UsbApiEventType::Unlock});
}

bool zarn_hal_usb_is_locked(void) {
    bool locked = false;
    UsbApiEventMessage message{};
    message.type = UsbApiEventType::IsLocked;
    message.return_data.boolean = &locked;
    api_call(message);
    return locked;
}

void zarn_hal_usb_enable(void) {
    api_call({.type = UsbApiEventType::Enable});
}

void zarn_hal_usb_disable(void) {
    api_call({.type = UsbApiEventType::Disable});
}

void zarn_hal_usb_reinit(void) {
    api_call({.type = UsbApiEventType::Reinit});
}

void zarn_hal_usb_set_state_callback(ZarnHalUsbStateCallback callback, void* context) {
    UsbApiEventMessage message{};
    message.type = UsbApiEventType::SetStateCallback;
    message.data.state_callback = {callback, context};
    api_call(message);
}
