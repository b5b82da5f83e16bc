// Text and coding helpers: paths, hex, varints, CRC-32, hex dumps, value lookups and file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/hex.h"
#include "lib/toolbox/name_generator.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/pretty_format.h"
#include "lib/toolbox/value_index.h"
#include "lib/toolbox/varint.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"

namespace {

// Copies the text, so later changes to the string don't affect a value already taken.
std::string text_of(ZarnString* string) {
    return zarn_string_get_cstr(string);
}

TEST(Path, Components) {
    struct PathCase {
        const char* path;
        const char* basename;
        const char* dirname;
        const char* filename_no_ext;
        const char* extension;
    };
    // Only the last dot starts an extension, a dot in a directory name doesn't count, and a
    // leading dot does, which leaves .hidden with an empty name. In the second row basename and
    // dirname trim blanks and the final slash, but filename_no_ext takes what follows the last
    // slash as it is. Without any slash, dirname gives back the whole text.
    const PathCase cases[] = {
        {"/ext/dir/file.tar.gz", "file.tar.gz", "/ext/dir", "file.tar", ".gz"},
        {" /ext/dir/ \n", "dir", "/ext", " \n", "(none)"},
        {"/ext/dot.dir/plain", "plain", "/ext/dot.dir", "plain", "(none)"},
        {"name", "name", "name", "name", "(none)"},
        {"/ext/.hidden", ".hidden", "/ext", "", ".hidden"},
    };
    fw_test_run([&] {
        ZarnString* out = zarn_string_alloc();
        ZarnString* path = zarn_string_alloc();
        for(const PathCase& c : cases) {
            path_extract_basename(c.path, out);
            EXPECT_EQ(text_of(out), c.basename) << c.path;
            path_extract_dirname(c.path, out);
            EXPECT_EQ(text_of(out), c.dirname) << c.path;
            path_extract_filename_no_ext(c.path, out);
            EXPECT_EQ(text_of(out), c.filename_no_ext) << c.path;
            zarn_string_set_str(path, c.path);
            // Filled beforehand because a path without an extension leaves the buffer untouched;
            // callers have to set it themselves to recognise that case.
            char extension[8] = "(none)";
            path_extract_extension(path, extension, sizeof(extension));
            EXPECT_STREQ(extension, c.extension) << c.path;
        }
        zarn_string_set_str(path, "/a/b.longextension");
        // Five bytes hold four characters and the terminator, so the extension is cut to .lon.
        char extension[5] = "";
        path_extract_extension(path, extension, sizeof(extension));
        EXPECT_STREQ(extension, ".lon");
        path_extract_filename(path, out, false);
        EXPECT_EQ(text_of(out), "b.longextension");
        path_extract_filename(path, out, true);
        EXPECT_EQ(text_of(out), "b");

        // Cleanup removes blanks and line ends on both sides and then every trailing slash.
        zarn_string_set_str(path, "\t/ext/a//\r\n");
        path_cleanup(path);
        EXPECT_EQ(text_of(path), "/ext/a");
        // The appended part is trimmed as well, and exactly one slash joins the two.
        path_append(path, " /b/ ");
        EXPECT_EQ(text_of(path), "/ext/a/b");
        path_concat("/ext/", "c", out);
        EXPECT_EQ(text_of(out), "/ext/c");
        zarn_string_free(path);
        zarn_string_free(out);
    });
}

// Only the text after the last slash is examined, so the accented directory passes and a path
// ending in a slash has nothing to object to. The check is stricter than its name: ASCII
// characters that FAT bars from file names, and the tab, are refused too.
TEST(Path, AsciiCheckLooksAtTheLastComponent) {
    EXPECT_TRUE(path_contains_only_ascii("/ext/Normal name-1.txt"));
    EXPECT_TRUE(path_contains_only_ascii("/ext/dir/"));
    EXPECT_TRUE(path_contains_only_ascii("/ext/caf\xc3\xa9/ok"));
    EXPECT_FALSE(path_contains_only_ascii(nullptr));
    for(const char* bad : {"/ext/caf\xc3\xa9", "/ext/a:b", "/ext/a?", "/ext/a*", "/ext/a|b", "/ext/\"q\"", "/ext/a<b", "/ext/a>b",
            "/ext/back\\slash", "/ext/tab\t"}) {
        EXPECT_FALSE(path_contains_only_ascii(bad)) << bad;
    }
}

TEST(Hex, Conversions) {
    uint8_t byte = 0;
    // The first character gives the high four bits and the second the low four; case doesn't
    // matter.
    EXPECT_TRUE(hex_char_to_uint8('a', 'F', &byte));
    EXPECT_EQ(byte, 0xAF);
    EXPECT_FALSE(hex_char_to_uint8('g', '0', &byte));
    uint8_t bytes[3] = {};
    // The length comes from the terminator, so the buffer must hold half as many bytes as there
    // are digits: three for these six.
    EXPECT_TRUE(hex_chars_to_uint8("00ff7E", bytes));
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x7E);
    EXPECT_FALSE(hex_chars_to_uint8("0x", bytes));
    uint64_t wide = 0;
    EXPECT_TRUE(hex_chars_to_uint64("0102030405060708", &wide));
    EXPECT_EQ(wide, 0x0102030405060708ULL);
    // Exactly sixteen digits are needed; a shorter number isn't padded with zeros.
    EXPECT_FALSE(hex_chars_to_uint64("01020304", &wide));
    const uint8_t source[] = {0x0A, 0xBC};
    uint8_t digits[5];
    // The last argument counts digits, not source bytes, and the terminator comes on top: four
    // digits need five bytes.
    uint8_to_hex_chars(source, digits, 4);
    EXPECT_STREQ(reinterpret_cast<char*>(digits), "0ABC");
}

