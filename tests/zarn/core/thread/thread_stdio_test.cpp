// Per-thread standard output and input: line buffering, push-back, and the C library calls routed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fw_test.h"
#include "zarn/core/thread.h"
#include "zarn/core/timer.h"

namespace {

// Checks how a thread's standard output and input pass through callbacks set for that thread.
// Output tests install collect, which stores each write in a Sink, and then compare the pieces or
// their joined text. Input tests install feed, which hands out the text of a Source and counts how
// it was asked. The callbacks get a pointer to a local Sink or Source, so tests that install one
// on their own thread remove it before that object goes out of scope.
struct Sink {
    std::vector<std::string> writes;
    std::vector<const char*> pointers;
};

void collect(const char* data, size_t size, void* context) {
    auto* sink = static_cast<Sink*>(context);
    sink->writes.emplace_back(data, size);
    // The address is kept for comparison only. It may point into a buffer that is reused later,
    // which is why the text itself is copied above.
    sink->pointers.push_back(data);
}

TEST(ThreadStdio, LinesAreBufferedUntilTheirNewline) {
    fw_test_run([] {
        Sink sink;
        zarn_thread_set_stdout_callback(collect, &sink);

        zarn_thread_stdout_write("ab", 2);
        // Without a newline "ab" is held back. The next write completes the line, and both parts
        // arrive as the single write "abc\n".
        EXPECT_TRUE(sink.writes.empty());
        zarn_thread_stdout_write("c\n", 2);
        EXPECT_EQ(sink.writes, std::vector<std::string>{"abc\n"});

        // A named array gives the text a known address, so the test can tell a direct pass from a
        // copy through the buffer.
        const char line[] = "x\n";
        zarn_thread_stdout_write(line, 2);
        ASSERT_EQ(sink.writes.size(), 2U);
        EXPECT_EQ(sink.writes[1], "x\n");
        EXPECT_EQ(sink.pointers[1], line) << "a whole line with nothing buffered goes straight through";

        // The newline splits this write: "one\n" goes out at once, while "two" waits for the
        // flush. Together with "abc\n" and "x\n" that makes four writes.
        zarn_thread_stdout_write("one\ntwo", 7);
        EXPECT_EQ(sink.writes.back(), "one\n");
        zarn_thread_stdout_flush();
        EXPECT_EQ(sink.writes.back(), "two");
        EXPECT_EQ(sink.writes.size(), 4U);

        zarn_thread_stdout_flush();
        EXPECT_EQ(sink.writes.size(), 4U) << "an empty buffer writes nothing";
        zarn_thread_set_stdout_callback(nullptr, nullptr);
    });
}

TEST(ThreadStdio, InstallingACallbackFlushesToTheOldOne) {
    fw_test_run([] {
        Sink first;
        Sink second;
        zarn_thread_set_stdout_callback(collect, &first);
        zarn_thread_stdout_write("part", 4);
        // "part" has no newline and is still buffered here. It belongs to the callback that was
        // installed when it was written, so it must go out before the switch.
        zarn_thread_set_stdout_callback(collect, &second);
        EXPECT_EQ(first.writes, std::vector<std::string>{"part"});

        ZarnThreadStdoutWriteCallback callback = nullptr;
        void* context = nullptr;
        zarn_thread_get_stdout_callback(&callback, &context);
        EXPECT_EQ(callback, collect);
        EXPECT_EQ(context, &second);
        zarn_thread_set_stdout_callback(nullptr, nullptr);
    });
}

int32_t print_partial_line(void* context) {
    // The callback belongs to the calling thread, so it has to be installed from inside the new
    // thread and not by the test that creates it.
    zarn_thread_set_stdout_callback(collect, context);
    zarn_thread_stdout_write("tail", 4);
    return 0;
}

TEST(ThreadStdio, APartialLineIsFlushedWhenTheThreadEnds) {
    fw_test_run([] {
        Sink sink;
        ZarnThread* thread = zarn_thread_alloc_ex("Partial", 2048, print_partial_line, &sink);
        zarn_thread_start(thread);
        zarn_thread_join(thread);
        zarn_thread_free(thread);
        // Nothing in the thread flushed or ended the line, so the text can only have come out as
        // part of the thread's end.
        EXPECT_EQ(sink.writes, std::vector<std::string>{"tail"});
    });
}

TEST(ThreadStdio, StandardOutputCallsReachTheThreadsCallback) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* expected;
    };
    // A row with a null expected text is compared with a computed string instead, because its
    // output is too long to write out.
    const Case cases[] = {
        {"printf", [] { printf("n=%d %s\n", 42, "ok"); }, "n=42 ok\n"},
        {"printf literal line", [] { printf("plain\n"); }, "plain\n"},
        {"printf char", [] { printf("%c", 'z'); }, "z"},
        {"fprintf to stdout", [] { fprintf(stdout, "%05u", 7u); }, "00007"},
        {"puts", [] { puts("line"); }, "line\n"},
        {"putchar", [] { putchar('q'); }, "q"},
        {"fputc", [] { fputc('r', stdout); }, "r"},
        {"putc", [] { putc('s', stdout); }, "s"},
        {"fputs", [] { fputs("text", stdout); }, "text"},
        {"fwrite", [] { fwrite("bytes", 1, 5, stdout); }, "bytes"},
        {"long printf", [] { printf("%300s|\n", "end"); }, nullptr},
    };
    for(const Case& test_case : cases) {
        fw_test_run([&test_case] {
            Sink sink;
            zarn_thread_set_stdout_callback(collect, &sink);
            test_case.call();
            // Rows such as putchar print no newline, so their text would stay in the buffer
            // without this flush.
            fflush(stdout);
            // The pieces are joined because a call may reach the callback in more than one write,
            // and only the full text is checked.
            std::string all;
            for(const std::string& write : sink.writes) {
                all += write;
            }
            if(test_case.expected) {
                EXPECT_EQ(all, test_case.expected) << test_case.what;
            } else {
                // The width of 300 pads the three letters of "end" with 297 spaces. With "|\n" the
                // output is 302 characters long.
                EXPECT_EQ(all, std::string(297, ' ') + "end|\n") << test_case.what;
            }
            zarn_thread_set_stdout_callback(nullptr, nullptr);
        });
    }
}

