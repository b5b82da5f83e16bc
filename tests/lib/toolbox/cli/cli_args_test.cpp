// Argument parsing and strict integer conversion: tables of texts and their results.
#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/strint.h"

namespace {

// Owns a ZarnString for one test.
class Text {
public:
    explicit Text(const char* text)
        : string_(zarn_string_alloc_set_str(text)) {
    }
    ~Text() {
        zarn_string_free(string_);
    }
    // A copy would hold the same pointer, and the second destructor would free the string again.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ZarnString* get() {
        return string_;
    }
    // Returns a copy, so a result stays valid when a later call changes the ZarnString.
    std::string str() const {
        return zarn_string_get_cstr(string_);
    }

private:
    ZarnString* string_;
};

// `end` is the offset of the first character not read, and it is compared, like `value`, only when
// no error is expected. For "12abc" the value is 12 and `end` is 2.
struct StrintCase {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value;
    size_t end;
};

TEST(CliStrint, Int32Cases) {
    // Base 0 takes the base from the prefix: 0x1F is 31, 017 is 1 * 8 + 7 = 15 and 0b101 is 5.
    // Leading blanks and the sign count towards `end`, so "  -42" ends at 5.
    const StrintCase cases[] = {
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"017", 0, StrintParseNoError, 15, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"  -42", 0, StrintParseNoError, -42, 5},
        {"12abc", 0, StrintParseNoError, 12, 2},
        {"-2147483648", 10, StrintParseNoError, INT32_MIN, 11},
        {"2147483648", 10, StrintParseOverflowError, 0, 0},
        {"+-1", 10, StrintParseSignError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"ff", 16, StrintParseNoError, 255, 2},
    };
    for(const StrintCase& c : cases) {
        int32_t value = 0;
        char* end = nullptr;
        EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error) << c.text;
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
        }
    }
}

// Limits are tried together with the first value past them, such as 4294967295 and 4294967296 for
// 32 bits. Passing nullptr for the end pointer is allowed when the caller does not need it.
TEST(CliStrint, UnsignedAndNarrowLimits) {
    uint32_t u32 = 0;
    EXPECT_EQ(strint_to_uint32("-5", nullptr, &u32, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &u32, 10), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &u32, 10), StrintParseNoError);
    EXPECT_EQ(u32, 4294967295u);

    int16_t i16 = 0;
    EXPECT_EQ(strint_to_int16("-32768", nullptr, &i16, 10), StrintParseNoError);
    EXPECT_EQ(i16, INT16_MIN);
    EXPECT_EQ(strint_to_int16("32768", nullptr, &i16, 10), StrintParseOverflowError);

    uint64_t u64 = 0;
    EXPECT_EQ(strint_to_uint64("18446744073709551615", nullptr, &u64, 10), StrintParseNoError);
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_EQ(strint_to_uint64("18446744073709551616", nullptr, &u64, 10), StrintParseOverflowError);
}

// `default_unit` applies to a text without a unit of its own; with nullptr such a number is taken
// as milliseconds.
struct DurationCase {
    const char* text;
    const char* default_unit;
    bool ok;
    uint32_t ms;
};

TEST(CliArgs, Durations) {
    // Units match in either case and win over the default, so "250MS" with "s" stays 250.
    // Fractions of a millisecond are dropped: 0.0004 s is 0.4 ms and gives 0. The result must fit
    // 32 bits: 4294968 s would be 4294968000 ms, just above 4294967295, and is refused.
    const DurationCase cases[] = {
        {"1.5", "s", true, 1500},
        {"2h", nullptr, true, 7200000},
        {"5", nullptr, true, 5},
        {"250MS", "s", true, 250},
        {"3m", "s", true, 180000},
        {"0", "s", true, 0},
        {"0.0004s", nullptr, true, 0},
        {"4294967295", nullptr, true, 4294967295u},
        {"4294968s", nullptr, false, 0},
        {"-1", "s", false, 0},
        {"5d", "s", false, 0},
        {"s", "s", false, 0},
        {"", "s", false, 0},
        {"1.2.3", "s", false, 0},
    };
    for(const DurationCase& c : cases) {
        Text args(c.text);
        // No case expects 12345, so a call that reports success without writing a result is
        // caught.
        uint32_t ms = 12345;
        EXPECT_EQ(args_read_duration(args.get(), &ms, c.default_unit), c.ok) << c.text;
        if(c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

// Taking a word also removes the blanks behind it, and the CR LF at the end of the line goes too,
// which leaves "PA7 1" after the first read.
TEST(CliArgs, WordsAreConsumedFromTheFront) {
    Text args("mode  PA7 1 \r\n");
    Text word("");
    ASSERT_TRUE(args_read_string_and_trim(args.get(), word.get()));
    EXPECT_EQ(word.str(), "mode");
    EXPECT_EQ(args.str(), "PA7 1");
    int value = 0;
    // A failed read leaves the text as it was, so the same word can then be read as a string.
    EXPECT_FALSE(args_read_int_and_trim(args.get(), &value));
    EXPECT_EQ(args.str(), "PA7 1");
    ASSERT_TRUE(args_read_string_and_trim(args.get(), word.get()));
    ASSERT_TRUE(args_read_int_and_trim(args.get(), &value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(args_length(args.get()), 0u);
    // With nothing left the read fails; it does not succeed with an empty word.
    EXPECT_FALSE(args_read_string_and_trim(args.get(), word.get()));
}

// The quotes are stripped and the blank between them is kept as part of the word. Without a
// closing quote the read fails and the text stays whole.
TEST(CliArgs, QuotedWords) {
    Text args("\"/ext/my file.txt\" rest");
    Text word("");
    ASSERT_TRUE(args_read_probably_quoted_string_and_trim(args.get(), word.get()));
    EXPECT_EQ(word.str(), "/ext/my file.txt");
    EXPECT_EQ(args.str(), "rest");

    Text unclosed("\"/ext/open rest");
    EXPECT_FALSE(args_read_probably_quoted_string_and_trim(unclosed.get(), word.get()));
    EXPECT_EQ(unclosed.str(), "\"/ext/open rest");
}

// Two digits make one byte, so a count of 2 needs a first word of exactly four digits: "aB0f"
// gives 0xAB and 0x0F. "abc" has the wrong length, while "abzz" has the right length but digits
// that are not hexadecimal.
TEST(CliArgs, HexBytesNeedTheExactLength) {
    uint8_t bytes[2] = {};
    Text good("aB0f tail");
    EXPECT_TRUE(args_read_hex_bytes(good.get(), bytes, 2));
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0x0F);
    Text short_word("abc");
    EXPECT_FALSE(args_read_hex_bytes(short_word.get(), bytes, 2));
    Text bad_digit("abzz");
    EXPECT_FALSE(args_read_hex_bytes(bad_digit.get(), bytes, 2));
}

TEST(CliArgs, Floats) {
    Text args("2.5x next");
    float value = 0;
    ASSERT_TRUE(args_read_float_and_trim(args.get(), &value));
    EXPECT_FLOAT_EQ(value, 2.5f);
    EXPECT_EQ(args.str(), "next");
    EXPECT_FALSE(args_read_float_and_trim(args.get(), &value));
}

} // namespace
