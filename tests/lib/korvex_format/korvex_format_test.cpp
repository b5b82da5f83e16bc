// Key-value data files: the bytes the writer produces, what the reader accepts and refuses, and
// line edits in place on string and file streams.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "lib/korvex_format/korvex_format.h"
#include "lib/toolbox/stream/string_stream.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

std::string content(KorvexFormat* format) {
    Stream* stream = korvex_format_get_raw_stream(format);
    const size_t position = stream_tell(stream);
    std::string text(stream_size(stream), '\0');
    EXPECT_TRUE(stream_rewind(stream));
    text.resize(stream_read(stream, reinterpret_cast<uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(stream_seek(stream, int32_t(position), StreamOffsetFromStart));
    return text;
}

// A string-backed format holding `text`, rewound.
KorvexFormat* format_with(const std::string& text) {
    KorvexFormat* format = korvex_format_string_alloc();
    EXPECT_EQ(stream_write_cstring(korvex_format_get_raw_stream(format), text.c_str()), text.size());
    EXPECT_TRUE(korvex_format_rewind(format));
    return format;
}

// One text serves both the writer and the reader test, so the two sides are held to the same
// bytes. It covers the edges of the types: both ends of int32, the largest uint32, a double space
// inside a string, and floats with six decimals.
const char kAllTypes[] = "Filetype: Test file\n"
                         "Version: 1\n"
                         "# every type\n"
                         "Name: hello  world\n"
                         "Key: 01 AB 7F\n"
                         "F: 1.500000 -0.250000\n"
                         "I: -5 2147483647 -2147483648\n"
                         "U: 0 4294967295\n"
                         "W: 0102030405060708\n"
                         "B: true false\n"
                         "\n";

TEST(KorvexFormat, WritesEveryTypeExactly) {
    fw_test_run([] {
        KorvexFormat* format = korvex_format_string_alloc();
        const uint8_t hex[] = {0x01, 0xAB, 0x7F};
        const float floats[] = {1.5f, -0.25f};
        const int32_t ints[] = {-5, 2147483647, INT32_MIN};
        const uint32_t uints[] = {0, 4294967295u};
        const uint64_t wide[] = {0x0102030405060708ULL};
        const bool bools[] = {true, false};
        ASSERT_TRUE(korvex_format_write_header_cstr(format, "Test file", 1));
        ASSERT_TRUE(korvex_format_write_comment_cstr(format, "every type"));
        ASSERT_TRUE(korvex_format_write_string_cstr(format, "Name", "hello  world"));
        ASSERT_TRUE(korvex_format_write_hex(format, "Key", hex, 3));
        ASSERT_TRUE(korvex_format_write_float(format, "F", floats, 2));
        ASSERT_TRUE(korvex_format_write_int32(format, "I", ints, 3));
        ASSERT_TRUE(korvex_format_write_uint32(format, "U", uints, 2));
        ASSERT_TRUE(korvex_format_write_hex_uint64(format, "W", wide, 1));
        ASSERT_TRUE(korvex_format_write_bool(format, "B", bools, 2));
        ASSERT_TRUE(korvex_format_write_empty_line(format));
        // The comparison is exact, including single spaces between values, upper-case hex digits
        // and the empty line at the end.
        EXPECT_EQ(content(format), kAllTypes);
        korvex_format_free(format);
    });
}

TEST(KorvexFormat, ReadsEveryTypeInStrictOrder) {
    fw_test_run([] {
        KorvexFormat* format = format_with(kAllTypes);
        // In strict mode each read must find its key in the next entry, so the reads below follow
        // the order of the text. The comment line between Version and Name is passed over and does
        // not count as an entry.
        korvex_format_set_strict_mode(format, true);
        ZarnString* text = zarn_string_alloc();
        uint32_t version = 0;
        ASSERT_TRUE(korvex_format_read_header(format, text, &version));
        EXPECT_STREQ(zarn_string_get_cstr(text), "Test file");
        EXPECT_EQ(version, 1u);
        ASSERT_TRUE(korvex_format_read_string(format, "Name", text));
        EXPECT_STREQ(zarn_string_get_cstr(text), "hello  world");
        uint8_t hex[3] = {};
        ASSERT_TRUE(korvex_format_read_hex(format, "Key", hex, 3));
        EXPECT_EQ(hex[0], 0x01);
        EXPECT_EQ(hex[1], 0xAB);
        EXPECT_EQ(hex[2], 0x7F);
        float floats[2] = {};
        ASSERT_TRUE(korvex_format_read_float(format, "F", floats, 2));
        EXPECT_FLOAT_EQ(floats[0], 1.5f);
        EXPECT_FLOAT_EQ(floats[1], -0.25f);
        int32_t ints[3] = {};
        ASSERT_TRUE(korvex_format_read_int32(format, "I", ints, 3));
        EXPECT_EQ(ints[0], -5);
        EXPECT_EQ(ints[2], INT32_MIN);
        uint32_t uints[2] = {};
        ASSERT_TRUE(korvex_format_read_uint32(format, "U", uints, 2));
        EXPECT_EQ(uints[1], 4294967295u);
        uint64_t wide = 0;
        ASSERT_TRUE(korvex_format_read_hex_uint64(format, "W", &wide, 1));
        EXPECT_EQ(wide, 0x0102030405060708ULL);
        // Starts as the reverse of the expected values, so an element that was not written fails
        // the check.
        bool bools[2] = {false, true};
        ASSERT_TRUE(korvex_format_read_bool(format, "B", bools, 2));
        EXPECT_TRUE(bools[0]);
        EXPECT_FALSE(bools[1]);
        zarn_string_free(text);
        korvex_format_free(format);
    });
}

TEST(KorvexFormat, ArraysReadAsManyValuesAsAsked) {
    fw_test_run([] {
        KorvexFormat* format = format_with("Key: 01 ab 7F\nFlags: TRUE yes 1\n");
        uint8_t hex[4] = {};
        uint32_t count = 0;
        ASSERT_TRUE(korvex_format_get_value_count(format, "Key", &count));
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(korvex_format_tell(format), 0u);
        for(const uint16_t asked : {uint16_t(3), uint16_t(2), uint16_t(1)}) {
            ASSERT_TRUE(korvex_format_rewind(format));
            EXPECT_TRUE(korvex_format_read_hex(format, "Key", hex, asked)) << asked;
        }
        EXPECT_EQ(hex[1], 0xAB);
        ASSERT_TRUE(korvex_format_rewind(format));
        EXPECT_FALSE(korvex_format_read_hex(format, "Key", hex, 4));

        bool flags[3] = {false, true, true};
        ASSERT_TRUE(korvex_format_rewind(format));
        ASSERT_TRUE(korvex_format_read_bool(format, "Flags", flags, 3));
        EXPECT_TRUE(flags[0]);
        EXPECT_FALSE(flags[1]);
        EXPECT_FALSE(flags[2]);
        korvex_format_free(format);
    });
}

TEST(KorvexFormat, KeysAreFoundForwardOnly) {
    fw_test_run([] {
        KorvexFormat* format = format_with("# A: 9\nA: 1\n: stray\nB: 2\nC: 3\n");
        uint32_t value = 0;
        korvex_format_set_strict_mode(format, true);
        EXPECT_FALSE(korvex_format_read_uint32(format, "B", &value, 1)) << "A comes first";

        ASSERT_TRUE(korvex_format_rewind(format));
        korvex_format_set_strict_mode(format, false);
        ASSERT_TRUE(korvex_format_read_uint32(format, "C", &value, 1));
        EXPECT_EQ(value, 3u);
        EXPECT_FALSE(korvex_format_read_uint32(format, "A", &value, 1)) << "behind the position";
        EXPECT_TRUE(korvex_format_key_exist(format, "A"));
        EXPECT_FALSE(korvex_format_key_exist(format, "# A"));
        EXPECT_FALSE(korvex_format_key_exist(format, "stray"));

        ASSERT_TRUE(korvex_format_rewind(format));
        ASSERT_TRUE(korvex_format_read_uint32(format, "A", &value, 1));
        EXPECT_EQ(value, 1u) << "the commented line never matches";
        korvex_format_free(format);
    });
}

// One line of input with the type and number of values asked for. The expected text is null where
// the read must fail.
struct ReadCase {
    const char* text;
    KorvexStreamValue type;
    size_t count;
    bool result;
    const char* expected; // the values as written back, for successful reads
};

// Writes what was read, so any type can be compared as text.
std::string written(KorvexStreamValue type, const void* data, size_t count) {
    Stream* stream = string_stream_alloc();
    const KorvexStreamWriteData write_data = {"K", type, data, count};
    korvex_format_stream_write_value_line(stream, &write_data);
    std::string text(stream_size(stream), '\0');
    EXPECT_TRUE(stream_rewind(stream));
    EXPECT_EQ(stream_read(stream, reinterpret_cast<uint8_t*>(text.data()), text.size()), text.size());
    stream_free(stream);
    return text.substr(3, text.size() - 4);
}

// Calls the line reader directly, one fresh format for each row, so that no row depends on the
// position or the result of another.
TEST(KorvexFormat, HandWrittenAndMalformedLines) {
    // Both line endings and a missing one are accepted, and tabs separate values like spaces. An
    // empty value fails and never runs on into the next line. 4294967296 and -2147483649 lie one
    // outside their types and are refused, not wrapped. A hex byte needs two digits, so "A" fails
    // while "abc" gives AB. A 64-bit value needs 16 digits: 15 fail, and of 18 the first 16 are
    // used. Keys match whole and with their case, so a longer key, a lower-case one or one with
    // leading spaces is skipped.
    const ReadCase cases[] = {
        {"Key: value\r\nNext: 1\r\n", KorvexStreamValueStr, 1, true, "value"},
        {"Key:\nNext: stolen\n", KorvexStreamValueStr, 1, false, nullptr},
        {"Key:x\n", KorvexStreamValueStr, 1, true, "x"},
        {"Key: \n", KorvexStreamValueStr, 1, false, nullptr},
        {"Key: tail without end", KorvexStreamValueStr, 1, true, "tail without end"},
        {"Key: 12\t34\r\n", KorvexStreamValueUint32, 2, true, "12 34"},
        {"Key: 7", KorvexStreamValueUint32, 1, true, "7"},
        {"Key: 7   ", KorvexStreamValueUint32, 2, false, nullptr},
        {"Key: 1 2\n", KorvexStreamValueUint32, 3, false, nullptr},
        {"Key: -1\n", KorvexStreamValueUint32, 1, false, nullptr},
        {"Key: 4294967296\n", KorvexStreamValueUint32, 1, false, nullptr},
        {"Key: -2147483649\n", KorvexStreamValueInt32, 1, false, nullptr},
        {"Key: x5\n", KorvexStreamValueInt32, 1, false, nullptr},
        {"Key: 1.5x\n", KorvexStreamValueFloat, 1, false, nullptr},
        {"Key: -2.5e1\n", KorvexStreamValueFloat, 1, true, "-25.000000"},
        {"Key: A\n", KorvexStreamValueHex, 1, false, nullptr},
        {"Key: zz\n", KorvexStreamValueHex, 1, false, nullptr},
        {"Key: abc\n", KorvexStreamValueHex, 1, true, "AB"},
        {"Key: 0123456789ABCDE\n", KorvexStreamValueHexUint64, 1, false, nullptr},
        {"Key: 0123456789abcdefFF\n", KorvexStreamValueHexUint64, 1, true, "0123456789ABCDEF"},
        {"Key: yes\n", KorvexStreamValueBool, 1, true, "false"},
        {"Key:\n", KorvexStreamValueUint32, 1, false, nullptr},
        {"Key 1\n", KorvexStreamValueUint32, 1, false, nullptr},
        {"", KorvexStreamValueUint32, 1, false, nullptr},
        {": Key: 1\nKey: 2\n", KorvexStreamValueUint32, 1, true, "2"},
        {"#Key: 1\nKey: 2\n", KorvexStreamValueUint32, 1, true, "2"},
        {"KeyLonger: 1\nkey: 3\nKey: 2\n", KorvexStreamValueUint32, 1, true, "2"},
        {"  Key: 1\nKey: 2\n", KorvexStreamValueUint32, 1, true, "2"},
    };
    fw_test_run([&] {
        for(const ReadCase& c : cases) {
            KorvexFormat* format = format_with(c.text);
            Stream* stream = korvex_format_get_raw_stream(format);
            uint8_t data[64] = {};
            ZarnString* text = zarn_string_alloc();
            // Strings are read into a string object, every other type into the raw buffer, so the
            // target has to be chosen by type.
            void* out = c.type == KorvexStreamValueStr ? static_cast<void*>(text) : data;
            const bool result = korvex_format_stream_read_value_line(stream, "Key", c.type, out, c.count, false);
            EXPECT_EQ(result, c.result) << c.text;
            // After a refused read the target is not looked at, since nothing is promised about
            // its content.
            if(result && c.expected) {
                const std::string got = c.type == KorvexStreamValueStr ? zarn_string_get_cstr(text) : written(c.type, data, c.count);
                EXPECT_EQ(got, c.expected) << c.text;
            }
            zarn_string_free(text);
            korvex_format_free(format);
        }
    });
}

// Each of these would change the structure of the file if it were written. A line break in a value
// or key would begin another line, a colon in a key would end the key early, and a leading '#'
// would turn the entry into a comment.
TEST(KorvexFormat, LinesThatCannotBeWrittenAreRefused) {
    fw_test_run([] {
        KorvexFormat* format = korvex_format_string_alloc();
        const uint32_t one = 1;
        EXPECT_FALSE(korvex_format_write_string_cstr(format, "Key", "two\nLines: injected"));
        EXPECT_FALSE(korvex_format_write_string_cstr(format, "Key", "carriage\rreturn"));
        EXPECT_FALSE(korvex_format_write_uint32(format, "a:b", &one, 1));
        EXPECT_FALSE(korvex_format_write_uint32(format, "new\nline", &one, 1));
        EXPECT_FALSE(korvex_format_write_uint32(format, "#hidden", &one, 1));
        EXPECT_FALSE(korvex_format_write_uint32(format, "", &one, 1));
        // The refusal must come before any output, so not even the key of a refused line may
        // remain in the stream.
        EXPECT_EQ(content(format), "");
        korvex_format_free(format);
    });
}

// Selects what holds the text during the edit tests: memory, a plain file or a buffered file.
enum class Backing { String, File, Buffered };

class KorvexFormatEdits : public testing::TestWithParam<Backing> {
protected:
    // A format over `text` on the parameter's backing, opened for editing.
    void with_format(const std::string& text, const std::function<void(KorvexFormat*, Storage*)>& body) {
        fw_test_run([&] {
            Storage* storage = storage_test_open();
            KorvexFormat* format = nullptr;
            switch(GetParam()) {
            case Backing::String:
                format = format_with(text);
                break;
            case Backing::File:
                ASSERT_TRUE(storage_test_write_file(storage, "/ext/edit.txt", text));
                format = korvex_format_file_alloc(storage);
                ASSERT_TRUE(korvex_format_file_open_existing(format, "/ext/edit.txt"));
                break;
            case Backing::Buffered:
                ASSERT_TRUE(storage_test_write_file(storage, "/ext/edit.txt", text));
                format = korvex_format_buffered_file_alloc(storage);
                ASSERT_TRUE(korvex_format_buffered_file_open_existing(format, "/ext/edit.txt"));
                break;
            }
            body(format, storage);
            korvex_format_free(format);
            if(GetParam() != Backing::String) { EXPECT_FALSE(storage_common_exists(storage, "/ext/.scratch.pad")); }
            storage_test_close();
        });
    }
};

// Edits must replace a line where it stands and leave the others as they are. The test never
// rewinds between them, so it also shows that an edit finds keys before the place of the previous
// one.
TEST_P(KorvexFormatEdits, LinesKeepTheirPlace) {
    with_format("Filetype: T\nVersion: 1\nA: 1\nB: 2\nC: 3", [](KorvexFormat* format, Storage*) {
        const uint32_t twenty = 20;
        const uint32_t thirty = 30;
        ASSERT_TRUE(korvex_format_update_uint32(format, "B", &twenty, 1));
        // The last line had no line end and still has none, because only B was rewritten.
        EXPECT_EQ(content(format), "Filetype: T\nVersion: 1\nA: 1\nB: 20\nC: 3");
        ASSERT_TRUE(korvex_format_update_uint32(format, "C", &thirty, 1));
        // Now the last line itself is rewritten, and a written line always gets its line end.
        EXPECT_EQ(content(format), "Filetype: T\nVersion: 1\nA: 1\nB: 20\nC: 30\n");
        // The new value is longer than the old one, so everything after the line has to move back
        // without being overwritten.
        ASSERT_TRUE(korvex_format_update_string_cstr(format, "Filetype", "Longer type"));
        ASSERT_TRUE(korvex_format_delete_key(format, "A"));
        EXPECT_EQ(content(format), "Filetype: Longer type\nVersion: 1\nB: 20\nC: 30\n");
        // A plain update does not create a missing key. The exact comparison further down also
        // shows that the failed call added nothing.
        EXPECT_FALSE(korvex_format_update_uint32(format, "Missing", &twenty, 1));

        const bool on = true;
        // D does not exist yet and goes to the end, while B in the next call is found and changed
        // in its place.
        ASSERT_TRUE(korvex_format_insert_or_update_bool(format, "D", &on, 1));
        ASSERT_TRUE(korvex_format_insert_or_update_uint32(format, "B", &thirty, 1));
        EXPECT_EQ(content(format), "Filetype: Longer type\nVersion: 1\nB: 30\nC: 30\nD: true\n");
    });
}

INSTANTIATE_TEST_SUITE_P(KorvexFormat, KorvexFormatEdits, testing::Values(Backing::String, Backing::File, Backing::Buffered));

TEST(KorvexFormatFiles, AppendStartsOnAFreshLine) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        // The file ends without a line end, so an append that only added its text would give "A:
        // 1B: 2". The append has to close the old line first.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/log.txt", "A: 1"));
        KorvexFormat* format = korvex_format_file_alloc(storage);
        ASSERT_TRUE(korvex_format_file_open_append(format, "/ext/log.txt"));
        const uint32_t two = 2;
        ASSERT_TRUE(korvex_format_write_uint32(format, "B", &two, 1));
        // The file is closed before its bytes are compared, so everything written has reached it.
        ASSERT_TRUE(korvex_format_file_close(format));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/log.txt"), "A: 1\nB: 2\n");

        ASSERT_TRUE(korvex_format_file_open_append(format, "/ext/log.txt"));
        ASSERT_TRUE(korvex_format_write_comment_cstr(format, "end"));
        ASSERT_TRUE(korvex_format_file_close(format));
        // This time the file already ended with a line end, so no empty line may appear before the
        // comment.
        EXPECT_EQ(storage_test_read_file(storage, "/ext/log.txt"), "A: 1\nB: 2\n# end\n");
        // Opening as new refuses a path that already exists, which protects the lines written
        // above.
        EXPECT_FALSE(korvex_format_file_open_new(format, "/ext/log.txt"));
        korvex_format_free(format);
        storage_test_close();
    });
}

