// Error texts and file-information helpers.
#include "filesystem_api_defines.h"

#include <array>
#include <cstddef>

namespace {

// Turns an error code into a fixed text by using its number as an index into this table, so the
// rows must stay in the numeric order of FS_Error: 5, FSE_DENIED, gives "access denied".
constexpr std::array<const char*, 10> kErrorTexts = {
    "OK",
    "filesystem not ready",
    "file/dir already exist",
    "file/dir not exist",
    "invalid parameter",
    "access denied",
    "invalid name/path",
    "internal error",
    "function not implemented",
    "file is already open",
};

} // namespace

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    const auto index = static_cast<size_t>(error_id);
    return index < kErrorTexts.size() ? kErrorTexts[index] : "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    return file_info->flags & FSF_DIRECTORY;
}
