// System, property and GPIO handlers: echo, refused requests, the clock, information walks and the
// header pins as the board sees them.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "lib/toolbox/crc32_calc.h"
#include "rpc_test_env.h"
#include "targets/zarn_hal/zarn_hal_gpio.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Checks the system, property and GPIO handlers by comparing a session's answers with what the HAL
// and the board report. Builders like this one make a single request, has_ flags included, and the
// tests either ask for its status or walk through its replies. Device information ends with a pair
// whose has_next is false, while a property answer ends with a separate empty reply. Clock, pins
// and boot mode outlive a session, so the tests set the state they depend on, and the update test
// restores the boot mode.
PB_Main datetime_request(uint32_t id, const PB_System_DateTime& datetime) {
    PB_Main request = make_request(PB_Main_system_set_datetime_request_tag, id);
    request.content.system_set_datetime_request.has_datetime = true;
    request.content.system_set_datetime_request.datetime = datetime;
    return request;
}

// The order is hour, minute, second, day, month, year, weekday: 13:45:30 on Thursday 29 February
// 2024, with Thursday as 4. As a leap day, it is accepted only if the month's length takes the
// year into account.
constexpr PB_System_DateTime kValidDate = {13, 45, 30, 29, 2, 2024, 4};

// Starts from the valid date and lets the caller spoil one field, so a refusal can have no other
// cause.
PB_System_DateTime with(std::function<void(PB_System_DateTime&)> change) {
    PB_System_DateTime datetime = kValidDate;
    change(datetime);
    return datetime;
}

TEST(RpcSystem, PingEchoesItsData) {
    fw_test_run([] {
        TestSession session;
        for(const std::string data : {"abc", ""}) {
            Bytes bytes(data);
            PB_Main request = make_request(PB_Main_system_ping_request_tag, 3);
            // The empty case sends no data field at all instead of a field of length zero.
            request.content.system_ping_request.data = data.empty() ? nullptr : bytes.get();
            std::unique_ptr<Reply> reply = session.call(request);
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->pb.which_content, PB_Main_system_ping_response_tag);
            const pb_bytes_array_t* echo = reply->pb.content.system_ping_response.data;
            // An absent echo counts as an empty string, so the empty ping passes whether or not
            // the reply has a data field.
            EXPECT_EQ(echo ? std::string(reinterpret_cast<const char*>(echo->bytes), echo->size) : "", data);
        }
    });
}

// The request is a function, so the message is built when the case runs and not while the cases
// are being registered.
struct RefusedCase {
    const char* name;
    std::function<PB_Main()> request;
    PB_CommandStatus status;
};

// Names the case in test listings.
void PrintTo(const RefusedCase& value, std::ostream* out) {
    *out << value.name;
}

class RpcSystemRefused : public testing::TestWithParam<RefusedCase> {};

// Sends the bad request and then a plain one on the same session, which must still work.
TEST_P(RpcSystemRefused, AnswersWithTheStatus) {
    fw_test_run([] {
        TestSession session;
        EXPECT_EQ(session.status_of(GetParam().request()), GetParam().status);
        // The session goes on after a refusal.
        EXPECT_EQ(session.status_of(make_request(PB_Main_system_protobuf_version_request_tag, 99)),
            PB_CommandStatus_OK);
    });
}

// Takes an int so that values outside the enum, such as 7 and -1, can be sent.
PB_Main reboot(int mode) {
    PB_Main request = make_request(PB_Main_system_reboot_request_tag, 5);
    request.content.system_reboot_request.mode = PB_System_RebootRequest_RebootMode(mode);
    return request;
}

// A null key leaves the field unset, which is a separate case from a key whose group is unknown.
PB_Main property(const char* key) {
    PB_Main request = make_request(PB_Main_property_get_request_tag, 6);
    request.content.property_get_request.key = key ? text(key) : nullptr;
    return request;
}

