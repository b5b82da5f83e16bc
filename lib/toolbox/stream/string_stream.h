// A stream over a string held in memory.
#pragma once

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// An empty stream at position 0.
Stream* string_stream_alloc(void);

#ifdef __cplusplus
}
#endif
