// A stream over one storage file.
#pragma once

#include "stream.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* file_stream_alloc(Storage* storage);
ZARN_WARN_UNUSED bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
ZARN_WARN_UNUSED bool file_stream_close(Stream* stream);
// The storage error of the last file operation.
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
