// Names: UTF-8 path components to UTF-16, case folding, 8.3 short names and their checksum.
#include "names.h"

#include <cstring>

namespace fat {
namespace {

// Indexed by the byte minus 0x80, so byte 0x80 gives 0x00C7 and byte 0xE1 (index 0x61) gives
// 0x00DF. Bytes below 0x80 equal their Unicode value, and oem_to_unicode returns them without a
// lookup.
constexpr WCHAR kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// One code point from strict UTF-8 (no overlong forms, no surrogates); 0 bytes used on error.
unsigned utf8_decode(const unsigned char* s, uint32_t& cp) {
    const unsigned char c = s[0];
    unsigned extra;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
        min = 0x10000;
    } else {
        return 0;
    }
    for (unsigned i = 1; i <= extra; i++) {
        // The terminating NUL is not a continuation byte either, so a sequence cut off by the end
        // of the string stops here and nothing past the NUL is read.
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    // min rejects overlong forms: C0 AF decodes to 0x2F, below the two-byte minimum of 0x80.
    // Without it name_parse could store a '/' that is_separator had not seen in the raw bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

bool forbidden_in_name(uint32_t cp) {
    // The control test has to come first, because strchr given 0 would match the string's own
    // terminator.
    return cp < 0x20 || cp == 0x7F || (cp < 0x80 && std::strchr("\"*:<>?|", int(cp)));
}

// Characters a short name keeps as they are (after upper-casing letters).
bool short_name_char(WCHAR c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c < 0x80 && std::strchr("!#$%&'()-@^_`{}~", c));
}

unsigned decimal_digits(DWORD n) {
    unsigned d = 1;
    while (n >= 10) {
        n /= 10;
        d++;
    }
    return d;
}

// Only padding at the end is cut; a field of eight spaces gives 0.
unsigned base_length(const BYTE* raw) {
    unsigned n = 8;
    while (n > 0 && raw[n - 1] == ' ') n--;
    return n;
}

} // namespace

// An error inside the loop returns before path, last and name.length are assigned, though
// name.text may already be partly overwritten.
FRESULT name_parse(const char*& path, LongName& name, bool& last) {
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    unsigned n = 0;
    while (*p && !is_separator(char(*p))) {
        uint32_t cp = 0;
        const unsigned used = utf8_decode(p, cp);
        if (used == 0 || forbidden_in_name(cp)) return FR_INVALID_NAME;
        p += used;
        if (cp >= 0x10000) {
            // A surrogate pair takes two units, and both are checked together so that half a pair
            // is not stored. The array holds one unit more than FAT_MAX_NAME, which leaves room
            // for the terminator below.
            if (n + 2 > FAT_MAX_NAME) return FR_INVALID_NAME;
            cp -= 0x10000;
            // For U+1F600 the reduced value is 0xF600: the top bits 0x3D give 0xD83D and the low
            // ten bits 0x200 give 0xDE00.
            name.text[n++] = WCHAR(0xD800 | (cp >> 10));
            name.text[n++] = WCHAR(0xDC00 | (cp & 0x3FF));
        } else {
            if (n + 1 > FAT_MAX_NAME) return FR_INVALID_NAME;
            name.text[n++] = WCHAR(cp);
        }
    }
    while (*p && is_separator(char(*p))) p++;
    path = reinterpret_cast<const char*>(p);
    // The run of separators has been skipped by now, so "dir/" counts as the last component just
    // as "dir" does.
    last = *p == 0;
    while (n > 0 && (name.text[n - 1] == '.' || name.text[n - 1] == ' ')) n--;
    name.length = n;
    name.text[n] = 0;
    return n ? FR_OK : FR_INVALID_NAME;
}

WCHAR wchar_upper(WCHAR c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? WCHAR(c - 0x20) : c;
    // 0xF7 is the division sign, which sits among the lower-case letters but has no capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return WCHAR(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // In these two runs capitals are odd and small letters even, so 0x13A becomes 0x139. In
        // the rest of the block it is the other way round: 0x101 becomes 0x100.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c : WCHAR(c - 1);
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) return c;
        return c & 1 ? WCHAR(c - 1) : c;
    }
    // Final sigma shares the capital of 0x3C3; the plain subtraction below would give 0x3A2
    // instead.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3C9) return WCHAR(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return WCHAR(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return WCHAR(c - 0x50);
    return c;
}

// Comparing lengths first is enough because wchar_upper maps one unit to one unit. Surrogates pass
// through it unchanged and must match exactly.
bool names_equal(const WCHAR* a, unsigned a_len, const WCHAR* b, unsigned b_len) {
    if (a_len != b_len) return false;
    for (unsigned i = 0; i < a_len; i++) {
        if (wchar_upper(a[i]) != wchar_upper(b[i])) return false;
    }
    return true;
}

