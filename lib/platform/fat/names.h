// Names: UTF-8 path components to UTF-16, case folding, 8.3 short names and their checksum.
#pragma once

#include "fat_fs.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace fat {

using WCHAR = uint16_t;

struct LongName {
    std::array<WCHAR, FAT_MAX_NAME + 1> text{};
    unsigned length = 0;
};

// An 11-byte short name ("BASE    EXT") as built from a long name.
struct ShortName {
    std::array<BYTE, 11> raw{};
    bool lossy = false;     // characters were dropped or replaced: a numeric tail is needed
    bool needs_lfn = false; // the long name must be stored beside it
};

// Reads the component at `path` (which must not start with a separator) into `name` and moves
// `path` past it and the separators after it; `last` tells whether the path ends there.
// Control characters, '"', '*', ':', '<', '>', '?', '|', DEL, bad UTF-8, names over 255 units
// and names that are empty once trailing dots and spaces are dropped (".", "..") are
// FR_INVALID_NAME.
FRESULT name_parse(const char*& path, LongName& name, bool& last);

WCHAR wchar_upper(WCHAR c);
bool names_equal(const WCHAR* a, unsigned a_len, const WCHAR* b, unsigned b_len);

ShortName short_name_make(const LongName& name);
// The short name with the numeric tail "~n" (n from 1 to 999999).
std::array<BYTE, 11> short_name_with_tail(const std::array<BYTE, 11>& base, DWORD n);
// When `raw` is `base` with some tail, that tail's number; 0 otherwise.
DWORD short_name_tail_of(const BYTE* raw, const std::array<BYTE, 11>& base);
BYTE short_name_checksum(const BYTE* raw);
// "BASE.EXT" in UTF-16; `nt_case` holds the lower-case flags of the entry (0x08 base, 0x10 ext).
unsigned short_name_text(const BYTE* raw, BYTE nt_case, WCHAR* out);

// Code page 437 byte to Unicode.
WCHAR oem_to_unicode(BYTE c);
// UTF-16 to NUL-terminated UTF-8; false (out untouched beyond out_size) if it does not fit or
// holds an unpaired surrogate.
bool utf16_to_utf8(const WCHAR* in, unsigned length, char* out, size_t out_size);

} // namespace fat