// The pin is an int so that 8 and -1 can be sent as well. A tag not listed in the switch gets a
// request without a pin, so a new pin request needs its own case here.
PB_Main pin_request(pb_size_t tag, int pin) {
    PB_Main request = make_request(tag, 8);
    // Every pin request carries the pin in its first field.
    switch(tag) {
    case PB_Main_gpio_set_pin_mode_tag: request.content.gpio_set_pin_mode.pin = PB_Gpio_GpioPin(pin); break;
    case PB_Main_gpio_get_pin_mode_tag: request.content.gpio_get_pin_mode.pin = PB_Gpio_GpioPin(pin); break;
    case PB_Main_gpio_read_pin_tag: request.content.gpio_read_pin.pin = PB_Gpio_GpioPin(pin); break;
    case PB_Main_gpio_write_pin_tag: request.content.gpio_write_pin.pin = PB_Gpio_GpioPin(pin); break;
    case PB_Main_gpio_set_input_pull_tag: request.content.gpio_set_input_pull.pin = PB_Gpio_GpioPin(pin); break;
    }
    return request;
}

// Numeric cases are taken from both sides of the range: header pins end at 7, so 8 and -1 are
// refused, and a check of the upper limit alone would let the negative pin or reboot mode through.
INSTANTIATE_TEST_SUITE_P(Requests, RpcSystemRefused,
    testing::Values(
        RefusedCase{"ping_with_has_next",
            [] {
                // A ping is a single message, so announcing a further part makes it invalid
                // although its content is fine.
                PB_Main request = make_request(PB_Main_system_ping_request_tag, 4);
                request.has_next = true;
                return request;
            },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"reboot_mode_7", [] { return reboot(7); }, PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"reboot_mode_negative", [] { return reboot(-1); }, PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"set_datetime_without_datetime",
            [] { return make_request(PB_Main_system_set_datetime_request_tag, 7); },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"property_group_unknown", [] { return property("foo"); },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"property_key_missing", [] { return property(nullptr); },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"gpio_pin_8", [] { return pin_request(PB_Main_gpio_get_pin_mode_tag, 8); },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"gpio_pin_negative", [] { return pin_request(PB_Main_gpio_write_pin_tag, -1); },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedCase{"gpio_mode_unknown",
            [] {
                // Pin 0 is valid, which leaves the mode as the reason for the refusal.
                PB_Main request = pin_request(PB_Main_gpio_set_pin_mode_tag, 0);
                request.content.gpio_set_pin_mode.mode = PB_Gpio_GpioPinMode(2);
                return request;
            },
            PB_CommandStatus_ERROR_INVALID_PARAMETERS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RpcSystem, ProtobufVersionIs0_25) {
    fw_test_run([] {
        TestSession session;
        std::unique_ptr<Reply> reply = session.call(make_request(PB_Main_system_protobuf_version_request_tag, 1));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->pb.which_content, PB_Main_system_protobuf_version_response_tag);
        EXPECT_EQ(reply->pb.content.system_protobuf_version_response.major, 0u);
        // The device information reports the same number as text in its last pair, so both tests
        // change together with the protocol version.
        EXPECT_EQ(reply->pb.content.system_protobuf_version_response.minor, 25u);
    });
}

TEST(RpcSystem, DatetimeSetIsReadBack) {
    fw_test_run([] {
        TestSession session;
        ASSERT_EQ(session.status_of(datetime_request(1, kValidDate)), PB_CommandStatus_OK);
        std::unique_ptr<Reply> reply = session.call(make_request(PB_Main_system_get_datetime_request_tag, 2));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->pb.which_content, PB_Main_system_get_datetime_response_tag);
        // Refers into the reply, which stays alive until the end of the test.
        const PB_System_DateTime& now = reply->pb.content.system_get_datetime_response.datetime;
        EXPECT_EQ(now.year, 2024u);
        EXPECT_EQ(now.month, 2u);
        EXPECT_EQ(now.day, 29u);
        EXPECT_EQ(now.hour, 13u);
        // The clock keeps running after being set. From 45:30 the minute holds for another half
        // minute, while the second may already have moved on and so isn't compared.
        EXPECT_EQ(now.minute, 45u);
        EXPECT_EQ(now.weekday, 4u);
    });
}

// A full date with one bad field, built by with(); the name appears in the test listing.
struct BadDateCase {
    const char* name;
    PB_System_DateTime datetime;
};

// Names the case in test listings.
void PrintTo(const BadDateCase& value, std::ostream* out) {
    *out << value.name;
}

class RpcBadDatetime : public testing::TestWithParam<BadDateCase> {};

// Out-of-range fields are refused and leave the clock alone; a value beyond its field's width is
// not cut down to a valid-looking one.
TEST_P(RpcBadDatetime, IsRefusedAndTheClockKeepsRunning) {
    fw_test_run([] {
        TestSession session;
        // Gives the clock a known date first, so the check after the refusal has something to
        // compare with.
        ASSERT_EQ(session.status_of(datetime_request(1, kValidDate)), PB_CommandStatus_OK);
        EXPECT_EQ(session.status_of(datetime_request(2, GetParam().datetime)),
            PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        DateTime now;
        // Reads the clock through the HAL, so the result doesn't depend on the handler for reading
        // the date.
        zarn_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.year, 2024);
        EXPECT_EQ(now.month, 2);
        // At 13:45 the date is hours away from changing, so a running clock doesn't disturb the
        // comparison.
        EXPECT_EQ(now.day, 29);
    });
}

// Two cases target narrowing before the range check: month 257 cut to 8 bits is 1, and year 65536
// + 2024 cut to 16 bits is 2024, both of which would look valid. Day 30 is in range for most
// months but not for February 2024, which has 29 days. Weekdays 0 and 8 lie just outside 1 to 7.
INSTANTIATE_TEST_SUITE_P(Fields, RpcBadDatetime,
    testing::Values(BadDateCase{"month_13", with([](auto& d) { d.month = 13; })},
        BadDateCase{"month_wraps_to_1", with([](auto& d) { d.month = 257; })},
        BadDateCase{"day_0", with([](auto& d) { d.day = 0; })},
        BadDateCase{"day_past_the_month", with([](auto& d) { d.day = 30; })},
        BadDateCase{"hour_24", with([](auto& d) { d.hour = 24; })},
        BadDateCase{"minute_60", with([](auto& d) { d.minute = 60; })},
        BadDateCase{"second_60", with([](auto& d) { d.second = 60; })},
        BadDateCase{"year_1999", with([](auto& d) { d.year = 1999; })},
        BadDateCase{"year_wraps_to_2024", with([](auto& d) { d.year = 65536 + 2024; })},
        BadDateCase{"weekday_0", with([](auto& d) { d.weekday = 0; })},
        BadDateCase{"weekday_8", with([](auto& d) { d.weekday = 8; })}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps one information reply after the message is gone: its text as copies, plus the has_next
// flag and id that the order checks need.
struct Pair {
    std::string key;
    std::string value;
    bool has_next;
    uint32_t id;
};

// Gathers replies until one comes without has_next, fails to arrive, or has other content than
// tag. In the last two cases the pairs so far are returned, and the caller notices from the last
// pair's has_next or from the count.
std::vector<Pair> collect_pairs(TestSession& session, const PB_Main& request, pb_size_t tag) {
    std::vector<Pair> pairs;
    session.send(request);
    for(;;) {
        std::unique_ptr<Reply> reply = session.next();
        if(!reply || reply->pb.which_content != tag) break;
        // The pair is read from the device-information member whatever tag was passed, so tag has
        // to be the one for that response.
        const PB_System_DeviceInfoResponse& pair = reply->pb.content.system_device_info_response;
        pairs.push_back({pair.key, pair.value, reply->pb.has_next, reply->pb.command_id});
        if(!reply->pb.has_next) break;
    }
    return pairs;
}

TEST(RpcSystem, DeviceInfoIsOneReplyPerPairEndingWithTheProtobufVersion) {
    fw_test_run([] {
        TestSession session;
        const std::vector<Pair> pairs = collect_pairs(
            session, make_request(PB_Main_system_device_info_request_tag, 12), PB_Main_system_device_info_response_tag);
        // Must stop the test on failure, because front(), pairs[1] and back() below need the
        // elements to exist.
        ASSERT_GT(pairs.size(), 4u);
        EXPECT_EQ(pairs.front().key, "device_info_major");
        EXPECT_EQ(pairs.front().value, "2");
        EXPECT_EQ(pairs[1].key, "device_info_minor");
        EXPECT_EQ(pairs[1].value, "4");
        EXPECT_EQ(pairs.back().key, "protobuf_version_minor");
        EXPECT_EQ(pairs.back().value, "25");
        for(size_t i = 0; i < pairs.size(); i++) {
            EXPECT_EQ(pairs[i].id, 12u);
            // True for each pair but the last: with 5 pairs, indexes 0 to 3 expect true and index
            // 4 expects false.
            EXPECT_EQ(pairs[i].has_next, i + 1 < pairs.size()) << pairs[i].key;
        }
    });
}

// Follows a property request to its end. Unlike device information, has_next stays true on the
// last pair too, and a reply with no content closes the answer.
TEST(RpcProperty, GroupPrefixSelectsPairsAndAnEmptyOkEndsTheAnswer) {
    fw_test_run([] {
        TestSession session;
        // "devinfo" is the group and "firmware" selects keys within it. The returned keys start
        // with "firmware.", without the group's name.
        session.send(property("devinfo.firmware"));
        size_t pairs = 0;
        for(;;) {
            std::unique_ptr<Reply> reply = session.next();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->pb.command_status, PB_CommandStatus_OK);
            if(reply->pb.which_content == PB_Main_empty_tag) {
                EXPECT_FALSE(reply->pb.has_next);
                break;
            }
            ASSERT_EQ(reply->pb.which_content, PB_Main_property_get_response_tag);
            EXPECT_TRUE(reply->pb.has_next);
            // rfind with position 0 can match only at the start of the string, so a result of 0
            // means that the key begins with the prefix.
            EXPECT_EQ(std::string(reply->pb.content.property_get_response.key).rfind("firmware.", 0), 0u)
                << reply->pb.content.property_get_response.key;
            pairs++;
        }
        // An answer made of the closing reply alone would pass the loop, so at least one pair is
        // required.
        EXPECT_GT(pairs, 0u);
    });
}

// Asks the board for the level of a pin by its chip name, as in "pin PC0", and returns a text such
// as "ok 1". This looks at the pin without going through the GPIO handlers.
std::string board_pin(const char* name) {
    return storage_test_board(std::string("pin ") + name);
}

// Pin 0 is the header's PC0 and pin 7 its PA7.
TEST(RpcGpio, ModesAndLevelsReachTheHeaderPins) {
    fw_test_run([] {
        TestSession session;
        auto set_mode = [&](int pin, PB_Gpio_GpioPinMode mode) {
            PB_Main request = pin_request(PB_Main_gpio_set_pin_mode_tag, pin);
            request.content.gpio_set_pin_mode.mode = mode;
            return session.status_of(request);
        };
        auto write = [&](int pin, uint32_t value) {
            PB_Main request = pin_request(PB_Main_gpio_write_pin_tag, pin);
            request.content.gpio_write_pin.value = value;
            return session.status_of(request);
        };
        // Returns -1 when the reply is missing or refused, which can't be mistaken for level 0 or
        // 1.
        auto read = [&](int pin) -> int {
            std::unique_ptr<Reply> reply = session.call(pin_request(PB_Main_gpio_read_pin_tag, pin));
            if(!reply || reply->pb.command_status != PB_CommandStatus_OK) return -1;
            return int(reply->pb.content.gpio_read_pin_response.value);
        };

        // Has to come before pin 7 is configured below: the test expects it to be in neither input
        // nor output mode at this point.
        EXPECT_EQ(session.status_of(pin_request(PB_Main_gpio_get_pin_mode_tag, 7)),
            PB_CommandStatus_ERROR_GPIO_UNKNOWN_PIN_MODE);

        EXPECT_EQ(set_mode(0, PB_Gpio_GpioPinMode_OUTPUT), PB_CommandStatus_OK);
        EXPECT_EQ(board_pin("PC0"), "ok 0");
        // Any nonzero value means high, so 5 shows up on the board as level 1.
        EXPECT_EQ(write(0, 5), PB_CommandStatus_OK);
        EXPECT_EQ(board_pin("PC0"), "ok 1");
        // An output can't be read back through the handler. The helper hides the reason behind -1,
        // so the next request checks the exact status.
        EXPECT_EQ(read(0), -1);
        EXPECT_EQ(session.status_of(pin_request(PB_Main_gpio_read_pin_tag, 0)),
            PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
        std::unique_ptr<Reply> mode = session.call(pin_request(PB_Main_gpio_get_pin_mode_tag, 0));
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->pb.content.gpio_get_pin_mode_response.mode, PB_Gpio_GpioPinMode_OUTPUT);

        EXPECT_EQ(set_mode(7, PB_Gpio_GpioPinMode_INPUT), PB_CommandStatus_OK);
        // The reverse of the read on pin 0: a pin set as input refuses a write.
        EXPECT_EQ(write(7, 1), PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
        PB_Main pull = pin_request(PB_Main_gpio_set_input_pull_tag, 7);
        pull.content.gpio_set_input_pull.pull_mode = PB_Gpio_GpioInputPull_UP;
        EXPECT_EQ(session.status_of(pull), PB_CommandStatus_OK);
        // Nothing drives the pin at this point, so the pull-up alone makes it read high.
        EXPECT_EQ(read(7), 1);
        // A level driven from outside overrides the pull-up.
        storage_test_board("pin PA7 0");
        EXPECT_EQ(read(7), 0);
        // Releases the pin again. With the pull-up it would go back to 1, so the 0 read below
        // shows that the change to pull-down took effect.
        storage_test_board("pin PA7 z");
        pull.content.gpio_set_input_pull.pull_mode = PB_Gpio_GpioInputPull_DOWN;
        EXPECT_EQ(session.status_of(pull), PB_CommandStatus_OK);
        EXPECT_EQ(read(7), 0);

        // Pull changes are for inputs only.
        PB_Main output_pull = pin_request(PB_Main_gpio_set_input_pull_tag, 0);
        EXPECT_EQ(session.status_of(output_pull), PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
        // Leaves pin 0 as an input, so it no longer drives the header after the test.
        EXPECT_EQ(set_mode(0, PB_Gpio_GpioPinMode_INPUT), PB_CommandStatus_OK);
    });
}

// The mode is the pin's own, also where other code than these handlers configured it.
TEST(RpcGpio, ModeIsReadFromThePin) {
    // One way to configure the pin and the answer expected for it. The mode counts only when
    // status is OK; in the two refused rows it is a filler.
    struct Case {
        GpioMode configured;
        PB_CommandStatus status;
        PB_Gpio_GpioPinMode mode;
    };
    // Both output types are reported as output, and an interrupt pin as input, since it still
    // listens. Alternate-function and analog pins fit neither and get an error.
    const Case cases[] = {
        {GpioModeOutputPushPull, PB_CommandStatus_OK, PB_Gpio_GpioPinMode_OUTPUT},
        {GpioModeOutputOpenDrain, PB_CommandStatus_OK, PB_Gpio_GpioPinMode_OUTPUT},
        {GpioModeInput, PB_CommandStatus_OK, PB_Gpio_GpioPinMode_INPUT},
        {GpioModeInterruptRiseFall, PB_CommandStatus_OK, PB_Gpio_GpioPinMode_INPUT},
        {GpioModeAltFunctionPushPull, PB_CommandStatus_ERROR_GPIO_UNKNOWN_PIN_MODE, PB_Gpio_GpioPinMode_OUTPUT},
        {GpioModeAnalog, PB_CommandStatus_ERROR_GPIO_UNKNOWN_PIN_MODE, PB_Gpio_GpioPinMode_OUTPUT},
    };
    fw_test_run([&cases] {
        TestSession session;
        for(const Case& c : cases) {
            // Adds the configured mode's number to a failure message, which otherwise wouldn't
            // tell the loop's rounds apart.
            SCOPED_TRACE(int(c.configured));
            // Pin 6 is the header's PA6.
            zarn_hal_gpio_init(&gpio_ext_pa6, c.configured, GpioPullNo, GpioSpeedLow);
            std::unique_ptr<Reply> reply = session.call(pin_request(PB_Main_gpio_get_pin_mode_tag, 6));
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->pb.command_status, c.status);
            // A refused request has no mode to compare.
            if(c.status == PB_CommandStatus_OK) {
                EXPECT_EQ(reply->pb.content.gpio_get_pin_mode_response.mode, c.mode);
            }
        }
        // Reads and writes follow the pin's mode too.
        zarn_hal_gpio_init(&gpio_ext_pa6, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
        // The same message is sent twice. It succeeds while the pin is an output and fails once
        // the HAL has made it analog, so the handler must look at the pin each time and not
        // remember an earlier mode.
        PB_Main write = pin_request(PB_Main_gpio_write_pin_tag, 6);
        write.content.gpio_write_pin.value = 1;
        EXPECT_EQ(session.status_of(write), PB_CommandStatus_OK);
        EXPECT_EQ(board_pin("PA6"), "ok 1");
        zarn_hal_gpio_init(&gpio_ext_pa6, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
        EXPECT_EQ(session.status_of(write), PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
    });
}

} // namespace

namespace {

// Walks an update package from incomplete to good: first without its stage file, then by a path
// that isn't accepted, and at last complete. The boot mode must change in the final step alone.
TEST(RpcSystem, UpdateAnswersThePrepareResultAndArmsOnlyAGoodPackage) {
    fw_test_run([] {
        TestSession session;
        Storage* storage = rpc_test_storage();
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/rpc_update"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/rpc_update"));
        const std::string stage = "stage";
        // Computed from the bytes that s.bin will hold, so the manifest matches once that file is
        // written.
        const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
        char crc_text[16];
        // Writes the lowest byte first: 0x12345678 becomes "78 56 34 12". That is 11 characters
        // and a terminator, which fit in the 16 bytes.
        snprintf(crc_text, sizeof(crc_text), "%02X %02X %02X %02X", crc & 0xff, (crc >> 8) & 0xff, (crc >> 16) & 0xff,
            crc >> 24);
        // The manifest already names s.bin as its loader although the file doesn't exist yet,
        // which sets up the first refusal.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/rpc_update/update.kuf",
            "Filetype: Korvex firmware upgrade configuration\nVersion: 2\nInfo: x\nTarget: 18\nLoader: s.bin\n"
            "Loader CRC: " + std::string(crc_text) + "\nFirmware: f.dfu\n"));
        // Returns the command status as an int and stores the update's own result code through the
        // pointer, since the reply carries both.
        auto update = [&](const char* manifest, PB_System_UpdateResponse_UpdateResultCode* code) {
            PB_Main request = make_request(PB_Main_system_update_request_tag, 80);
            request.content.system_update_request.update_manifest = text(manifest);
            session.send(request);
            std::unique_ptr<Reply> reply = session.next();
            EXPECT_TRUE(reply);
            // The lambda returns an int, so a gtest ASSERT, which returns nothing, can't be used
            // here. The -1 matches no expected status, and code stays unset.
            if(!reply) return -1;
            EXPECT_EQ(reply->pb.which_content, PB_Main_system_update_response_tag);
            *code = reply->pb.content.system_update_response.code;
            return int(reply->pb.command_status);
        };
        PB_System_UpdateResponse_UpdateResultCode code;
        EXPECT_EQ(update("/ext/rpc_update/update.kuf", &code), PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        EXPECT_EQ(code, PB_System_UpdateResponse_UpdateResultCode_StageMissing);
        // This path is refused with its own code, which tells it apart from the missing stage
        // although the command status is the same.
        EXPECT_EQ(update("/int/update.kuf", &code), PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        EXPECT_EQ(code, PB_System_UpdateResponse_UpdateResultCode_ManifestPathInvalid);
        // Checked after both refusals and before the good request, so neither of them can have
        // armed the update.
        EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModeNormal);

        // The stage file is the one thing added, so the same request succeeding now shows that it
        // was what the package lacked.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/rpc_update/s.bin", stage));
        EXPECT_EQ(update("/ext/rpc_update/update.kuf", &code), PB_CommandStatus_OK);
        EXPECT_EQ(code, PB_System_UpdateResponse_UpdateResultCode_OK);
        EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModePreUpdate);
        // The boot mode isn't tied to the session, so it is put back by hand; later code would
        // otherwise find an update still armed.
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
        // This file lies directly under /ext, so removing the package folder wouldn't take it
        // along.
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/.kupdate"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/rpc_update"));
    });
}

} // namespace
