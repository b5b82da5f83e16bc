// A file stream with a one-kilobyte cache in front of it, for many small reads or writes.
#pragma once

#include "file_stream.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
// Opens the inner file; the cache starts empty.
ZARN_WARN_UNUSED bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// Writes back pending data, then closes the file; when the write-back fails the file stays open
// (until the stream is freed) and false is returned.
ZARN_WARN_UNUSED bool buffered_file_stream_close(Stream* stream);
// Writes back pending data; true when nothing was pending.
ZARN_WARN_UNUSED bool buffered_file_stream_sync(Stream* stream);
// The storage error of the last operation of the inner file.
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
