// Archive: the file manager. Saved files by category in tabs, favourites, file actions and the whole
// card; settings applications pin their entries into its favourites.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body (run by the desktop in its own thread); returns 0 when left at a tab's home.
int32_t archive_app(void* p);

#ifdef __cplusplus
}
#endif
