// Test harness: runs test bodies on a firmware thread of a core booted on the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Runs `body` on a fresh ZarnThread (stack of `stack_size` bytes) with the scheduler running and
// returns when it has ended. The first call boots the core. A crash ends the process with its report
// on stderr, so failing checks are tested with EXPECT_DEATH(fw_test_run(...), "zarn_check failed").
void fw_test_run(const std::function<void()>& body, size_t stack_size = 8192);

// From a firmware thread: waits (a bounded number of ticks) until `thread_id` is blocked in the
// kernel, e.g. inside a wait that a test is about to satisfy. False if it never got there.
bool fw_test_wait_blocked(void* thread_id);

// Advances the kernel tick at once by `ticks`; every delay, timeout and timer falling due fires.
void fw_test_warp(uint32_t ticks);
