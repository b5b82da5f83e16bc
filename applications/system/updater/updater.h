// Updater: on-start hook that registers the "update" command.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void updater_on_system_start(void);

#ifdef __cplusplus
}
#endif
