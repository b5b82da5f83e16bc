// The "vibro" and "led" commands. Both post to the notification service and wait until it has
// played the request; what they switch on stays on until switched off.
#include "cli_main_notification.h"

#include <cstdio>

#include "applications/services/notification/notification_app.h"
#include "applications/services/notification/notification_messages.h"
#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/strint.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/record.h"

namespace {

// Turns a typed word into a notification message and hands it to the notification service, which
// does the actual switching. Arguments are checked in full before the service's record is opened,
// and each open is paired with a close on every path. The blocking call matters for led, whose
// message is built on the stack.
struct LedChannel {
    const char* name;
    NotificationMessageType type;
};

constexpr LedChannel kLedChannels[] = {
    {"r", NotificationMessageTypeLedRed},
    {"g", NotificationMessageTypeLedGreen},
    {"b", NotificationMessageTypeLedBlue},
    {"bl", NotificationMessageTypeLedDisplayBacklight},
};

const LedChannel* find_led_channel(ZarnString* name) {
    for(const LedChannel& channel : kLedChannels) {
        if(zarn_string_equal_str(name, channel.name)) return &channel;
    }
    return nullptr;
}

// A whole word in any base the integer parser takes, 0..255.
bool read_led_value(ZarnString* args, uint8_t* value) {
    ZarnString* word = zarn_string_alloc();
    uint32_t parsed = 0;
    char* end = nullptr;
    // The tests run in order and stop at the first failure. "12 34" leaves text in args, "12x"
    // leaves end on the x, and 256 parses but exceeds 255, so all three are refused. Since end
    // points into word, the word is freed only after this test.
    const bool ok = args_read_string_and_trim(args, word) && zarn_string_empty(args) &&
                    strint_to_uint32(zarn_string_get_cstr(word), &end, &parsed, 0) == StrintParseNoError &&
                    *end == '\0' && parsed <= UINT8_MAX;
    zarn_string_free(word);
    // On failure the caller's value stays untouched.
    if(ok) *value = uint8_t(parsed);
    return ok;
}

} // namespace

void cli_command_vibro(PipeSide* pipe, ZarnString* args, void* context) {
    const bool on = zarn_string_equal_str(args, "1");
    if(!on && !zarn_string_equal_str(args, "0")) {
        cli_print_usage("vibro", "<1|0>", zarn_string_get_cstr(args));
        return;
    }

    NotificationApp* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    // Switching off comes first and skips the stealth and settings checks, so a running motor can
    // be stopped in either state.
    if(!on) {
        notification_message_block(notification, &sequence_reset_vibro);
    } else if(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStealthMode)) {
        printf("Korvex is in stealth mode. Unmute the device to control vibration.");
    } else if(!notification->settings.vibro_on) {
        printf("Vibro is disabled in settings. Enable it to control vibration.");
    } else {
        notification_message_block(notification, &sequence_set_vibro_on);
    }
    zarn_record_close(RECORD_NOTIFICATION);
}

void cli_command_led(PipeSide* pipe, ZarnString* args, void* context) {
    ZarnString* original = zarn_string_alloc_set(args);
    ZarnString* name = zarn_string_alloc();
    // An unreadable name and an unknown one both give null and end in the same usage message.
    const LedChannel* channel = args_read_string_and_trim(args, name) ? find_led_channel(name) : nullptr;
    uint8_t value = 0;
    if(channel && read_led_value(args, &value)) {
        // Without the do-not-reset the end of the sequence would take the value straight back.
        const NotificationMessage message = {.type = channel->type, .data = {.led = {.value = value}}};
        // The list ends with a null pointer. It and the message live in this block, so the call
        // must not return before the service has finished with them; a non-blocking post would
        // leave it with dangling pointers.
        const NotificationMessage* const sequence[] = {&message, &message_do_not_reset, nullptr};
        NotificationApp* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
        notification_message_block(notification, &sequence);
        zarn_record_close(RECORD_NOTIFICATION);
    } else {
        cli_print_usage("led", "<r|g|b|bl> <0-255>", zarn_string_get_cstr(original));
    }
    zarn_string_free(name);
    zarn_string_free(original);
}