TEST(Varint, KnownEncodingsAndRoundTrips) {
    struct VarintCase {
        uint32_t value;
        std::vector<uint8_t> bytes;
    };
    // Seven bits per byte, lowest group first, with the top bit set while more follow. 300 is 2 *
    // 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02. Thirty-two bits need four full
    // groups and four more bits, hence 0x0F at the end and five bytes at most.
    const VarintCase cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for(const VarintCase& c : cases) {
        uint8_t out[5];
        const size_t size = varint_uint32_pack(c.value, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.bytes) << c.value;
        EXPECT_EQ(varint_uint32_length(c.value), c.bytes.size());
        // Starts at 1 so that the row for 0 fails if nothing is written.
        uint32_t back = 1;
        EXPECT_EQ(varint_uint32_unpack(&back, c.bytes.data(), c.bytes.size()), c.bytes.size());
        EXPECT_EQ(back, c.value);
    }
    for(const int32_t value : {0, -1, 1, -64, 64, INT32_MIN, INT32_MAX}) {
        uint8_t out[5];
        const size_t size = varint_int32_pack(value, out);
        int32_t back = 0;
        EXPECT_EQ(varint_int32_unpack(&back, out, size), size);
        EXPECT_EQ(back, value);
        EXPECT_EQ(varint_int32_length(value), size);
    }
    uint8_t minus_one[5];
    EXPECT_EQ(varint_int32_pack(-1, minus_one), 1u);
    // Signed values are mapped to unsigned ones first, with small negatives becoming small
    // numbers: -1 becomes 1 and takes one byte, not the five its bit pattern would need.
    EXPECT_EQ(minus_one[0], 1);

    const uint8_t unfinished[] = {0x80, 0x80};
    uint32_t value = 5;
    // Input that ends while the continuation bit is still set isn't reported as an error: the
    // result is the number of bytes taken, here both.
    EXPECT_EQ(varint_uint32_unpack(&value, unfinished, sizeof(unfinished)), 2u);
    const uint8_t too_long[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    // All six bytes are consumed, but bits beyond the 32nd are dropped: four groups give 28 bits,
    // the fifth adds its low four and the sixth adds nothing.
    EXPECT_EQ(varint_uint32_unpack(&value, too_long, sizeof(too_long)), 6u);
    EXPECT_EQ(value, UINT32_MAX);
}

TEST(Crc32, KnownValuesAndChaining) {
    EXPECT_EQ(crc32_calc_buffer(0, "abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    // The first argument is the CRC so far, so a buffer can be handled in parts with the same
    // result as in one go. An empty buffer returns that argument unchanged.
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(PrettyFormat, CanonicalLines) {
    fw_test_run([] {
        ZarnString* out = zarn_string_alloc();
        const uint8_t data[] = {'A', 'B', 0x00, 'c', 0x7F};
        pretty_format_bytes_hex_canonical(out, 4, "> ", data, sizeof(data));
        // The short last line is padded to the width of a full one so the bars line up. Bytes that
        // can't be printed, here 0x00 and 0x7F, appear as dots.
        EXPECT_EQ(text_of(out), "> 41 42 00 63 |A B . c\n> 7F          |.\n");
        const std::vector<uint8_t> big(300, 'z');
        pretty_format_bytes_hex_canonical(out, 16, nullptr, big.data(), big.size());
        const std::string text = text_of(out);
        EXPECT_TRUE(text.ends_with("|z z z z z z z z z z z z z z z z\n\n(Data is too big. Showing only the first 256 bytes.)"));
        // Each line has one bar and the data contains none, so 16 bars mean 16 lines of 16 bytes:
        // the 256 bytes shown out of 300.
        EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 16);
        zarn_string_free(out);
    });
}

TEST(ValueIndex, FirstMatchOrZero) {
    const int32_t ints[] = {-1, 5, 5, 9};
    EXPECT_EQ(value_index_int32(5, ints, 4), 1u);
    // A missing value gives 0, the same as a match at the first position, so callers can't tell
    // the two apart.
    EXPECT_EQ(value_index_int32(7, ints, 4), 0u);
    const uint32_t uints[] = {10, 20};
    EXPECT_EQ(value_index_uint32(20, uints, 2), 1u);
    const bool bools[] = {false, true};
    EXPECT_EQ(value_index_bool(true, bools, 2), 1u);
    const float floats[] = {0.5f, 100.0f, 200.0f};
    // Floats match within a tolerance: 100.9 finds 100 and 198.5, which is 1.5 away, finds 200,
    // but 102, exactly 2 away from 100, finds nothing.
    EXPECT_EQ(value_index_float(100.9f, floats, 3), 1u);
    EXPECT_EQ(value_index_float(198.5f, floats, 3), 2u);
    EXPECT_EQ(value_index_float(102.0f, floats, 3), 0u);
}

TEST(NameGenerator, RandomAndDetailedNames) {
    fw_test_run([] {
        char name[64];
        const std::regex random_form("(Ancient|Hollow|Strange|Disappeared|Unknown|Unthinkable|Unnameable|Nameless|My|"
                                     "Concealed|Forgotten|Hidden|Mysterious|Obscure|Random|Remote|Uncharted|Undefined|"
                                     "Untraveled|Untold)_(door|entrance|doorway|entry|portal|entree|opening|crack|access|"
                                     "corridor|passage|port)");
        // The flag chooses the form of the automatic name. It is cleared first so that the test
        // doesn't depend on its earlier state; without it the prefix is ignored.
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagDetailedFilename);
        for(int i = 0; i < 20; i++) {
            name_generator_make_auto(name, sizeof(name), "ignored");
            EXPECT_TRUE(std::regex_match(name, random_form)) << name;
        }
        // Hour, minute, second, day, month, year and weekday. The name puts the date first, from
        // year to day, and leaves out the seconds.
        const DateTime now = {9, 5, 59, 1, 6, 2030, 6};
        zarn_hal_rtc_set_datetime(&now);
        zarn_hal_rtc_set_flag(ZarnHalRtcFlagDetailedFilename);
        name_generator_make_auto(name, sizeof(name), "shot");
        EXPECT_STREQ(name, "shot-2030_06_01-09_05");
        // The size includes the terminator, so seven characters remain and the name is cut in the
        // middle of the year.
        name_generator_make_detailed(name, 8, "shot");
        EXPECT_STREQ(name, "shot-20");
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagDetailedFilename);
    });
}

} // namespace