// Writes and then reads through the same open file, so the reader must see data that was written
// just before without a close in between.
TEST(KorvexFormatFiles, BufferedFileRoundTrip) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        KorvexFormat* format = korvex_format_buffered_file_alloc(storage);
        ASSERT_TRUE(korvex_format_buffered_file_open_always(format, "/ext/buffered.txt"));
        ASSERT_TRUE(korvex_format_write_header_cstr(format, "Buffered", 3));
        uint32_t values[300];
        // The values make one long line: 1 + 9 × 4 + 90 × 5 + 200 × 6 = 1687 digits and 299
        // spaces, 1986 characters in all. Reading it back tests a single entry of that length.
        for(uint32_t i = 0; i < 300; i++) values[i] = i * 1000;
        ASSERT_TRUE(korvex_format_write_uint32(format, "Values", values, 300));
        ASSERT_TRUE(korvex_format_rewind(format));
        ZarnString* filetype = zarn_string_alloc();
        uint32_t version = 0;
        uint32_t back[300] = {};
        ASSERT_TRUE(korvex_format_read_header(format, filetype, &version));
        ASSERT_TRUE(korvex_format_read_uint32(format, "Values", back, 300));
        // The array starts as zeros, so the right last value shows that the read reached the end
        // of the line.
        EXPECT_EQ(back[299], 299000u);
        ASSERT_TRUE(korvex_format_buffered_file_close(format));
        korvex_format_free(format);
        zarn_string_free(filetype);
        // Reads the file again after the close, which checks what was stored and not only what the
        // buffer returned.
        EXPECT_TRUE(storage_test_read_file(storage, "/ext/buffered.txt").starts_with("Filetype: Buffered\nVersion: 3\nValues: 0 1000 "));
        storage_test_close();
    });
}

} // namespace
