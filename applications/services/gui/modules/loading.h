// Loading: a spinner in the middle of a blank frame that swallows every key while shown.
#pragma once

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Loading Loading;

Loading* loading_alloc(void);
void loading_free(Loading* loading);
View* loading_get_view(Loading* loading);

#ifdef __cplusplus
}
#endif
