// Input service on the board's keys: debouncing, Press/Short/Long/Repeat/Release timing and the
// sequence counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_test_keys.h"
#include "zarn/core/kernel.h"

namespace {

// Tests set board keys by name and read the resulting events from an EventLog, which stamps each
// one with its tick. Before the next edge they wait for the event of the last one, except where
// bouncing itself is tested, so debouncing cannot swallow an edge. The service keeps running
// between tests and its sequence counter goes on, so counters are compared with the first event of
// a test and not with fixed numbers. Long waits are skipped by warping the tick.
struct KeyCase {
    const char* board_name;
    InputKey key;
};

constexpr KeyCase kKeys[] = {
    {"up", InputKeyUp},
    {"down", InputKeyDown},
    {"right", InputKeyRight},
    {"left", InputKeyLeft},
    {"ok", InputKeyOk},
    {"back", InputKeyBack},
};

// Puts a whole sequence into one failure message, so a missing, extra or misplaced event can be
// seen at once.
std::string describe(const std::vector<Published>& events) {
    std::string text;
    for(const Published& p : events) {
        text += std::string(input_get_key_name(p.event.key)) + " " + input_get_type_name(p.event.type) + " #" +
                std::to_string(p.event.sequence_counter) + " src " + std::to_string(p.event.sequence_source) +
                "; ";
    }
    return text;
}

// Every event is a hardware event of `key` with `counter`, of the given types in order.
void expect_sequence(const std::vector<Published>& events, InputKey key, uint32_t counter,
    std::initializer_list<InputType> types) {
    // The loop below indexes events by the position of each type, so the sizes have to match
    // first. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(events.size(), types.size()) << describe(events);
    size_t i = 0;
    for(InputType type : types) {
        const InputEvent& event = events[i++].event;
        EXPECT_EQ(event.key, key) << describe(events);
        EXPECT_EQ(event.type, type) << describe(events);
        EXPECT_EQ(event.sequence_counter, counter) << describe(events);
        EXPECT_EQ(event.sequence_source, uint32_t(InputSequenceSourceHardware)) << describe(events);
    }
}

void append(std::vector<Published>& events, const std::vector<Published>& more) {
    events.insert(events.end(), more.begin(), more.end());
}

// Keeps the order of events, so keys that overlap can each be checked as a sequence of their own.
std::vector<Published> of_key(const std::vector<Published>& events, InputKey key) {
    std::vector<Published> selected;
    for(const Published& p : events) {
        if(p.event.key == key) selected.push_back(p);
    }
    return selected;
}

// Presses and releases a key, each edge once its effect was published; returns the events.
std::vector<Published> click(EventLog& log, const char* name) {
    input_test_key(name, true);
    // Waits for the Press, so the key is let go only after it has passed debouncing.
    std::vector<Published> events = log.take(1);
    input_test_key(name, false);
    // The release brings two events, Short and Release. If one fails to come, the list stays
    // shorter and the caller's size check reports it.
    append(events, log.take(2));
    return events;
}

TEST(InputService, ClickOfEveryKeyGivesPressShortReleaseWithTheNextCounter) {
    with_input_service([](ZarnPubSub* events, CliRegistry*) {
        EventLog log(events);
        // Zero stands for no earlier click: the first counter depends on the tests run before.
        uint32_t previous = 0;
        for(const KeyCase& c : kKeys) {
            SCOPED_TRACE(c.board_name);
            const std::vector<Published> published = click(log, c.board_name);
            ASSERT_FALSE(published.empty());
            const uint32_t counter = published[0].event.sequence_counter;
            expect_sequence(published, c.key, counter, {InputTypePress, InputTypeShort, InputTypeRelease});
            if(previous != 0) {
                // Press, Short and Release of one click share a counter, so it grows by one per
                // click and not per event: after a click with 7, the next has 8.
                EXPECT_EQ(counter, previous + 1);
            }
            previous = counter;
        }
        EXPECT_EQ(log.dropped(), 0u);
    });
}

TEST(InputService, HoldGivesLongAtThreeHundredAndRepeatEveryHundredFiftyWithoutShort) {
    with_input_service([](ZarnPubSub* events, CliRegistry*) {
        EventLog log(events);
        input_test_key("back", true);
        const std::optional<Published> press = log.next();
        ASSERT_TRUE(press);
        // Long and Repeat are timed from the tick of the Press event, not from the moment the key
        // was set.
        const uint32_t start = press->tick;

        // Half-way between the Long and the first Repeat, then between the fourth and fifth Repeat.
        input_test_warp_to(start + 375);
        // At 375 only the Long, due at 300, has passed; the first Repeat is due at 450.
        std::vector<Published> held = log.take(1);
        input_test_warp_to(start + 975);
        // At 975 the Repeats due at 450, 600, 750 and 900 have passed, and the fifth, due at 1050,
        // has not.
        append(held, log.take(4));
        input_test_key("back", false);
        // One event only: after a Long, letting go gives Release without a Short.
        append(held, log.take(1));

        expect_sequence(held, InputKeyBack, press->event.sequence_counter,
            {InputTypeLong, InputTypeRepeat, InputTypeRepeat, InputTypeRepeat, InputTypeRepeat, InputTypeRelease});
        // A size mismatch inside expect_sequence does not stop this test, so the loop needs its
        // own guard.
        ASSERT_EQ(held.size(), 6u);
        for(size_t i = 0; i < 5; i++) {
            // Only a lower bound, since events may be handled late but not early. The bound is 300
            // for i = 0 and 900 for i = 4, and the unsigned difference holds even if the tick
            // counter wraps.
            EXPECT_GE(held[i].tick - start, 300 + 150 * i) << "event " << i << " came early";
        }
    });
}

TEST(InputService, BounceShorterThanTheDebounceTimeGivesNoEvent) {
    with_input_service([](ZarnPubSub* events, CliRegistry*) {
        EventLog log(events);
        // Contact chatter: a glitch far shorter than one poll, then a quiet tick, several times over,
        // around a press and around its release.
        const auto chatter = [](bool rest_pressed) {
            for(int i = 0; i < 5; i++) {
                // Two edges with no delay between them, ending at the level the key rests at.
                input_test_key("left", !rest_pressed);
                input_test_key("left", rest_pressed);
                zarn_delay_tick(2);
            }
        };
        chatter(false);
        input_test_key("left", true);
        chatter(true);
        input_test_key("left", false);
        chatter(false);
        // Fifteen glitches and two real edges have to come down to one click.
        std::vector<Published> published = log.take(3);
        ASSERT_FALSE(published.empty());
        const uint32_t counter = published[0].event.sequence_counter;
        expect_sequence(published, InputKeyLeft, counter, {InputTypePress, InputTypeShort, InputTypeRelease});

        // Nothing else came from the chatter: the next interaction follows directly.
        const std::vector<Published> after = click(log, "ok");
        // An extra press from the chatter would have taken a counter of its own or left events in
        // the log ahead of this click; either breaks the match.
        expect_sequence(after, InputKeyOk, counter + 1, {InputTypePress, InputTypeShort, InputTypeRelease});
    });
}

TEST(InputService, OverlappingKeysKeepTheirOwnCountersAndTimers) {
    with_input_service([](ZarnPubSub* events, CliRegistry*) {
        EventLog log(events);
        input_test_key("up", true);
        const std::optional<Published> up = log.next();
        input_test_key("down", true);
        const std::optional<Published> down = log.next();
        // Both are checked before they are read, as next gives nothing on a timeout.
        ASSERT_TRUE(up && down);
        EXPECT_EQ(up->event.key, InputKeyUp);
        EXPECT_EQ(down->event.key, InputKeyDown);
        const uint32_t up_counter = up->event.sequence_counter;
        EXPECT_EQ(down->event.sequence_counter, up_counter + 1);

        // Both past their Long, neither at its first Repeat.
        input_test_warp_to(down->tick + 375);
        // Down is 375 ticks old, between its Long at 300 and its Repeat at 450. Up is older by the
        // gap between the presses, which has to stay under 75 ticks for it to be short of 450 too.
        std::vector<Published> rest = log.take(2);
        input_test_key("down", false);
        append(rest, log.take(1));
        input_test_key("up", false);
        append(rest, log.take(1));
        // Up still gets its own Release with its first counter, although Down was pressed after it
        // and let go before it.
        expect_sequence(of_key(rest, InputKeyUp), InputKeyUp, up_counter, {InputTypeLong, InputTypeRelease});
        expect_sequence(
            of_key(rest, InputKeyDown), InputKeyDown, up_counter + 1, {InputTypeLong, InputTypeRelease});
    });
}

TEST(InputService, NamesOfKeysAndTypes) {
    // The last two values lie outside the real keys and have to give a name as well, not a null or
    // stray pointer.
    const std::pair<InputKey, const char*> keys[] = {{InputKeyUp, "Up"}, {InputKeyDown, "Down"},
        {InputKeyRight, "Right"}, {InputKeyLeft, "Left"}, {InputKeyOk, "OK"}, {InputKeyBack, "Back"},
        {InputKeyMAX, "Unknown"}, {InputKey(0xFF), "Unknown"}};
    for(const auto& [key, name] : keys) EXPECT_STREQ(input_get_key_name(key), name);
    const std::pair<InputType, const char*> types[] = {{InputTypePress, "Press"}, {InputTypeRelease, "Release"},
        {InputTypeShort, "Short"}, {InputTypeLong, "Long"}, {InputTypeRepeat, "Repeat"},
        {InputTypeMAX, "Unknown"}, {InputType(0xFF), "Unknown"}};
    for(const auto& [type, name] : types) EXPECT_STREQ(input_get_type_name(type), name);
}

} // namespace
