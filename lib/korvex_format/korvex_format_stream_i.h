// Key lookup shared by the line layer and the format object.
#pragma once

#include "korvex_format_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Places the stream on the value of the next line of `key` (in strict mode: the very next key line).
bool korvex_format_stream_seek_to_key(Stream* stream, const char* key, bool strict_mode);

#ifdef __cplusplus
}
#endif