// "My File.tar.gz" splits at its last dot: the base collects MYFILETA, the space and inner dot are
// dropped, the 'r' no longer fits, and the extension is GZ. The result is lossy, so it needs a
// numeric tail.
ShortName short_name_make(const LongName& name) {
    ShortName sn;
    sn.raw.fill(' ');
    const WCHAR* t = name.text.data();
    unsigned start = 0;
    while (start < name.length && (t[start] == '.' || t[start] == ' ')) {
        start++;
        sn.lossy = true;
    }
    unsigned dot = name.length;
    // The search begins after the leading dots, so ".profile" has no extension and gives the base
    // PROFILE.
    for (unsigned k = start; k < name.length; k++) {
        if (t[k] == '.') dot = k;
    }
    bool lower = false;
    auto fill = [&](unsigned from, unsigned to, unsigned offset, unsigned room) {
        unsigned count = 0;
        for (unsigned k = from; k < to; k++) {
            WCHAR c = t[k];
            if (c == ' ' || c == '.') {
                sn.lossy = true;
                continue;
            }
            if (count == room) {
                sn.lossy = true;
                break;
            }
            if (c >= 'a' && c <= 'z') {
                lower = true;
                c = WCHAR(c - 0x20);
            }
            // Replacement works per UTF-16 unit, so a surrogate pair turns into two underscores.
            if (!short_name_char(c)) {
                c = '_';
                sn.lossy = true;
            }
            sn.raw[offset + count++] = BYTE(c);
        }
    };
    fill(start, dot, 0, 8);
    if (dot < name.length) fill(dot + 1, name.length, 8, 3);
    if (sn.raw[0] == ' ') {
        sn.raw[0] = '_';
        sn.lossy = true;
    }
    // Lower case alone loses nothing that needs a tail: "readme.txt" becomes README.TXT with lossy
    // false, but its spelling survives only in the long name.
    sn.needs_lfn = sn.lossy || lower;
    return sn;
}

std::array<BYTE, 11> short_name_with_tail(const std::array<BYTE, 11>& base, DWORD n) {
    std::array<BYTE, 11> out = base;
    const unsigned digits = decimal_digits(n);
    unsigned keep = base_length(base.data());
    // The tilde and digits must fit in eight bytes, so the base gives way: MYFILETA with n = 12
    // keeps five letters and becomes MYFIL~12. Six digits still leave one letter.
    if (keep > 8 - 1 - digits) keep = 8 - 1 - digits;
    for (unsigned i = keep; i < 8; i++) out[i] = ' ';
    out[keep] = '~';
    for (unsigned i = digits; i > 0; i--) {
        out[keep + i] = BYTE('0' + n % 10);
        n /= 10;
    }
    return out;
}

// Inverse of short_name_with_tail: MYFIL~12 against base MYFILETA finds the last tilde at index 5,
// reads 12, and checks that five base letters would have been kept.
DWORD short_name_tail_of(const BYTE* raw, const std::array<BYTE, 11>& base) {
    if (std::memcmp(raw + 8, base.data() + 8, 3) != 0) return 0;
    const unsigned len = base_length(raw);
    unsigned tilde = len;
    while (tilde > 0 && raw[tilde - 1] != '~') tilde--;
    if (tilde == 0) return 0;
    tilde--;
    const unsigned digits = len - tilde - 1;
    // A leading zero is refused because short_name_with_tail does not write one for n from 1 up,
    // which also leaves 0 free to mean no match.
    if (digits == 0 || digits > 6 || raw[tilde + 1] == '0') return 0;
    DWORD n = 0;
    for (unsigned i = tilde + 1; i < len; i++) {
        if (raw[i] < '0' || raw[i] > '9') return 0;
        n = n * 10 + (raw[i] - '0');
    }
    unsigned keep = base_length(base.data());
    if (keep > 8 - 1 - digits) keep = 8 - 1 - digits;
    // The tilde must stand exactly where this digit count would put it, so MYFI~12 is not a tail
    // of MYFILETA.
    if (tilde != keep || std::memcmp(raw, base.data(), keep) != 0) return 0;
    return n;
}

BYTE short_name_checksum(const BYTE* raw) {
    BYTE sum = 0;
    // Each step rotates the sum right by one bit and adds the next byte modulo 256: 0x03 followed
    // by 0x41 gives 0x80 + 0x01 + 0x41 = 0xC2. The padding spaces count too.
    for (int i = 0; i < 11; i++) sum = BYTE(((sum & 1) << 7) + (sum >> 1) + raw[i]);
    return sum;
}

WCHAR oem_to_unicode(BYTE c) {
    return c < 0x80 ? c : kCp437High[c - 0x80];
}

// Writes no terminator and returns the unit count; out needs room for 12 units, eight plus a dot
// plus three.
unsigned short_name_text(const BYTE* raw, BYTE nt_case, WCHAR* out) {
    unsigned n = 0;
    auto put = [&](BYTE b, bool lower) {
        if (lower && b >= 'A' && b <= 'Z') b = BYTE(b + 0x20);
        out[n++] = oem_to_unicode(b);
    };
    const unsigned base = base_length(raw);
    // A first byte of 0x05 stands for a real 0xE5, since 0xE5 in that place marks a deleted entry
    // on disk.
    for (unsigned i = 0; i < base; i++) put(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i], nt_case & 0x08);
    unsigned ext = 3;
    while (ext > 0 && raw[8 + ext - 1] == ' ') ext--;
    if (ext) {
        out[n++] = '.';
        for (unsigned i = 0; i < ext; i++) put(raw[8 + i], nt_case & 0x10);
    }
    return n;
}

bool utf16_to_utf8(const WCHAR* in, unsigned length, char* out, size_t out_size) {
    size_t n = 0;
    for (unsigned i = 0; i < length; i++) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= length || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            // The increment consumes the low surrogate as well: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        char buf[4];
        unsigned len;
        if (cp < 0x80) {
            buf[0] = char(cp);
            len = 1;
        } else if (cp < 0x800) {
            buf[0] = char(0xC0 | cp >> 6);
            buf[1] = char(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            buf[0] = char(0xE0 | cp >> 12);
            buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = char(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            buf[0] = char(0xF0 | cp >> 18);
            buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = char(0x80 | (cp & 0x3F));
            len = 4;
        }
        // One byte is kept back for the terminator, and a character is copied whole or not at all.
        // On failure out may hold a converted prefix without a NUL.
        if (n + len + 1 > out_size) return false;
        std::memcpy(out + n, buf, len);
        n += len;
    }
    if (n + 1 > out_size) return false;
    out[n] = 0;
    return true;
}

} // namespace fat
