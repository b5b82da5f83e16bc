// Hex digit conversions.
#include "hex.h"

// Converts between hex text and bytes, building up from one digit to a pair and then to whole
// strings. The parsers return false at the first character that is not a hex digit, and the
// formatter writes upper-case digits.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    if(c >= '0' && c <= '9') {
        *nibble = uint8_t(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = uint8_t(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = uint8_t(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    uint8_t hi_nibble;
    uint8_t low_nibble;
    if(!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *value = uint8_t(hi_nibble << 4 | low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    // With an odd number of digits the last one is paired with the terminator, which is no hex
    // digit, so the loop stops there. Bytes converted before a bad pair stay written.
    for(; value_str[0] != '\0'; value_str += 2, value++) {
        if(!hex_char_to_uint8(value_str[0], value_str[1], value)) return false;
    }
    return true;
}

bool hex_chars_to_uint64(const char* value_str, uint64_t* value) {
    uint64_t result = 0;
    // Characters after the sixteenth are not looked at.
    for(int i = 0; i < 16; i++) {
        // One digit at a time, so a short text is never read past its end.
        uint8_t nibble;
        if(!hex_char_to_hex_nibble(value_str[i], &nibble)) return false;
        result = result << 4 | nibble;
    }
    *value = result;
    return true;
}

void uint8_to_hex_chars(const uint8_t* src, uint8_t* target, int length) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for(int i = 0; i < length; i++) {
        const uint8_t byte = src[i / 2];
        // Even positions take the high nibble: 0x3A gives '3', then 'A'.
        target[i] = uint8_t(kDigits[(i % 2 == 0) ? byte >> 4 : byte & 0x0F]);
    }
    // The target therefore needs length + 1 bytes.
    target[length] = '\0';
}
