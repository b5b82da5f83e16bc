// "gpio": mode, write and read of the header pins; pins that may harm the device need the debug
// flag and a confirmation.
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "cli_main_commands_i.h"
#include "lib/toolbox/cli/args.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/mutex.h"

namespace {

// Parses a subcommand, resolves a pin name to a record of the hardware pin table and then
// configures, drives or samples that pin. The subcommands share one path: split off the name and
// value, find a usable record, check the value or remembered direction, ask for confirmation where
// a write to a debug pin needs it, and only then touch the hardware. Setting needs an earlier mode
// 1 and reading an earlier mode 0, because the direction is known only from what this command did.
constexpr const char* kUsage = "Usage:\r\n"
                               "gpio <cmd> <args>\r\n"
                               "Cmd list:\r\n"
                               "\tmode <pin_name> <0|1>\t - Set gpio mode: 0 - input, 1 - output\r\n"
                               "\tset <pin_name> <0|1>\t - Set gpio value\r\n"
                               "\tread <pin_name>\t - Read gpio value";

enum class PinDirection { Input, Output };

// The hardware layer offers no read-back of a pin's mode, so the direction each pin was given here
// is remembered; a pin this command never configured is neither an input nor an output.
class PinDirections {
public:
    PinDirections()
        : mutex_(zarn_mutex_alloc(ZarnMutexTypeNormal)) {
    }
    // The lock covers the map alone, not the pin's hardware setup, which the caller has done
    // before it gets here. A later call for the same pin overwrites the earlier direction.
    void set(const GpioPin* pin, PinDirection direction) {
        zarn_check(zarn_mutex_acquire(mutex_, ZarnWaitForever) == ZarnStatusOk);
        directions_[pin] = direction;
        zarn_check(zarn_mutex_release(mutex_) == ZarnStatusOk);
    }
    bool is(const GpioPin* pin, PinDirection direction) {
        zarn_check(zarn_mutex_acquire(mutex_, ZarnWaitForever) == ZarnStatusOk);
        // Uses find because operator[] would insert a missing pin with the first enum value, and a
        // pin never configured would then pass as an input.
        const auto found = directions_.find(pin);
        const bool result = found != directions_.end() && found->second == direction;
        zarn_check(zarn_mutex_release(mutex_) == ZarnStatusOk);
        return result;
    }

private:
    ZarnMutex* mutex_;
    // Keyed by the pin's address, so lookups must use the same GpioPin object that was stored.
    std::map<const GpioPin*, PinDirection> directions_;
};

PinDirections& pin_directions() {
    // Built on first use and never deleted, so the directions outlast a single command and stay
    // valid until the device restarts.
    static PinDirections* directions = new PinDirections();
    return *directions;
}

// The flag is read at each call, so switching debug on or off changes the usable pins from the
// next lookup.
bool pin_usable(const GpioPinRecord& record) {
    return !record.debug || zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug);
}

// The usable record of that name, or NULL after listing the usable names.
const GpioPinRecord* find_pin(ZarnString* name) {
    for(size_t i = 0; i < gpio_pins_count; i++) {
        if(pin_usable(gpio_pins[i]) && zarn_string_equal_str(name, gpio_pins[i].name)) return &gpio_pins[i];
    }
    printf("Wrong pin name. Available pins: ");
    // The pin table names PB7 twice; each name is listed once.
    std::set<std::string> listed;
    for(size_t i = 0; i < gpio_pins_count; i++) {
        // insert().second is false for a name already in the set. With names A, B, A the third is
        // skipped and the list reads "A B".
        if(!pin_usable(gpio_pins[i]) || !listed.insert(gpio_pins[i].name).second) continue;
        // The name was inserted just above, so a size of 1 means this is the first one and needs
        // no leading space.
        printf(listed.size() > 1 ? " %s" : "%s", gpio_pins[i].name);
    }
    return nullptr;
}

bool confirmed(const GpioPinRecord& record, const char* question) {
    if(!record.debug) return true;
    printf("%s", question);
    // The question has no line end, so it is flushed before getchar blocks; otherwise it could sit
    // in the buffer while the user sees nothing.
    fflush(stdout);
    const int answer = getchar();
    printf("\r\n");
    // Any other key cancels, and so does an end of input, since EOF is neither letter.
    if(answer == 'y' || answer == 'Y') return true;
    printf("Cancelled.");
    return false;
}

