// Test terminal over a pipe: typing, bounded reading of the screen bytes, hang-up and join.
#include "cli_shell_harness.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "zarn/core/kernel.h"

namespace {

// Also the size of the buffer in drain(), so one call can take everything a full pipe holds.
constexpr size_t kPipeSize = 192;
constexpr uint32_t kTypingTimeoutMs = 10000;

} // namespace

ShellTerminal::ShellTerminal(CliRegistry* registry, CliShellMotd motd, void* motd_context) {
    const PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    terminal_ = bundle.alices_side;
    shell_side_ = bundle.bobs_side;
    shell_ = cli_shell_alloc(motd, motd_context, shell_side_, registry, nullptr);
    cli_shell_start(shell_);
    greeting_ = read_until(kPrompt);
    EXPECT_TRUE(greeting_.ends_with(kPrompt)) << greeting_;
    // Cuts the prompt off only when it came; on a shorter text the unsigned subtraction would wrap
    // around.
    if(greeting_.ends_with(kPrompt)) greeting_.resize(greeting_.size() - std::string_view(kPrompt).size());
}

// The order matters: hanging up makes the shell end, the join waits for that, and only then may
// the shell and the pipe side it used be freed.
ShellTerminal::~ShellTerminal() {
    hang_up();
    join();
    cli_shell_free(shell_);
    pipe_free(shell_side_);
}

bool ShellTerminal::drain() {
    char buffer[kPipeSize];
    // Asks for no more than is there, so the receive does not wait.
    const size_t available = std::min(pipe_bytes_available(terminal_), sizeof(buffer));
    if(available == 0) return false;
    backlog_.append(buffer, pipe_receive(terminal_, buffer, available));
    return true;
}

// Each round sends what fits and then takes the shell's output, because a shell blocked on a full
// screen pipe would stop reading its input. It sleeps only when neither direction moved.
void ShellTerminal::type(std::string_view bytes) {
    ASSERT_TRUE(terminal_);
    size_t offset = 0;
    const uint32_t start = zarn_get_tick();
    while(offset < bytes.size() && zarn_get_tick() - start < kTypingTimeoutMs) {
        const size_t piece = std::min(pipe_spaces_available(terminal_), bytes.size() - offset);
        if(piece) offset += pipe_send(terminal_, bytes.data() + offset, piece);
        if(!drain() && !piece) zarn_delay_tick(1);
    }
    EXPECT_EQ(offset, bytes.size());
}

// Cuts after the first match and keeps the rest for the next call: "ask\r\nanswer? got y" read up
// to "answer? " leaves "got y". On a timeout or after hanging up it hands out the whole backlog,
// so callers must check the ending themselves.
std::string ShellTerminal::read_until(std::string_view suffix, uint32_t timeout_ms) {
    const uint32_t start = zarn_get_tick();
    while(backlog_.find(suffix) == std::string::npos && terminal_ && zarn_get_tick() - start < timeout_ms) {
        if(!drain()) zarn_delay_tick(1);
    }
    const size_t found = backlog_.find(suffix);
    const size_t end = found == std::string::npos ? backlog_.size() : found + suffix.size();
    std::string screen = backlog_.substr(0, end);
    backlog_.erase(0, end);
    return screen;
}

// Ctrl+C abandons the typed line, so the next call starts on an empty one.
std::string ShellTerminal::edit(std::string_view bytes) {
    type(bytes);
    type("\x03");
    const std::string tail = std::string("^C") + kPrompt;
    std::string screen = read_until(tail);
    EXPECT_TRUE(screen.ends_with(tail)) << screen;
    if(screen.ends_with(tail)) screen.resize(screen.size() - tail.size());
    return screen;
}

std::string ShellTerminal::run(std::string_view command_line) {
    type(command_line);
    type("\r");
    std::string screen = read_until(kPrompt);
    EXPECT_TRUE(screen.ends_with(kPrompt)) << screen;
    // The shell echoes the line before its output. For "args" the screen is "args\r\n[]\r\n>: ",
    // 13 characters; without the 6 of the echo and the 5 of the prompt, "[]" remains.
    const std::string head = std::string(command_line) + "\r\n";
    EXPECT_TRUE(screen.starts_with(head)) << screen;
    if(screen.starts_with(head) && screen.ends_with(kPrompt)) {
        return screen.substr(head.size(), screen.size() - head.size() - std::string_view(kPrompt).size());
    }
    return screen;
}

// Clearing the pointer makes a second call harmless and stops read_until from draining a freed
// pipe.
void ShellTerminal::hang_up() {
    if(!terminal_) return;
    pipe_free(terminal_);
    terminal_ = nullptr;
}

// A test may join before the destructor does, and the thread is joined just once.
void ShellTerminal::join() {
    if(joined_) return;
    cli_shell_join(shell_);
    joined_ = true;
}