int32_t print_own_name(void* context) {
    zarn_thread_set_stdout_callback(collect, context);
    printf("%s\n", zarn_thread_get_name(zarn_thread_get_current_id()));
    return 0;
}

TEST(ThreadStdio, EachThreadPrintsToItsOwnCallback) {
    fw_test_run([] {
        Sink sinks[2];
        ZarnThread* threads[2] = {
            zarn_thread_alloc_ex("First", 2048, print_own_name, &sinks[0]),
            zarn_thread_alloc_ex("Second", 2048, print_own_name, &sinks[1]),
        };
        // Both threads are started before either is joined, so their output may overlap in time
        // and still must not mix.
        for(ZarnThread* thread : threads) {
            zarn_thread_start(thread);
        }
        for(ZarnThread* thread : threads) {
            zarn_thread_join(thread);
            zarn_thread_free(thread);
        }
        EXPECT_EQ(sinks[0].writes, std::vector<std::string>{"First\n"});
        EXPECT_EQ(sinks[1].writes, std::vector<std::string>{"Second\n"});
    });
}

struct Source {
    std::string data;
    size_t calls = 0;
    size_t last_size = 0;
};

// Hands out at most size bytes from the front of the data and removes them, so the next call goes
// on from there. It never waits, whatever the timeout, and returns 0 once the data is used up,
// which the readers take as the end of input.
size_t feed(char* buffer, size_t size, uint32_t timeout, void* context) {
    auto* source = static_cast<Source*>(context);
    source->calls++;
    source->last_size = size;
    const size_t count = std::min(size, source->data.size());
    memcpy(buffer, source->data.data(), count);
    source->data.erase(0, count);
    return count;
}

