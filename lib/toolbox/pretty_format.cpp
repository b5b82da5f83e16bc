// Hex dump lines: "PP 01 02 |a b\n", padded on the last line so the character columns line up.
#include "pretty_format.h"

#include <algorithm>

#include "zarn/core/check.h"

void pretty_format_bytes_hex_canonical(
    ZarnString* result,
    size_t num_places,
    const char* line_prefix,
    const uint8_t* data,
    size_t data_size) {
    // With zero places the line loop would not advance and would run forever.
    zarn_check(num_places > 0);
    zarn_string_reset(result);
    const size_t shown = std::min<size_t>(data_size, PRETTY_FORMAT_MAX_CANONICAL_DATA_SIZE);
    for(size_t line = 0; line < shown; line += num_places) {
        // The last line may be short: 20 bytes at 16 places give lines of 16 and 4 bytes.
        const size_t count = std::min(num_places, shown - line);
        if(line_prefix) zarn_string_cat_str(result, line_prefix);
        for(size_t i = 0; i < num_places; i++) {
            if(i < count) {
                zarn_string_cat_printf(result, "%02X ", data[line + i]);
            } else {
                // Three spaces are as wide as one "%02X " field, so the '|' stays in its column.
                zarn_string_cat_str(result, "   ");
            }
        }
        zarn_string_push_back(result, '|');
        for(size_t i = 0; i < count; i++) {
            const uint8_t byte = data[line + i];
            if(i > 0) zarn_string_push_back(result, ' ');
            // Bytes outside printable ASCII become '.', so a line feed in the data cannot break
            // the line.
            zarn_string_push_back(result, (byte >= 0x20 && byte <= 0x7E) ? char(byte) : '.');
        }
        zarn_string_push_back(result, '\n');
    }
    if(data_size > shown) {
        // The note depends on the full size: 300 bytes show 256 and the note, exactly 256 show no
        // note.
        zarn_string_cat_printf(result, "\n(Data is too big. Showing only the first %zu bytes.)", shown);
    }
}
