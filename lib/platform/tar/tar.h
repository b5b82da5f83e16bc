// ustar archive core: reads and writes tar records (512-byte blocks) through a table of stream
// operations the caller supplies. Reading only ever seeks forward or back to 0, so a decoding
// stream that cannot go back can carry it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TAR_ESUCCESS = 0,
    TAR_EFAILURE = -1,
    TAR_EOPENFAIL = -2,
    TAR_EREADFAIL = -3,
    TAR_EWRITEFAIL = -4,
    TAR_ESEEKFAIL = -5,
    TAR_EBADCHKSUM = -6,
    TAR_ENULLRECORD = -7,
    TAR_ENOTFOUND = -8,
    // A name that fits neither the name field nor the prefix and name fields.
    TAR_ENAMETOOLONG = -9,
    // A header field that is not a valid number, or a long name that does not fit.
    TAR_EBADHEADER = -10,
} TarResult;

#define TAR_TYPE_REG '0'
#define TAR_TYPE_LINK '1'
#define TAR_TYPE_SYMLINK '2'
#define TAR_TYPE_DIR '5'

#define TAR_RECORD_SIZE 512
// Longest name kept (and written) without its terminator.
#define TAR_NAME_MAX 255

// Each returns TAR_ESUCCESS or its error; read and write move exactly `size` bytes or fail.
typedef struct {
    int (*read)(void* stream, void* data, size_t size);
    int (*write)(void* stream, const void* data, size_t size);
    // Absolute position; forward, or back to 0.
    int (*seek)(void* stream, size_t position);
    int (*close)(void* stream);
} TarOps;

typedef struct {
    uint32_t mode;
    uint32_t size;
    uint32_t mtime;
    // '0' for a regular file also when the record holds the old-style '\0'.
    char type;
    // Full name: ustar prefix, GNU long name or extended-header path applied.
    char name[TAR_NAME_MAX + 1];
} TarHeader;

typedef struct {
    const TarOps* ops;
    void* stream;
    // Position of the stream.
    size_t position;
    // Position of the current header record (reading).
    size_t header_position;
    // Data bytes of the current member read so far (reading) or still to write (writing).
    size_t data_done;
    size_t data_left;
    bool has_header;
    TarHeader header;
} Tar;

void tar_init(Tar* tar, const TarOps* ops, void* stream);
// Closes the stream through its operations.
int tar_close(Tar* tar);

// Reading. The current header is read on first use; TAR_ENULLRECORD marks the end.
int tar_rewind(Tar* tar);
int tar_read_header(Tar* tar, TarHeader* header);
int tar_next(Tar* tar);
// Rewinds, then walks to the member named `name`.
int tar_find(Tar* tar, const char* name, TarHeader* header);
// Reads data of the current member; never past its end (TAR_EREADFAIL).
int tar_read_data(Tar* tar, void* data, size_t size);

// Writing.
int tar_write_header(Tar* tar, const TarHeader* header);
int tar_write_file_header(Tar* tar, const char* name, uint32_t size);
int tar_write_dir_header(Tar* tar, const char* name);
// Data of the member whose header was written last; more than announced fails.
int tar_write_data(Tar* tar, const void* data, size_t size);
// Pads the member to a whole record; fails when less data was written than announced.
int tar_write_member_end(Tar* tar);
// The two zero records of the end of the archive.
int tar_finalize(Tar* tar);

const char* tar_strerror(int error);

#ifdef __cplusplus
}
#endif
