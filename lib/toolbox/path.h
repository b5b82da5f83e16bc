// Path text helpers: clean-up, file name, extension, base and directory names, joining.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Trims spaces, LF, CR and TAB at both ends, then every trailing '/'.
void path_cleanup(ZarnString* path);
// The text after the last '/' and before its last '.'.
void path_extract_filename_no_ext(const char* path, ZarnString* filename);
// The text after the last '/', cut at its last '.' when `trim_ext` is set.
void path_extract_filename(ZarnString* path, ZarnString* filename, bool trim_ext);
// Copies the extension with its dot into `ext` (at most `ext_len_max` bytes with the terminator),
// only when the last '.' lies in the last component; `ext` is left as it is otherwise.
void path_extract_extension(ZarnString* path, char* ext, size_t ext_len_max);
// The cleaned path's last component.
void path_extract_basename(const char* path, ZarnString* basename);
// The cleaned path up to its last '/' (all of it when there is none).
void path_extract_dirname(const char* path, ZarnString* dirname);
// Cleans the path and adds "/" and the suffix trimmed of whitespace and '/'.
void path_append(ZarnString* path, const char* suffix);
void path_concat(const char* path, const char* suffix, ZarnString* out_path);
// True when the last component holds only printable ASCII and none of \ < > * | " : ?
// (false for NULL).
bool path_contains_only_ascii(const char* path);
// For a name taken from an archive or package: true and the name without its "." components when
// it stays below the folder it is unpacked to (not empty, not absolute, no "..", no '\\' or ':').
bool path_relative_sanitize(const char* path, ZarnString* clean);

#ifdef __cplusplus
}
#endif
