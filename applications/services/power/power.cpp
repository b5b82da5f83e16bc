// Power service client calls: each posts one message to the service's queue; the ones that return
// data wait on an API lock until the service has answered.
#include "power_i.h"

#include "zarn/core/check.h"

namespace {

// Client calls build a PowerMessage on the caller's stack and put it in the queue that the service
// thread serves. Power-off and reboot leave the lock null and return once the message is queued;
// the other queued requests wait until the service sets the flag. The put waits without limit
// while the queue is full. Two getters skip the queue and read the Power object directly.
void power_post(Power* power, PowerMessage& message) {
    zarn_check(zarn_message_queue_put(power->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
}

// The flag lives for one call, and the caller frees it after waking. The service thread must not
// call this: it is the thread that sets the flag, so it would wait forever.
void power_post_and_wait(Power* power, PowerMessage& message) {
    message.lock = zarn_event_flag_alloc();
    power_post(power, message);
    zarn_event_flag_wait(message.lock, POWER_API_LOCK_DONE, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.lock);
}

} // namespace

void power_off(Power* power) {
    zarn_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeShutdown;
    power_post(power, message);
}

void power_reboot(Power* power, PowerBootMode mode) {
    zarn_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.boot_mode = mode;
    power_post(power, message);
}

void power_get_info(Power* power, PowerInfo* info) {
    zarn_check(power);
    zarn_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_post_and_wait(power, message);
}

ZarnPubSub* power_get_pubsub(Power* power) {
    zarn_check(power);
    return power->event_pubsub;
}

bool power_is_battery_healthy(Power* power) {
    zarn_check(power);
    bool healthy = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsBatteryHealthy;
    message.bool_param = &healthy;
    power_post_and_wait(power, message);
    return healthy;
}

void power_enable_low_battery_level_notification(Power* power, bool enable) {
    zarn_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeShowBatteryLowWarning;
    // The address of a parameter is enough here, since this call does not return before the
    // service has read it.
    message.bool_param = &enable;
    power_post_and_wait(power, message);
}

void power_enable_otg(Power* power, bool enable) {
    zarn_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeSwitchOTG;
    message.bool_param = &enable;
    power_post_and_wait(power, message);
}

bool power_is_otg_enabled(Power* power) {
    zarn_check(power);
    // Atomic because the service thread may store the flag at the same moment.
    return __atomic_load_n(&power->is_otg_requested, __ATOMIC_RELAXED);
}
