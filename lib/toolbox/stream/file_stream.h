// A stream over one storage file.
#pragma once

#include "applications/services/storage/storage.h"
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

// Copies a whole file into the stream at its position; the bytes copied.
ZARN_WARN_UNUSED size_t stream_load_from_file(Stream* stream, Storage* storage, const char* path);
// Copies the stream from its position into a file opened with `mode`; the bytes copied.
ZARN_WARN_UNUSED size_t stream_save_to_file(Stream* stream, Storage* storage, const char* path, FS_OpenMode mode);

#ifdef __cplusplus
}
#endif