// Reads "<pin_name>" and, when `value` is given, "<0|1>" as an integer; prints the usage if missing.
const GpioPinRecord* read_pin_and_value(const char* cmd, const char* usage, ZarnString* args, int* value) {
    ZarnString* original = zarn_string_alloc_set(args);
    ZarnString* name = zarn_string_alloc();
    const GpioPinRecord* record = nullptr;
    // A null value means the subcommand takes no number, and short-circuiting then skips the
    // second read. When a record is returned, a requested value has been filled in; its range is
    // left to the caller.
    if(!args_read_string_and_trim(args, name) || (value && !args_read_int_and_trim(args, value))) {
        cli_print_usage(cmd, usage, zarn_string_get_cstr(original));
    } else {
        record = find_pin(name);
    }
    zarn_string_free(name);
    zarn_string_free(original);
    return record;
}

void gpio_mode(ZarnString* args) {
    int value;
    const GpioPinRecord* record = read_pin_and_value("gpio mode", "<pin_name> <0|1>", args, &value);
    if(!record) return;
    if(value != 0 && value != 1) {
        printf("Mode is invalid. Enter 1 for output or 0 for input");
        return;
    }
    if(!confirmed(*record, "Changing this pin mode may damage hardware. Are you sure you want to continue? (y/n)?")) {
        return;
    }
    if(value == 1) {
        // The low level is written before the pin becomes an output, so that it starts low as the
        // message says. With the order reversed it could briefly drive whatever level was set
        // before.
        zarn_hal_gpio_write(record->pin, false);
        zarn_hal_gpio_init(record->pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
        pin_directions().set(record->pin, PinDirection::Output);
        printf("Pin %s is now an output (low)", record->name);
    } else {
        zarn_hal_gpio_init(record->pin, GpioModeInput, GpioPullNo, GpioSpeedLow);
        pin_directions().set(record->pin, PinDirection::Input);
        printf("Pin %s is now an input", record->name);
    }
}

void gpio_set(ZarnString* args) {
    int value;
    const GpioPinRecord* record = read_pin_and_value("gpio set", "<pin_name> <0|1>", args, &value);
    if(!record) return;
    if(value != 0 && value != 1) {
        printf("Value is invalid. Enter 1 for high or 0 for low");
        return;
    }
    // Checked before the question is asked, so nobody confirms a write that would be refused
    // anyway.
    if(!pin_directions().is(record->pin, PinDirection::Output)) {
        printf("Err: pin %s is not set as an output.", record->name);
        return;
    }
    if(!confirmed(*record, "Setting this pin may damage hardware. Are you sure you want to continue? (y/n)?")) {
        return;
    }
    zarn_hal_gpio_write(record->pin, value == 1);
    printf("Pin %s => %u", record->name, unsigned(value));
}

void gpio_read(ZarnString* args) {
    const GpioPinRecord* record = read_pin_and_value("gpio read", "<pin_name>", args, nullptr);
    if(!record) return;
    if(!pin_directions().is(record->pin, PinDirection::Input)) {
        printf("Err: pin %s is not set as an input.", record->name);
        return;
    }
    printf("Pin %s <= %u", record->name, unsigned(zarn_hal_gpio_read(record->pin)));
}

} // namespace

void cli_command_gpio(PipeSide* pipe, ZarnString* args, void* context) {
    ZarnString* cmd = zarn_string_alloc();
    // Takes the subcommand off args, so the handlers see only the pin name and what follows it.
    const bool has_cmd = args_read_string_and_trim(args, cmd);
    if(has_cmd && zarn_string_equal_str(cmd, "mode")) {
        gpio_mode(args);
    } else if(has_cmd && zarn_string_equal_str(cmd, "set")) {
        gpio_set(args);
    } else if(has_cmd && zarn_string_equal_str(cmd, "read")) {
        gpio_read(args);
    } else {
        printf("%s", kUsage);
    }
    zarn_string_free(cmd);
}