TEST(ThreadStdio, PushedBackBytesComeFirstNewestFirst) {
    fw_test_run([] {
        zarn_thread_stdin_unread("b", 1);
        // "a" is pushed back after "b" and is read before it, so the buffer holds "ab".
        zarn_thread_stdin_unread("a", 1);
        char buffer[4] = {};
        EXPECT_EQ(zarn_thread_stdin_read(buffer, sizeof(buffer), 0), 2U) << "without a source only pushed-back bytes";
        EXPECT_EQ(std::string(buffer, 2), "ab");
    });
}

TEST(ThreadStdio, SourceIsAskedOnlyForTheSpaceLeft) {
    fw_test_run([] {
        Source source;
        source.data = "world";
        zarn_thread_set_stdin_callback(feed, &source);

        zarn_thread_stdin_unread("hi", 2);
        char buffer[8] = {};
        // The two pushed-back bytes fill the request completely, so the source is left alone.
        EXPECT_EQ(zarn_thread_stdin_read(buffer, 2, 100), 2U);
        EXPECT_EQ(std::string(buffer, 2), "hi");
        EXPECT_EQ(source.calls, 0U) << "a full read must not ask the source";

        zarn_thread_stdin_unread("<", 1);
        // One of the four bytes is the pushed-back "<", so the source is asked for the other three
        // and gives "wor".
        EXPECT_EQ(zarn_thread_stdin_read(buffer, 4, 100), 4U);
        EXPECT_EQ(std::string(buffer, 4), "<wor");
        EXPECT_EQ(source.calls, 1U);
        EXPECT_EQ(source.last_size, 3U);

        ZarnThreadStdinReadCallback callback = nullptr;
        void* context = nullptr;
        zarn_thread_get_stdin_callback(&callback, &context);
        EXPECT_EQ(callback, feed);
        EXPECT_EQ(context, &source);
        zarn_thread_set_stdin_callback(nullptr, nullptr);
    });
}

TEST(ThreadStdio, StandardInputCallsReadTheThreadsSource) {
    fw_test_run([] {
        Source source;
        source.data = "xy\nrest";
        zarn_thread_set_stdin_callback(feed, &source);

        EXPECT_EQ(getchar(), 'x');
        // The pushed-back character need not be the one that was read: 'X' comes back in place of
        // 'x', ahead of the unread 'y'.
        EXPECT_EQ(ungetc('X', stdin), 'X');
        EXPECT_EQ(fgetc(stdin), 'X');
        EXPECT_EQ(getc(stdin), 'y');

        char line[16];
        ASSERT_EQ(fgets(line, sizeof(line), stdin), line);
        // "xy" has been consumed, so the first line is just its newline, which fgets keeps.
        EXPECT_STREQ(line, "\n");
        // A size of 3 leaves room for two characters and the terminator, so "re" is read and "st"
        // remains.
        ASSERT_EQ(fgets(line, 3, stdin), line) << "stops when the buffer is full";
        EXPECT_STREQ(line, "re");
        ASSERT_EQ(fgets(line, sizeof(line), stdin), line) << "stops at the end of input";
        EXPECT_STREQ(line, "st");
        // With no character left to read, fgets returns null instead of an empty line.
        EXPECT_EQ(fgets(line, sizeof(line), stdin), nullptr);
        EXPECT_EQ(getchar(), EOF);
        zarn_thread_set_stdin_callback(nullptr, nullptr);
    });
}

void print_from_timer_task(void* context, uint32_t arg) {
    printf("not a thread\n");
}

TEST(ThreadStdioDeath, PrintingFromAKernelTaskWithoutThreadStops) {
    // The callback is queued to run in the timer task, which is not a Zarn thread. The body then
    // waits forever, so the process cannot finish before the print has stopped it.
    EXPECT_DEATH(fw_test_run([] {
        zarn_timer_pending_callback(print_from_timer_task, nullptr, 0);
        zarn_thread_flags_wait(1, ZarnFlagWaitAny, ZarnWaitForever);
    }),
        "zarn_check failed");
}

} // namespace
