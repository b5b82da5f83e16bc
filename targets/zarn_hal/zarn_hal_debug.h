// Debug port control and the attached-debugger flag.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void zarn_hal_debug_enable(void);
void zarn_hal_debug_disable(void);
bool zarn_hal_debug_is_gdb_session_active(void);
// Stops in the attached debugger (only meaningful while a session is active).
void zarn_hal_debug_breakpoint(void);

#ifdef __cplusplus
}
#endif
