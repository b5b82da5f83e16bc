// Test terminal over a pipe: typing, bounded reading of the screen bytes, hang-up and join.
#include "cli_shell_harness.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "zarn/core/kernel.h"

namespace {

constexpr size_t kPipeSize = 192;
constexpr size_t kTypingPiece = 16;
constexpr uint32_t kDrainingTimeoutMs = 10000;

} // namespace

ShellTerminal::ShellTerminal(CliRegistry* registry, CliShellMotd motd, void* motd_context) {
    const PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    terminal_ = bundle.alices_side;
    shell_side_ = bundle.bobs_side;
    shell_ = cli_shell_alloc(motd, motd_context, shell_side_, registry, nullptr);
    cli_shell_start(shell_);
    greeting_ = read_until(kPrompt);
    EXPECT_TRUE(greeting_.ends_with(kPrompt)) << greeting_;
    if(greeting_.ends_with(kPrompt)) greeting_.resize(greeting_.size() - std::string_view(kPrompt).size());
}

ShellTerminal::~ShellTerminal() {
    hang_up();
    join();
    cli_shell_free(shell_);
    pipe_free(shell_side_);
}

void ShellTerminal::type(std::string_view bytes) {
    ASSERT_TRUE(terminal_);
    EXPECT_EQ(pipe_send(terminal_, bytes.data(), bytes.size()), bytes.size());
}

std::string ShellTerminal::type_draining(std::string_view bytes) {
    std::string screen;
    size_t offset = 0;
    const uint32_t start = zarn_get_tick();
    while(offset < bytes.size() && zarn_get_tick() - start < kDrainingTimeoutMs) {
        const size_t piece = std::min({pipe_spaces_available(terminal_), bytes.size() - offset, kTypingPiece});
        if(piece) offset += pipe_send(terminal_, bytes.data() + offset, piece);
        char buffer[kPipeSize];
        const size_t available = std::min(pipe_bytes_available(terminal_), sizeof(buffer));
        if(available) screen.append(buffer, pipe_receive(terminal_, buffer, available));
        if(!piece && !available) zarn_delay_tick(1);
    }
    EXPECT_EQ(offset, bytes.size());
    return screen;
}

std::string ShellTerminal::read_until(std::string_view suffix, uint32_t timeout_ms) {
    std::string screen;
    if(!terminal_) return screen;
    const uint32_t start = zarn_get_tick();
    while(!screen.ends_with(suffix) && zarn_get_tick() - start < timeout_ms) {
        const size_t available = pipe_bytes_available(terminal_);
        if(available == 0) {
            zarn_delay_tick(1);
            continue;
        }
        // One byte at a time so that nothing past the suffix is taken.
        char c;
        if(pipe_receive(terminal_, &c, 1) == 1) screen.push_back(c);
    }
    return screen;
}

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
    const std::string head = std::string(command_line) + "\r\n";
    EXPECT_TRUE(screen.starts_with(head)) << screen;
    if(screen.starts_with(head) && screen.ends_with(kPrompt)) {
        return screen.substr(head.size(), screen.size() - head.size() - std::string_view(kPrompt).size());
    }
    return screen;
}

void ShellTerminal::hang_up() {
    if(!terminal_) return;
    pipe_free(terminal_);
    terminal_ = nullptr;
}

void ShellTerminal::join() {
    if(joined_) return;
    cli_shell_join(shell_);
    joined_ = true;
}
