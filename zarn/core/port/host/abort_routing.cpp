// The C library's abort and assertion failure on the host: on firmware code they crash the device
// with its report; on the board's and the test runner's threads they end the process with SIGABRT,
// as the C library itself would.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <FreeRTOS.h>
#include <port_sim.h>

#include "zarn/core/check.h"

namespace {

[[noreturn]] void host_abort() {
    signal(SIGABRT, SIG_DFL);
    sigset_t abort_only;
    sigemptyset(&abort_only);
    sigaddset(&abort_only, SIGABRT);
    sigprocmask(SIG_UNBLOCK, &abort_only, nullptr);
    raise(SIGABRT);
    _exit(127);
}

} // namespace

extern "C" void abort(void) noexcept {
    if(xPortSimIsFirmwareContext()) zarn_crash("AbortHandler");
    host_abort();
}

extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept {
    if(xPortSimIsFirmwareContext()) zarn_crash(assertion);
    fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, function,
        assertion);
    host_abort();
}
