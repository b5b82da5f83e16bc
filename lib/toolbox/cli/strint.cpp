// Strict text-to-integer conversion shared by every signed and unsigned width.
#include "strint.h"

#include <limits>

#include "zarn/core/check.h"

namespace {

// Turns text into integers of several widths through one parser that works on an unsigned 64-bit
// magnitude and a separate sign. The typed wrappers pass in the largest magnitude allowed for each
// sign, and convert to the target type only after the parser has succeeded. The range is therefore
// checked before each digit is added, and a failed call leaves both the result and the end
// position untouched.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Letters count from 10 in either case, so 'f' and 'F' give 15. Anything else, the terminating
// zero included, gives 99, which is above every allowed base and so ends the digit loop.
int digit_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'z') return c - 'a' + 10;
    if(c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Parses the magnitude and sign; `limit_positive` / `limit_negative` bound the magnitude.
StrintParseError parse(const char* str, char** end, uint64_t limit_positive, uint64_t limit_negative,
    bool allow_negative, uint64_t* magnitude, bool* negative, uint8_t base) {
    zarn_check(str);
    zarn_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = str;
    while(is_space(*p)) p++;

    *negative = false;
    if(*p == '+' || *p == '-') {
        *negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
        if(*negative && !allow_negative) return StrintParseSignError;
    }

    uint8_t inferred = 10;
    bool lone_zero_ok = false;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred = 8;
        p += 1;
        // The leading 0 is already consumed as a prefix, so "0" has no digits left and must still
        // count as zero.
        lone_zero_ok = true;
    }
    const uint8_t used_base = base ? base : inferred;
    const uint64_t limit = *negative ? limit_negative : limit_positive;

    uint64_t value = 0;
    bool any_digit = false;
    while(digit_value(*p) < used_base) {
        const uint64_t digit = uint64_t(digit_value(*p));
        // Tests before multiplying, so the value cannot wrap. With limit 32767 and base 10,
        // "32768" reaches 3276 and then digit 8: (32767 - 8) / 10 is 3275, so it overflows; a
        // final 7 gives 3276 and passes.
        if(value > (limit - digit) / used_base) return StrintParseOverflowError;
        value = value * used_base + digit;
        any_digit = true;
        p++;
    }
    if(!any_digit && !lone_zero_ok) return StrintParseAbsentError;
    if(end) *end = const_cast<char*>(p);
    *magnitude = value;
    return StrintParseNoError;
}

// The negative limit is one higher, so "-32768" fits 16 bits. Subtracting 1 before negating and
// again afterwards reaches the minimum without overflowing int64_t, and turns "-0" into 0.
template <typename T>
StrintParseError to_signed(const char* str, char** end, T* out, uint8_t base) {
    uint64_t magnitude;
    bool negative;
    const uint64_t max = uint64_t(std::numeric_limits<T>::max());
    const StrintParseError error = parse(str, end, max, max + 1, true, &magnitude, &negative, base);
    if(error != StrintParseNoError) return error;
    zarn_check(out);
    *out = negative ? T(-int64_t(magnitude - 1) - 1) : T(magnitude);
    return StrintParseNoError;
}

// Any minus sign is a sign error here, even in "-0", so the negative limit of 0 is never used.
template <typename T>
StrintParseError to_unsigned(const char* str, char** end, T* out, uint8_t base) {
    uint64_t magnitude;
    bool negative;
    const uint64_t max = uint64_t(std::numeric_limits<T>::max());
    const StrintParseError error = parse(str, end, max, 0, false, &magnitude, &negative, base);
    if(error != StrintParseNoError) return error;
    zarn_check(out);
    *out = T(magnitude);
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return to_signed(str, end, out, base);
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return to_unsigned(str, end, out, base);
}

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    return to_signed(str, end, out, base);
}

StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base) {
    return to_unsigned(str, end, out, base);
}

StrintParseError strint_to_int16(const char* str, char** end, int16_t* out, uint8_t base) {
    return to_signed(str, end, out, base);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return to_unsigned(str, end, out, base);
}
