// Fatal-error path: checks that are always active, crash with a register and memory report, halt.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message codes travelling in place of a text pointer.
#define ZARN_CHECK_MESSAGE_FATAL  ((const char*)0)
#define ZARN_CHECK_MESSAGE_ASSERT ((const char*)1)
#define ZARN_CHECK_MESSAGE_CHECK  ((const char*)2)

// Crash state, kept where a restarted debugger session can still read it: r0-r11 and the link
// register of the failing code, and the message pointer or code.
extern uint32_t __zarn_check_registers[13];
extern const char* __zarn_check_message;

// Prints the crash report (message code 0, 1, 2 or a text) and stops the system until reset.
__attribute__((__noreturn__)) void zarn_crash_implementation(const char* message);

// Prints the halt banner with the message (NULL: "System halt requested.") and stops the system.
__attribute__((__noreturn__)) void zarn_halt_implementation(const char* message);

// Crash with a text; NULL reports "Fatal Error".
#define zarn_crash(message) zarn_crash_implementation(message)

// Orderly stop with a text; NULL reports "System halt requested.".
#define zarn_halt(message) zarn_halt_implementation(message)

// Crashes with "zarn_check failed" when the condition is false. Never compiled out.
#define zarn_check(condition)                                            \
    do {                                                                 \
        if(__builtin_expect(!(condition), 0)) {                          \
            zarn_crash_implementation(ZARN_CHECK_MESSAGE_CHECK);       \
        }                                                                \
    } while(0)

// Crashes with "zarn_assert failed" when the condition is false. Never compiled out.
#define zarn_assert(condition)                                           \
    do {                                                                 \
        if(__builtin_expect(!(condition), 0)) {                          \
            zarn_crash_implementation(ZARN_CHECK_MESSAGE_ASSERT);      \
        }                                                                \
    } while(0)

#ifdef __cplusplus
}
#endif
