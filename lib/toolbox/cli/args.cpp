// Command-argument parsing over ZarnString, consuming from the front.
#include "args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "strint.h"
#include "zarn/core/check.h"

namespace {

// Parses a command line from the front: each reader measures the first word, converts it and, on
// success, usually removes it through drop_first. The trimming there matters to the next call,
// because a leading space makes the first word empty and the readers that need a word then fail. A
// reader that returns false leaves the argument string as it was, so the caller can try another
// reader on the same text. Hex bytes are the exception on success, as they stay in the string.
constexpr const char* kTrimChars = " \r\n\t";

void drop_first(ZarnString* args, size_t length) {
    zarn_string_right(args, length);
    zarn_string_trim(args, kTrimChars);
}

// Letters continue after the digits: 'c' gives 2 + 10 = 12. The output is left unwritten for any
// other character.
bool hex_nibble(char c, uint8_t* nibble) {
    if(c >= '0' && c <= '9') {
        *nibble = uint8_t(c - '0');
    } else if(c >= 'a' && c <= 'f') {
        *nibble = uint8_t(c - 'a' + 10);
    } else if(c >= 'A' && c <= 'F') {
        *nibble = uint8_t(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

struct DurationUnit {
    const char* name;
    double multiplier;
};

// Multipliers convert to milliseconds. Names are compared whole, so "m" cannot match "ms" and the
// order of entries does not matter.
constexpr DurationUnit kDurationUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};

const DurationUnit* find_unit(const char* name) {
    for(const DurationUnit& unit : kDurationUnits) {
        if(strcasecmp(unit.name, name) == 0) return &unit;
    }
    return nullptr;
}

} // namespace

// Only a space ends a word; a tab or line break inside the text counts as part of it.
size_t args_get_first_word_length(ZarnString* args) {
    const size_t space = zarn_string_search_char(args, ' ', 0);
    return space == ZARN_STRING_FAILURE ? zarn_string_size(args) : space;
}

size_t args_length(ZarnString* args) {
    return zarn_string_size(args);
}

bool args_read_string_and_trim(ZarnString* args, ZarnString* word) {
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    zarn_string_set_n(word, args, 0, length);
    drop_first(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(ZarnString* args, ZarnString* word) {
    // A lone quote character is too short to be a quoted word and is read as a plain one.
    if(zarn_string_size(args) < 2 || zarn_string_get_char(args, 0) != '"') {
        return args_read_string_and_trim(args, word);
    }
    const size_t closing = zarn_string_search_char(args, '"', 1);
    if(closing == ZARN_STRING_FAILURE) return false;
    // For "a b" c with the quotes at 0 and 4, this copies 3 characters from index 1, and the
    // removal below takes 5. An empty pair of quotes succeeds with an empty word.
    zarn_string_set_n(word, args, 1, closing - 1);
    drop_first(args, closing + 1);
    return true;
}

bool args_read_int_and_trim(ZarnString* args, int* value) {
    zarn_check(value);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    int32_t parsed;
    if(strint_to_int32(zarn_string_get_cstr(args), nullptr, &parsed, 10) != StrintParseNoError) return false;
    *value = parsed;
    drop_first(args, length);
    return true;
}

bool args_read_float_and_trim(ZarnString* args, float* value) {
    zarn_check(value);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    const char* start = zarn_string_get_cstr(args);
    char* end = nullptr;
    const float parsed = strtof(start, &end);
    // No character was converted. Trailing text is accepted, though: 1.5x yields 1.5 and the whole
    // word is removed.
    if(end == start) return false;
    *value = parsed;
    drop_first(args, length);
    return true;
}

bool args_read_hex_bytes(ZarnString* args, uint8_t* bytes, size_t count) {
    zarn_check(bytes);
    if(args_get_first_word_length(args) != count * 2) return false;
    const char* text = zarn_string_get_cstr(args);
    for(size_t i = 0; i < count; i++) {
        // Bytes are written as they are decoded, so a bad digit leaves the earlier ones already
        // stored.
        if(!args_char_to_hex(text[i * 2], text[i * 2 + 1], &bytes[i])) return false;
    }
    return true;
}

bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte) {
    uint8_t hi, lo;
    if(!hex_nibble(hi_nibble, &hi) || !hex_nibble(low_nibble, &lo)) return false;
    *byte = uint8_t(hi << 4 | lo);
    return true;
}

bool args_read_duration(ZarnString* args, uint32_t* duration_in_ms, const char* default_unit) {
    zarn_check(duration_in_ms);
    const size_t length = args_get_first_word_length(args);
    const char* text = zarn_string_get_cstr(args);

    size_t number_end = 0;
    bool any_digit = false;
    bool seen_point = false;
    // Splits the word into number and unit: 1.5h becomes 1.5 and h. A second point ends the
    // number, so 1.2.3 leaves .3 as the unit and is refused below.
    while(number_end < length) {
        const char c = text[number_end];
        if(c >= '0' && c <= '9') {
            any_digit = true;
        } else if(c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
        number_end++;
    }
    // Catches an empty word, a lone point and a leading minus sign.
    if(!any_digit) return false;

    // Converting a copy of just the scanned part keeps strtod from reading an exponent or hex
    // form: 1e5 has the unit e5 and fails.
    const std::string number(text, number_end);
    const std::string unit_name(text + number_end, length - number_end);
    const DurationUnit* unit = find_unit(
        !unit_name.empty() ? unit_name.c_str() : (default_unit ? default_unit : "ms"));
    if(!unit) return false;

    const double value = strtod(number.c_str(), nullptr);
    // Compares before multiplying, against the largest uint32_t in the chosen unit. For hours the
    // limit is about 1193.05, so 1194h is refused.
    if(value > 4294967295.0 / unit->multiplier) return false;
    const double ms = std::round(value * unit->multiplier);
    // Checked again after rounding, because converting a double beyond the uint32_t range is
    // undefined.
    if(ms > 4294967295.0) return false;
    *duration_in_ms = uint32_t(ms);
    drop_first(args, length);
    return true;
}
