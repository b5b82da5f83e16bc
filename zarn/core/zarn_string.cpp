// Dynamic strings: texts of up to 6 bytes live inside the object, longer ones in a heap buffer.
#include "zarn_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {
// Inline area: 6 bytes of text plus the terminator.
constexpr size_t kInlineCapacity = 7;
constexpr uint32_t kHashSeed = 0x811C9DC5u;
constexpr uint32_t kHashMultiplier = 709607u;
} // namespace

// `heap` alone decides where the text lives: null means `local`, otherwise `local` holds stale
// bytes. No member points into the object itself, so a plain struct copy carries the complete
// string; swap and move depend on this.
struct ZarnString {
    // Heap buffer, or nullptr while the text is inline.
    char* heap;
    // Text length, terminator excluded.
    size_t size;
    // Heap buffer capacity, terminator included (unused while inline).
    size_t alloc;
    char local[kInlineCapacity];
};

namespace {

// The result goes stale when the storage moves, so callers fetch it again after `ensure`.
char* data(ZarnString* s) {
    return s->heap ? s->heap : s->local;
}

const char* data(const ZarnString* s) {
    return s->heap ? s->heap : s->local;
}

// Counts the terminator, so the longest text that fits is one byte shorter than this.
size_t capacity(const ZarnString* s) {
    return s->heap ? s->alloc : kInlineCapacity;
}

// Writes the terminator at index `size`, so the caller must already have a capacity of at least
// size + 1.
void set_size(ZarnString* s, size_t size) {
    s->size = size;
    data(s)[size] = '\0';
}

// Moves the text into a fresh heap buffer of exactly `alloc` bytes.
void move_to_heap(ZarnString* s, size_t alloc) {
    char* buffer = static_cast<char*>(malloc(alloc));
    // The old text has to be copied before the free below, because `data(s)` may still be the old
    // heap buffer. The extra byte is the terminator, so `alloc` must be at least size + 1.
    memcpy(buffer, data(s), s->size + 1);
    free(s->heap);
    s->heap = buffer;
    s->alloc = alloc;
}

// Needs a heap buffer and a text of at most 6 bytes. The pointer is kept aside because clearing
// `heap` is what switches the string to `local`.
void move_inline(ZarnString* s) {
    char* buffer = s->heap;
    memcpy(s->local, buffer, s->size + 1);
    s->heap = nullptr;
    s->alloc = 0;
    free(buffer);
}

// Makes room for `needed` bytes, terminator included; growth gives needed + needed / 2.
void ensure(ZarnString* s, size_t needed) {
    if(needed <= capacity(s)) return;
    // The spare half keeps repeated appends from reallocating each time: needing 8 bytes while
    // inline allocates 8 + 4 = 12.
    move_to_heap(s, needed + needed / 2);
}

// Overwrites `heap` without freeing it, so it suits raw memory or a string whose buffer is already
// released.
void init(ZarnString* s) {
    s->heap = nullptr;
    s->alloc = 0;
    set_size(s, 0);
}

void release(ZarnString* s) {
    free(s->heap);
    init(s);
}

// Appends `length` bytes; `text` may point into the string's own buffer.
void append(ZarnString* s, const char* text, size_t length) {
    const char* own = data(s);
    // The upper bound is inclusive so that a pointer to the terminator, an empty tail of the own
    // text, also counts as aliased.
    const bool aliased = text >= own && text <= own + s->size;
    // Growing frees the old heap buffer, so an aliased source is remembered as an offset and
    // turned back into a pointer afterwards.
    const size_t offset = aliased ? static_cast<size_t>(text - own) : 0;
    // With 5 bytes of text and 4 to append, 10 bytes are needed; an inline string then moves to a
    // heap buffer of 15.
    ensure(s, s->size + length + 1);
    if(aliased) text = data(s) + offset;
    memmove(data(s) + s->size, text, length);
    set_size(s, s->size + length);
}

void assign(ZarnString* s, const char* text, size_t length) {
    const char* own = data(s);
    // A source inside the own text is a piece of it, so it already fits: the bytes slide to the
    // front without any allocation. memmove is needed because the ranges can overlap.
    if(text >= own && text <= own + s->size) {
        memmove(data(s), text, length);
        set_size(s, length);
        return;
    }
    // Dropping the old text first means a reallocation inside `append` copies one byte instead of
    // content that is about to be replaced.
    s->size = 0;
    append(s, text, length);
}

// Formats straight into the current buffer and overwrites the old text, so no argument may point
// into this string. `zarn_string_cat_vprintf` uses a temporary string instead.
int vprintf_into(ZarnString* s, const char* format, va_list args) {
    va_list retry;
    // The first vsnprintf uses up `args`; a second pass needs its own copy.
    va_copy(retry, args);
    int result = vsnprintf(data(s), capacity(s), format, args);
    // vsnprintf reports the full length even when it truncates. A result of 7 needs 8 bytes, more
    // than the inline 7, so the buffer grows to 12 and the text is formatted again.
    if(result >= 0 && static_cast<size_t>(result) + 1 > capacity(s)) {
        s->size = 0;
        ensure(s, static_cast<size_t>(result) + 1);
        result = vsnprintf(data(s), capacity(s), format, retry);
    }
    va_end(retry);
    set_size(s, result < 0 ? 0 : static_cast<size_t>(result));
    return result;
}

bool in_set(const char* chars, char c) {
    // strchr also matches the terminator of `chars`, so a zero byte is excluded explicitly;
    // otherwise it would count as a member of every set.
    return c != '\0' && strchr(chars, c) != nullptr;
}

// Folds ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 sequences pass
// unchanged.
unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int compare_folded(const char* a, const char* b) {
    for(;; a++, b++) {
        const unsigned char fa = fold(static_cast<unsigned char>(*a));
        const unsigned char fb = fold(static_cast<unsigned char>(*b));
        // When both bytes are equal, testing one for zero is enough to detect the common end.
        // Bytes are compared unsigned, so those from 0x80 up sort after ASCII.
        if(fa != fb || fa == '\0') return fa - fb;
    }
}

// Runs by length, so zero bytes inside the text are compared rather than ending the loop. Both
// sides must hold `length` bytes.
bool equal_folded(const char* a, const char* b, size_t length) {
    for(size_t i = 0; i < length; i++) {
        if(fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool ends_with(const ZarnString* s, const char* end, size_t length, bool ignore_case) {
    // Without this check the subtraction below would step back before the start of the text.
    if(length > s->size) return false;
    const char* tail = data(s) + s->size - length;
    return ignore_case ? equal_folded(tail, end, length) : memcmp(tail, end, length) == 0;
}

// `start` must not exceed the size. The scan ends at the first zero byte, and an empty needle is
// found at `start` itself.
size_t search(const ZarnString* s, const char* needle, size_t start) {
    const char* text = data(s);
    const char* found = strstr(text + start, needle);
    return found ? static_cast<size_t>(found - text) : ZARN_STRING_FAILURE;
}

// Assembling the value byte by byte makes it independent of alignment and of the machine's byte
// order: 01 02 gives 0x0201.
uint32_t read_le(const unsigned char* bytes, size_t count) {
    uint32_t value = 0;
    for(size_t i = 0; i < count; i++) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// `bits` must be 1 to 31, since 0 would shift by the full 32 bits, which is undefined.
uint32_t rotl(uint32_t value, unsigned bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Replacement no longer than the needle: one pass from the left, in place.
void replace_all_shrinking(ZarnString* s, const char* needle, size_t n, const char* replace, size_t r) {
    // As r <= n, `write` never passes `read`, so unread text stays intact for the next search, and
    // inserted text is not searched again. Replacing XX by y in aXXbXX gives ayby: matches at 1
    // and 4, with `write` ending at 4 and `read` at 6.
    char* buffer = data(s);
    size_t read = 0;
    size_t write = 0;
    for(size_t found; (found = search(s, needle, read)) != ZARN_STRING_FAILURE; read = found + n) {
        memmove(buffer + write, buffer + read, found - read);
        write += found - read;
        memcpy(buffer + write, replace, r);
        write += r;
    }
    memmove(buffer + write, buffer + read, s->size - read);
    set_size(s, write + s->size - read);
}

// Last occurrence of the needle that ends at or before `end`, or ZARN_STRING_FAILURE.
size_t search_back(const char* text, size_t end, const char* needle, size_t n) {
    // The test happens before the decrement, so positions run from end - n down to 0 without the
    // unsigned counter wrapping inside the loop. The caller guarantees end >= n.
    for(size_t pos = end - n + 1; pos-- > 0;) {
        if(memcmp(text + pos, needle, n) == 0) return pos;
    }
    return ZARN_STRING_FAILURE;
}

// Longer replacement: assemble the result at the end of the buffer, working from the right, so
// overlapping occurrences match from the right (aaa, aa -> bbb gives abbb).
void replace_all_growing(ZarnString* s, const char* needle, size_t n, const char* replace, size_t r) {
    // Worst case: every n bytes of text are an occurrence, each growing by r - n.
    const size_t occurrences = s->size / n;
    // This room keeps `write` at or right of `read` throughout, so the assembled part cannot
    // overwrite text still to be searched. It may also move the buffer, so neither `needle` nor
    // `replace` may point into the string.
    ensure(s, s->size + occurrences * (r - n) + 1);
    char* buffer = data(s);
    // The last byte of the buffer stays free for the terminator. For aaa with aa -> bbb and
    // capacity 7, `write` starts at 6, the match at 1 puts bbb at 3 to 5, and `read` becomes 1;
    // closing the gap gives abbb.
    size_t write = capacity(s) - 1;
    size_t read = s->size;
    // Fewer than n remaining bytes cannot hold a match; this also upholds the precondition of
    // `search_back`.
    while(read >= n) {
        const size_t found = search_back(buffer, read, needle, n);
        if(found == ZARN_STRING_FAILURE) break;
        const size_t tail = read - (found + n);
        write -= tail;
        memmove(buffer + write, buffer + found + n, tail);
        write -= r;
        memcpy(buffer + write, replace, r);
        read = found;
    }
    // The unmatched head already sits at the front: close the gap behind it.
    const size_t assembled = capacity(s) - 1 - write;
    memmove(buffer + read, buffer + write, assembled);
    set_size(s, read + assembled);
}

void replace_all(ZarnString* s, const char* needle, size_t n, const char* replace, size_t r) {
    // An empty needle would match forever at the same place.
    if(n == 0) return;
    // The split decides the direction of work: a shrinking result can be written over the text
    // from the left, while a growing one would run over unread bytes.
    if(r <= n) {
        replace_all_shrinking(s, needle, n, replace, r);
    } else {
        replace_all_growing(s, needle, n, replace, r);
    }
}

} // namespace

ZarnString* zarn_string_alloc(void) {
    ZarnString* s = static_cast<ZarnString*>(malloc(sizeof(ZarnString)));
    init(s);
    return s;
}

ZarnString* zarn_string_alloc_set(const ZarnString* source) {
    ZarnString* s = zarn_string_alloc();
    // Copies by stored size, so zero bytes inside the source survive, unlike in the variants that
    // take a C string.
    append(s, data(source), source->size);
    return s;
}

ZarnString* zarn_string_alloc_set_str(const char cstr_source[]) {
    ZarnString* s = zarn_string_alloc();
    zarn_string_set_str(s, cstr_source);
    return s;
}

ZarnString* zarn_string_alloc_printf(const char format[], ...) {
    va_list args;
    va_start(args, format);
    ZarnString* s = zarn_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

ZarnString* zarn_string_alloc_vprintf(const char format[], va_list args) {
    ZarnString* s = zarn_string_alloc();
    vprintf_into(s, format, args);
    return s;
}

ZarnString* zarn_string_alloc_move(ZarnString* source) {
    ZarnString* s = zarn_string_alloc();
    // The new string is empty and inline, so the move has no old buffer to release; `source` is
    // invalid afterwards.
    zarn_string_move(s, source);
    return s;
}

void zarn_string_free(ZarnString* string) {
    free(string->heap);
    free(string);
}

void zarn_string_reserve(ZarnString* string, size_t alloc) {
    // The request is raised to size + 1, so reserving too little never cuts the text.
    const size_t wanted = alloc > string->size + 1 ? alloc : string->size + 1;
    if(wanted > kInlineCapacity) {
        // Any difference reallocates, so this also shrinks an oversized buffer, and it drops the
        // spare room left by `ensure`.
        if(!string->heap || string->alloc != wanted) move_to_heap(string, wanted);
    } else if(string->heap) {
        move_inline(string);
    }
}

void zarn_string_reset(ZarnString* string) {
    release(string);
}

void zarn_string_swap(ZarnString* string_1, ZarnString* string_2) {
    const ZarnString swap = *string_1;
    *string_1 = *string_2;
    *string_2 = swap;
}

void zarn_string_move(ZarnString* destination, ZarnString* source) {
    // The old buffer must go before the struct copy overwrites its pointer. Afterwards only the
    // source object is freed, because its heap buffer now belongs to `destination`; the two must
    // therefore be different objects.
    free(destination->heap);
    *destination = *source;
    free(source);
}

size_t zarn_string_size(const ZarnString* string) {
    return string->size;
}

bool zarn_string_empty(const ZarnString* string) {
    return string->size == 0;
}

// The pointer refers to the live storage, inside the object for short texts, so growing,
// reserving, moving or freeing the string can invalidate it.
const char* zarn_string_get_cstr(const ZarnString* string) {
    return data(string);
}

char zarn_string_get_char(const ZarnString* string, size_t index) {
    return data(string)[index];
}

// Leaves the size alone: storing a zero byte shortens the text for strcmp-style functions but not
// for `zarn_string_size`.
void zarn_string_set_char(ZarnString* string, size_t index, const char c) {
    data(string)[index] = c;
}

int zarn_string_cmp(const ZarnString* string_1, const ZarnString* string_2) {
    return strcmp(data(string_1), data(string_2));
}

int zarn_string_cmp_str(const ZarnString* string_1, const char cstring_2[]) {
    return strcmp(data(string_1), cstring_2);
}

int zarn_string_cmpi(const ZarnString* string_1, const ZarnString* string_2) {
    return compare_folded(data(string_1), data(string_2));
}

int zarn_string_cmpi_str(const ZarnString* string_1, const char cstring_2[]) {
    return compare_folded(data(string_1), cstring_2);
}

// Compares sizes and raw bytes, so texts that differ after an embedded zero byte are unequal here
// while `zarn_string_cmp` returns 0.
bool zarn_string_equal(const ZarnString* string_1, const ZarnString* string_2) {
    return string_1->size == string_2->size && memcmp(data(string_1), data(string_2), string_1->size) == 0;
}

bool zarn_string_equal_str(const ZarnString* string_1, const char cstring_2[]) {
    return strcmp(data(string_1), cstring_2) == 0;
}

bool zarn_string_start_with(const ZarnString* string, const ZarnString* start) {
    return start->size <= string->size && memcmp(data(string), data(start), start->size) == 0;
}

bool zarn_string_start_with_str(const ZarnString* string, const char start[]) {
    // If the string is shorter than `start`, strncmp stops at its terminator and reports a
    // difference, so no size check is needed.
    return strncmp(data(string), start, strlen(start)) == 0;
}

bool zarn_string_end_with(const ZarnString* string, const ZarnString* end) {
    return ends_with(string, data(end), end->size, false);
}

bool zarn_string_end_with_str(const ZarnString* string, const char end[]) {
    return ends_with(string, end, strlen(end), false);
}

bool zarn_string_end_withi(const ZarnString* string, const ZarnString* end) {
    return ends_with(string, data(end), end->size, true);
}

bool zarn_string_end_withi_str(const ZarnString* string, const char end[]) {
    return ends_with(string, end, strlen(end), true);
}

uint32_t zarn_string_hash(const ZarnString* string) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data(string));
    size_t left = string->size;
    uint32_t h = kHashSeed;
    // Takes 8 bytes per round as two words. Rotating the first keeps two equal words from
    // cancelling out in the XOR.
    for(; left >= 8; bytes += 8, left -= 8) {
        const uint32_t a = read_le(bytes, 4);
        const uint32_t b = read_le(bytes + 4, 4);
        h = (h ^ b ^ rotl(a, 5)) * kHashMultiplier;
    }
    // At most 7 bytes remain, and each width is needed at most once: a 13-byte text takes one
    // round of 8, then 4, then 1.
    for(size_t width : {size_t(4), size_t(2), size_t(1)}) {
        if(left >= width) {
            h = (h ^ read_le(bytes, width)) * kHashMultiplier;
            bytes += width;
            left -= width;
        }
    }
    // Mixes the upper half into the lower one, so tables that use just the low bits benefit from
    // the whole hash.
    return h ^ (h >> 16);
}

size_t zarn_string_search(const ZarnString* string, const ZarnString* needle, size_t start) {
    return search(string, data(needle), start);
}

size_t zarn_string_search_str(const ZarnString* string, const char needle[], size_t start) {
    return search(string, needle, start);
}

size_t zarn_string_search_char(const ZarnString* string, char c, size_t start) {
    const char* text = data(string);
    // Bounded by size rather than by the terminator, so an embedded zero byte can be found.
    // `start` must not exceed the size, or the remaining length would wrap.
    const void* found = memchr(text + start, c, string->size - start);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text) : ZARN_STRING_FAILURE;
}

size_t zarn_string_search_rchar(const ZarnString* string, char c, size_t start) {
    const char* text = data(string);
    const size_t found = std::string_view(text + start, string->size - start).rfind(c);
    return found == std::string_view::npos ? ZARN_STRING_FAILURE : start + found;
}

void zarn_string_set(ZarnString* string, ZarnString* source) {
    if(string == source) return;
    assign(string, data(source), source->size);
}

void zarn_string_set_str(ZarnString* string, const char cstr[]) {
    assign(string, cstr, strlen(cstr));
}

void zarn_string_set_strn(ZarnString* string, const char cstr[], size_t n) {
    // strnlen looks at no more than n bytes, so `cstr` needs no terminator when it holds at least
    // n.
    assign(string, cstr, strnlen(cstr, n));
}

void zarn_string_set_n(ZarnString* string, const ZarnString* ref, size_t offset, size_t length) {
    // `offset` must not exceed the size of `ref`, or this wraps. With 5 bytes, offset 3 and length
    // 9, 2 bytes are available and taken.
    const size_t available = ref->size - offset;
    assign(string, data(ref) + offset, length < available ? length : available);
}

void zarn_string_cat(ZarnString* string, const ZarnString* other) {
    // Appending a string to itself works: the size is read before the call, and `append` follows
    // the buffer if it moves.
    append(string, data(other), other->size);
}

void zarn_string_cat_str(ZarnString* string, const char cstr[]) {
    append(string, cstr, strlen(cstr));
}

void zarn_string_push_back(ZarnString* string, char c) {
    append(string, &c, 1);
}

int zarn_string_printf(ZarnString* string, const char format[], ...) {
    va_list args;
    va_start(args, format);
    const int result = vprintf_into(string, format, args);
    va_end(args);
    return result;
}

int zarn_string_vprintf(ZarnString* string, const char format[], va_list args) {
    return vprintf_into(string, format, args);
}

int zarn_string_cat_printf(ZarnString* string, const char format[], ...) {
    va_list args;
    va_start(args, format);
    const int result = zarn_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int zarn_string_cat_vprintf(ZarnString* string, const char format[], va_list args) {
    // Formatting into a temporary string lets the arguments refer to the text of `string`. On a
    // formatting error the temporary is empty, so nothing is appended.
    ZarnString* formatted = zarn_string_alloc();
    const int result = vprintf_into(formatted, format, args);
    zarn_string_cat(string, formatted);
    zarn_string_free(formatted);
    return result;
}

void zarn_string_left(ZarnString* string, size_t index) {
    // Can only shorten; an index at or beyond the size leaves the string as it is.
    if(index < string->size) set_size(string, index);
}

void zarn_string_right(ZarnString* string, size_t index) {
    if(index >= string->size) {
        set_size(string, 0);
        return;
    }
    char* text = data(string);
    memmove(text, text + index, string->size - index);
    set_size(string, string->size - index);
}

void zarn_string_mid(ZarnString* string, size_t index, size_t size) {
    // The front is cut first, so `size` counts from `index`: abcdef with 2 and 3 becomes cdef,
    // then cde.
    zarn_string_right(string, index);
    zarn_string_left(string, size);
}

void zarn_string_trim(ZarnString* string, const char chars[]) {
    const char* text = data(string);
    size_t end = string->size;
    while(end > 0 && in_set(chars, text[end - 1])) end--;
    size_t start = 0;
    while(start < end && in_set(chars, text[start])) start++;
    // The tail is cut first, so the shift to the front moves only the kept bytes. If every byte is
    // in the set, both `end` and `start` are 0 and the string becomes empty.
    set_size(string, end);
    zarn_string_right(string, start);
}

void zarn_string_replace_at(ZarnString* string, size_t pos, size_t len, const char replace[]) {
    const size_t r = strlen(replace);
    // Bytes behind the replaced range. In abcdef with pos 1, len 2 and XYZ, this is 3: def moves
    // to index 4, XYZ lands at 1, and the size becomes 1 + 3 + 3 = 7.
    const size_t tail = string->size - pos - len;
    ensure(string, string->size - len + r + 1);
    char* text = data(string);
    // The tail must move before the replacement is copied, since a longer replacement would
    // overwrite its first bytes.
    memmove(text + pos + r, text + pos + len, tail);
    memcpy(text + pos, replace, r);
    set_size(string, pos + r + tail);
}

size_t zarn_string_replace(ZarnString* string, const ZarnString* needle, const ZarnString* replace, size_t start) {
    return zarn_string_replace_str(string, data(needle), data(replace), start);
}

size_t zarn_string_replace_str(ZarnString* string, const char needle[], const char replace[], size_t start) {
    const size_t pos = search(string, needle, start);
    // An empty needle matches at `start` with length 0, so the replacement is inserted there;
    // `replace_all` in contrast ignores an empty needle.
    if(pos != ZARN_STRING_FAILURE) zarn_string_replace_at(string, pos, strlen(needle), replace);
    return pos;
}

void zarn_string_replace_all(ZarnString* string, const ZarnString* needle, const ZarnString* replace) {
    replace_all(string, data(needle), needle->size, data(replace), replace->size);
}

void zarn_string_replace_all_str(ZarnString* string, const char needle[], const char replace[]) {
    replace_all(string, needle, strlen(needle), replace, strlen(replace));
}

void zarn_string_utf8_push(ZarnString* string, ZarnStringUnicodeValue unichar) {
    char bytes[4];
    size_t count;
    if(unichar < 0x80) {
        bytes[0] = static_cast<char>(unichar);
        count = 1;
    } else if(unichar < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (unichar >> 6));
        count = 2;
    } else if(unichar <= 0xFFFF) {
        bytes[0] = static_cast<char>(0xE0 | (unichar >> 12));
        count = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | ((unichar >> 18) & 0x07));
        count = 4;
    }
    // Each following byte carries 6 bits, highest first. 0x20AC takes three bytes: the lead is
    // 0xE2, then shifts of 6 and 0 give 0x82 and 0xAC.
    for(size_t i = 1; i < count; i++) {
        bytes[i] = static_cast<char>(0x80 | ((unichar >> (6 * (count - 1 - i))) & 0x3F));
    }
    append(string, bytes, count);
}

// Feeds one byte at a time; `unichar` holds a complete code point when the state is back at
// Starting after a byte. Between calls the caller must keep both values, since partial bits
// collect in `unichar`.
void zarn_string_utf8_decode(char c, ZarnStringUTF8State* state, ZarnStringUnicodeValue* unichar) {
    const uint8_t byte = static_cast<uint8_t>(c);
    switch(*state) {
    case ZarnStringUTF8StateStarting:
        if((byte & 0x80) == 0) {
            *unichar = byte;
        } else if((byte & 0xE0) == 0xC0) {
            *unichar = byte & 0x1F;
            *state = ZarnStringUTF8StateDecoding1;
        } else if((byte & 0xF0) == 0xE0) {
            *unichar = byte & 0x0F;
            *state = ZarnStringUTF8StateDecoding2;
        } else if((byte & 0xF8) == 0xF0) {
            *unichar = byte & 0x07;
            *state = ZarnStringUTF8StateDecoding3;
        } else {
            *state = ZarnStringUTF8StateError;
        }
        break;
    case ZarnStringUTF8StateDecoding1:
    case ZarnStringUTF8StateDecoding2:
    case ZarnStringUTF8StateDecoding3:
        // The state value equals the number of bytes still expected, so subtracting 1 from
        // Decoding1 lands on Starting. For C3 A9, the lead gives 3 and Decoding1, then (3 << 6) |
        // 0x29 = 0xE9 completes it.
        if((byte & 0xC0) == 0x80) {
            *unichar = (*unichar << 6) | (byte & 0x3F);
            *state = static_cast<ZarnStringUTF8State>(*state - 1);
        } else {
            *state = ZarnStringUTF8StateError;
        }
        break;
    case ZarnStringUTF8StateError:
        // The error state persists until a 0xFF byte, which valid UTF-8 does not contain, resets
        // the decoder; that byte yields no code point.
        if(byte == 0xFF) *state = ZarnStringUTF8StateStarting;
        break;
    }
}

size_t zarn_string_utf8_length(const ZarnString* string) {
    ZarnStringUTF8State state = ZarnStringUTF8StateStarting;
    ZarnStringUnicodeValue unichar = 0;
    size_t length = 0;
    for(const char* c = data(string); *c; c++) {
        zarn_string_utf8_decode(*c, &state, &unichar);
        if(state == ZarnStringUTF8StateError) return ZARN_STRING_FAILURE;
        // Counts a code point at its last byte, so C3 A9 61 gives 2, and a sequence cut off by the
        // end of the text adds nothing.
        if(state == ZarnStringUTF8StateStarting) length++;
    }
    return length;
}
