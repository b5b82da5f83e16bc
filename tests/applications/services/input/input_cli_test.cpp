// The "input" command through a shell: usage texts, sending single events and dumping key events.
#include <gtest/gtest.h>

#include <string>

#include "cli_shell_harness.h"
#include "input_test_keys.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/thread.h"

namespace {

// Each test types command lines into a ShellTerminal connected to the running input service, then
// compares the text printed with the events published. Sent events are read back through an
// EventLog, while the dump tests go the other way and turn events into text. A dump holds the
// shell until Ctrl+C, so those tests type the line, read up to a known text and finally check that
// the prompt returns.
const std::string kUsage = "Usage:\r\n"
                           "input <cmd> <args>\r\n"
                           "Cmd list:\r\n"
                           "\tdump\t\t\t - dump input events\r\n"
                           "\tsend <key> <type>\t - send input event\r\n";

// Repeat is not among the types offered, and the send test expects it to be refused like an
// unknown word.
const std::string kSendUsage = "Invalid arguments. Usage:\r\n"
                               "\tinput send <key> <type>\r\n"
                               "\t\t <key>\t - one of 'up', 'down', 'left', 'right', 'back', 'ok'\r\n"
                               "\t\t <type>\t - one of 'press', 'release', 'short', 'long'\r\n";

constexpr uint32_t kFloodEvents = 500;
// Bounds the wait for the publisher, so a stuck one fails the test rather than hanging it.
constexpr uint32_t kFloodWaitTicks = 5000;

void with_input_shell(const std::function<void(ShellTerminal&, ZarnPubSub*)>& body) {
    with_input_service([&body](ZarnPubSub* events, CliRegistry* registry) {
        ShellTerminal terminal(registry);
        body(terminal, events);
    });
}

TEST(InputCommand, UsageForNoOrUnknownSubcommand) {
    with_input_shell([](ShellTerminal& terminal, ZarnPubSub*) {
        EXPECT_EQ(terminal.run("input"), kUsage);
        EXPECT_EQ(terminal.run("input bogus"), kUsage);
    });
}

TEST(InputCommand, SendPublishesOneEventOrPrintsUsage) {
    // Invalid lines leave out key and type, which are then zero and not compared.
    struct SendCase {
        const char* line;
        bool valid;
        InputKey key;
        InputType type;
    };
    const SendCase cases[] = {
        {"input send up short", true, InputKeyUp, InputTypeShort},
        {"input send back press", true, InputKeyBack, InputTypePress},
        {"input send ok long", true, InputKeyOk, InputTypeLong},
        {"input send left release", true, InputKeyLeft, InputTypeRelease},
        {"input send", false},
        {"input send up", false},
        {"input send up repeat", false},
        {"input send sideways press", false},
        {"input send UP short", false},
    };
    with_input_shell([&cases](ShellTerminal& terminal, ZarnPubSub* events) {
        // Subscribed before the first command, so that no event sent by a command is missed.
        EventLog log(events);
        for(const SendCase& c : cases) {
            SCOPED_TRACE(c.line);
            // A valid send prints nothing at all; its only effect is the event.
            EXPECT_EQ(terminal.run(c.line), c.valid ? "" : kSendUsage);
            if(!c.valid) continue;
            // An invalid line before this one published nothing: this event comes next.
            const std::optional<Published> published = log.next();
            ASSERT_TRUE(published);
            EXPECT_EQ(published->event.key, c.key);
            EXPECT_EQ(published->event.type, c.type);
            // The source tells events sent by command from those of real keys.
            EXPECT_EQ(published->event.sequence_source, uint32_t(InputSequenceSourceCli));
        }
    });
}

TEST(InputCommand, DumpPrintsEveryKeyEventUntilCtrlC) {
    with_input_shell([](ShellTerminal& terminal, ZarnPubSub* events) {
        terminal.type("input dump\r");
        // The key is pressed only after this text, when the dump is known to have started.
        const std::string start = terminal.read_until("Press CTRL+C to stop\r\n");
        ASSERT_TRUE(start.ends_with("Press CTRL+C to stop\r\n")) << start;

        EventLog log(events);
        input_test_key("ok", true);
        // The press must be published before the key is let go, or debouncing could take the two
        // edges for a bounce and give no event.
        ASSERT_TRUE(log.next());
        input_test_key("ok", false);
        // Short is published before Release, so reading up to the Release line collects the whole
        // click.
        EXPECT_EQ(terminal.read_until("key: OK type: Release\r\n"),
            "key: OK type: Press\r\nkey: OK type: Short\r\nkey: OK type: Release\r\n");

        terminal.type("\x03");
        const std::string end = terminal.read_until(ShellTerminal::kPrompt);
        EXPECT_TRUE(end.ends_with(ShellTerminal::kPrompt)) << end;
        EXPECT_EQ(terminal.run("input"), kUsage) << "the shell takes commands again";
    });
}

// Shared by the test and the publishing thread; `done` is released once, after the last event.
struct Flood {
    ZarnPubSub* events;
    ZarnSemaphore* done;
};

int32_t flood(void* context) {
    Flood* f = static_cast<Flood*>(context);
    InputEvent event{};
    event.sequence_source = InputSequenceSourceCli;
    event.key = InputKeyDown;
    event.type = InputTypeShort;
    // If the dump's subscriber waited for room in a full queue, this loop would stick inside a
    // publish and `done` would not be released.
    for(uint32_t i = 0; i < kFloodEvents; i++) zarn_pubsub_publish(f->events, &event);
    zarn_semaphore_release(f->done);
    return 0;
}

TEST(InputCommand, DumpToATerminalThatStopsReadingNeverBlocksPublishers) {
    with_input_shell([](ShellTerminal& terminal, ZarnPubSub* events) {
        terminal.type("input dump\r");
        // The last read before the flood; from here the output piles up.
        terminal.read_until("Press CTRL+C to stop\r\n");

        // Nobody reads the terminal: its pipe fills, then the dump's queue.
        Flood f{events, zarn_semaphore_alloc(1, 0)};
        ZarnThread* publisher = zarn_thread_alloc_ex("Flood", 2048, flood, &f);
        zarn_thread_start(publisher);
        const bool finished = zarn_semaphore_acquire(f.done, kFloodWaitTicks) == ZarnStatusOk;
        ASSERT_TRUE(finished) << "a publisher is stuck behind the dump";
        // The thread uses `f` and its semaphore, so it has to end before the semaphore is freed
        // and `f` goes out of scope.
        zarn_thread_join(publisher);
        zarn_thread_free(publisher);
        zarn_semaphore_free(f.done);

        // Ctrl+C has to get through even after the flood. Reading up to the prompt also drains the
        // output that had piled up.
        terminal.type("\x03");
        const std::string end = terminal.read_until(ShellTerminal::kPrompt);
        EXPECT_TRUE(end.ends_with(ShellTerminal::kPrompt)) << end;
    });
}

} // namespace
