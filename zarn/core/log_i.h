// Log internals for the crash and halt paths.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Hands the text to every handler without the log mutex, so a report gets out even while another
// thread holds it. Only for a system that is about to stop.
void zarn_log_puts_unlocked(const char* text);

#ifdef __cplusplus
}
#endif
