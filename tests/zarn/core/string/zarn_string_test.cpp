// Dynamic strings: inline/heap storage and growth, editing, search, replace, UTF-8 and hash.
#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "zarn/core/zarn_string.h"

namespace {

// Owns a ZarnString for the length of a test.
struct Str {
    explicit Str(const char* text = "") : s(zarn_string_alloc_set_str(text)) {}
    ~Str() { zarn_string_free(s); }
    // A copy would hold the same pointer and free it a second time.
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    // Builds the text from pointer and size, so a zero byte inside the string is kept instead of
    // cutting it short.
    std::string text() const { return {zarn_string_get_cstr(s), zarn_string_size(s)}; }
    ZarnString* s;
};

// Inline text lives inside the object itself.
bool is_inline(const ZarnString* s) {
    const char* text = zarn_string_get_cstr(s);
    const char* object = reinterpret_cast<const char*>(s);
    // An address within the first 64 bytes from the start of the object counts as inline; a heap
    // buffer lies elsewhere.
    return text >= object && text < object + 64;
}

TEST(ZarnString, PushBackStaysInlineForSixBytesThenGrowsToTwelve) {
    Str str;
    // Checks after every push, so the test fails at the exact size where the text leaves the
    // object too early.
    for(char c = 'a'; c < 'a' + 6; c++) {
        zarn_string_push_back(str.s, c);
        EXPECT_TRUE(is_inline(str.s)) << "after " << zarn_string_size(str.s) << " bytes";
    }
    // The seventh byte no longer fits beside the terminator, so the text moves to the heap.
    zarn_string_push_back(str.s, 'g');
    ASSERT_FALSE(is_inline(str.s));
    // Growth always takes a new buffer, so the text address shows when the capacity ran out.
    const char* heap_buffer = zarn_string_get_cstr(str.s);
    // These bring the size from 8 to 11. With the terminator that fills a 12-byte buffer exactly,
    // so the address must not change.
    for(char c = 'h'; c <= 'k'; c++) {
        zarn_string_push_back(str.s, c);
        EXPECT_EQ(zarn_string_get_cstr(str.s), heap_buffer) << "size " << zarn_string_size(str.s);
    }
    zarn_string_push_back(str.s, 'l');
    EXPECT_NE(zarn_string_get_cstr(str.s), heap_buffer) << "12 bytes need a 13th for the terminator";
    EXPECT_EQ(str.text(), "abcdefghijkl");
}

TEST(ZarnString, ReserveIsExactAndSmallRequestsMoveBackInline) {
    Str str("0123456789");
    zarn_string_reserve(str.s, 40);
    const char* reserved = zarn_string_get_cstr(str.s);
    // Appends 29 bytes to the existing 10. The resulting 39 and the terminator use up all 40
    // reserved bytes.
    zarn_string_cat_str(str.s, "abcdefghijklmnopqrstuvwxyz012");
    EXPECT_EQ(zarn_string_get_cstr(str.s), reserved) << "39 bytes fit 40 without growing";
    // Needs a 41st byte. A new address here shows that the reserve was not rounded up.
    zarn_string_push_back(str.s, '!');
    EXPECT_NE(zarn_string_get_cstr(str.s), reserved);

    // Six bytes is the longest text that fits inline. Asking for less room than the text needs
    // keeps the text and only gives up the heap buffer.
    zarn_string_left(str.s, 6);
    zarn_string_reserve(str.s, 0);
    EXPECT_TRUE(is_inline(str.s));
    EXPECT_EQ(str.text(), "012345");

    zarn_string_reset(str.s);
    EXPECT_TRUE(is_inline(str.s));
    EXPECT_TRUE(zarn_string_empty(str.s));
}

struct EditCase {
    const char* name;
    const char* before;
    // Takes the string to change in place, so a case can pass the string as its own source or run
    // a loop.
    std::function<void(ZarnString*)> edit;
    const char* after;
};

// GoogleTest finds this overload through the argument's type and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const EditCase& edit, std::ostream* os) {
    *os << edit.name;
}

class ZarnStringEdit : public testing::TestWithParam<EditCase> {};

TEST_P(ZarnStringEdit, GivesExpectedText) {
    Str str(GetParam().before);
    GetParam().edit(str.s);
    EXPECT_EQ(str.text(), GetParam().after);
    // Holds because none of the expected texts contains a zero byte. A missing or misplaced
    // terminator would make the two lengths differ.
    EXPECT_EQ(strlen(zarn_string_get_cstr(str.s)), zarn_string_size(str.s)) << "terminator in place";
}

const char kSpaces[] = " \r\n";

// The argument of right is a start index, not a count: 7 on "abcdefghij" leaves "hij". The start
// of replace_str skips earlier matches, so 2 leaves the dot at index 1 alone. The self cases read
// from the buffer they change: cat_own_tail needs 10 bytes with the terminator, so the source may
// move while the string grows. Overlapping matches depend on direction: in "aaa" a shrinking
// replacement takes the left pair and gives "ba", a growing one takes the right pair and gives
// "abbb".
INSTANTIATE_TEST_SUITE_P(Cases, ZarnStringEdit, testing::Values(
    EditCase{"left_beyond_size", "abcd", [](ZarnString* s) { zarn_string_left(s, 10); }, "abcd"},
    EditCase{"left", "abcd", [](ZarnString* s) { zarn_string_left(s, 1); }, "a"},
    EditCase{"right_beyond_size", "abcd", [](ZarnString* s) { zarn_string_right(s, 10); }, ""},
    EditCase{"right", "abcdefghij", [](ZarnString* s) { zarn_string_right(s, 7); }, "hij"},
    EditCase{"mid", "abcdefghij", [](ZarnString* s) { zarn_string_mid(s, 2, 3); }, "cde"},
    EditCase{"trim_both_ends", "\r\n  ab \n", [](ZarnString* s) { zarn_string_trim(s, kSpaces); }, "ab"},
    EditCase{"trim_keeps_inner", " a b ", [](ZarnString* s) { zarn_string_trim(s, kSpaces); }, "a b"},
    EditCase{"trim_everything", " \r\n \n", [](ZarnString* s) { zarn_string_trim(s, kSpaces); }, ""},
    EditCase{"set_n_self", "0123456789", [](ZarnString* s) { zarn_string_set_n(s, s, 3, 4); }, "3456"},
    EditCase{"set_n_clamped", "0123456789", [](ZarnString* s) { zarn_string_set_n(s, s, 8, 100); }, "89"},
    EditCase{"set_strn_stops_at_end", "x", [](ZarnString* s) { zarn_string_set_strn(s, "ab", 5); }, "ab"},
    EditCase{"set_strn_limit", "x", [](ZarnString* s) { zarn_string_set_strn(s, "abcdef", 3); }, "abc"},
    EditCase{"cat_self", "abcdef", [](ZarnString* s) { zarn_string_cat(s, s); }, "abcdefabcdef"},
    EditCase{"cat_own_tail", "abcdef", [](ZarnString* s) { zarn_string_cat_str(s, zarn_string_get_cstr(s) + 3); }, "abcdefdef"},
    EditCase{"replace_at_grow", "abcdef", [](ZarnString* s) { zarn_string_replace_at(s, 1, 2, "XYZW"); }, "aXYZWdef"},
    EditCase{"replace_at_shrink", "abcdef", [](ZarnString* s) { zarn_string_replace_at(s, 1, 4, "-"); }, "a-f"},
    EditCase{"replace_from_start", "a.b.c", [](ZarnString* s) { zarn_string_replace_str(s, ".", "::", 2); }, "a.b::c"},
    EditCase{"replace_all_remove", "banana", [](ZarnString* s) { zarn_string_replace_all_str(s, "a", ""); }, "bnn"},
    EditCase{"replace_all_grow", "xax", [](ZarnString* s) { zarn_string_replace_all_str(s, "x", "yy"); }, "yyayy"},
    EditCase{"replace_all_same_length", "a-b-c", [](ZarnString* s) { zarn_string_replace_all_str(s, "-", "+"); }, "a+b+c"},
    EditCase{"replace_all_shrink_overlap_left", "aaa", [](ZarnString* s) { zarn_string_replace_all_str(s, "aa", "b"); }, "ba"},
    EditCase{"replace_all_grow_overlap_right", "aaa", [](ZarnString* s) { zarn_string_replace_all_str(s, "aa", "bbb"); }, "abbb"},
    EditCase{"replace_all_absent", "hello", [](ZarnString* s) { zarn_string_replace_all_str(s, "zz", "yyy"); }, "hello"},
    EditCase{"replace_all_empty_needle", "hello", [](ZarnString* s) { zarn_string_replace_all_str(s, "", "y"); }, "hello"},
    EditCase{"replace_all_every_byte", "////", [](ZarnString* s) { zarn_string_replace_all_str(s, "/", "\\\\"); }, "\\\\\\\\\\\\\\\\"},
    EditCase{"utf8_push", "", [](ZarnString* s) {
        // One code point for each encoded length, from one byte to four, which makes 10 bytes in
        // all.
        for(ZarnStringUnicodeValue u : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) zarn_string_utf8_push(s, u);
    }, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Growing replacement into a buffer reserved to the exact size: the worst case must count the
// bytes of the text that do not fill a whole needle.
TEST(ZarnString, ReplaceAllGrowingIntoExactCapacity) {
    Str str("0123456789abcdefghi");
    // The 19 bytes and their terminator fill the 20 exactly.
    zarn_string_reserve(str.s, 20);
    // Ten bytes become eleven, so the result is 20 bytes long and needs 21 with the terminator.
    // The nine bytes after the match must be counted when the buffer grows.
    zarn_string_replace_all_str(str.s, "0123456789", "ABCDEFGHIJK");
    EXPECT_EQ(str.text(), "ABCDEFGHIJKabcdefghi");

    Str many("x.x.x.x.x");
    // Four matches grow by two bytes each, taking 9 bytes to 17. The last x has no dot after it
    // and stays as it is.
    zarn_string_replace_all_str(many.s, "x.", "<==>");
    EXPECT_EQ(many.text(), "<==><==><==><==>x");
}

struct SearchCase {
    const char* text;
    const char* needle;
    size_t start;
    size_t expected;
};

TEST(ZarnString, Search) {
    // The start index is inclusive and results count from the beginning of the text, not from the
    // start: searching for "o" from 5 gives 7.
    const std::vector<SearchCase> cases = {
        {"hello world", "o", 0, 4},
        {"hello world", "o", 5, 7},
        {"hello world", "world", 0, 6},
        {"hello world", "worlds", 0, ZARN_STRING_FAILURE},
        {"hello world", "", 3, 3},
        {"hello world", "h", 1, ZARN_STRING_FAILURE},
        {"", "", 0, 0},
    };
    for(const auto& c : cases) {
        Str str(c.text);
        Str needle(c.needle);
        EXPECT_EQ(zarn_string_search_str(str.s, c.needle, c.start), c.expected) << c.text << " / " << c.needle;
        // The variant taking a string object must agree with the C string variant in every case.
        EXPECT_EQ(zarn_string_search(str.s, needle.s, c.start), c.expected) << c.text << " / " << c.needle;
    }
    Str path("/ext/apps/x.kap");
    EXPECT_EQ(zarn_string_search_char(path.s, '/', 1), 4u);
    // The slashes are at 0, 4 and 9. For the backward search the start is a lower limit, so 0
    // finds the last slash and 10 leaves nothing to find.
    EXPECT_EQ(zarn_string_search_rchar(path.s, '/', 0), 9u);
    EXPECT_EQ(zarn_string_search_rchar(path.s, '/', 10), ZARN_STRING_FAILURE);
    EXPECT_EQ(zarn_string_search_char(path.s, 'z', 0), ZARN_STRING_FAILURE);
    // A failed replace reports failure and leaves the text untouched, as the next check confirms.
    EXPECT_EQ(zarn_string_replace_str(path.s, "zip", "tar", 0), ZARN_STRING_FAILURE);
    EXPECT_EQ(path.text(), "/ext/apps/x.kap");
}

TEST(ZarnString, Compare) {
    Str abc("abc");
    Str upper("ABD");
    EXPECT_LT(zarn_string_cmp_str(abc.s, "abd"), 0);
    // Case matters here: 'a' has a higher code than 'A', so "abc" sorts after "ABD". Ignoring
    // case, the first difference is 'c' against 'd' and the sign turns round.
    EXPECT_GT(zarn_string_cmp(abc.s, upper.s), 0);
    EXPECT_EQ(zarn_string_cmpi(abc.s, upper.s), 'c' - 'd');
    EXPECT_EQ(zarn_string_cmpi_str(abc.s, "AbC"), 0);
    EXPECT_TRUE(zarn_string_equal_str(abc.s, "abc"));
    EXPECT_FALSE(zarn_string_equal_str(abc.s, "ab"));
    EXPECT_TRUE(zarn_string_start_with_str(abc.s, ""));
    EXPECT_TRUE(zarn_string_start_with_str(abc.s, "ab"));
    EXPECT_FALSE(zarn_string_start_with_str(abc.s, "abcd"));
    EXPECT_TRUE(zarn_string_end_with_str(abc.s, "bc"));
    EXPECT_FALSE(zarn_string_end_with_str(abc.s, "BC"));
    EXPECT_TRUE(zarn_string_end_withi_str(abc.s, "BC"));
    // A suffix longer than the text is simply no match, even though its last three letters agree.
    EXPECT_FALSE(zarn_string_end_withi_str(abc.s, "xabc"));

    Str with_zero("ab");
    // Sizes are now 3 and 2, although both would look like "ab" when read as C strings.
    zarn_string_push_back(with_zero.s, '\0');
    Str plain("ab");
    EXPECT_FALSE(zarn_string_equal(with_zero.s, plain.s)) << "equal compares sizes too";
}

TEST(ZarnString, Utf8Length) {
    // Failure is reported for a lead byte followed by a non-continuation byte, for a continuation
    // byte on its own and for 0xF8, which cannot start a sequence. A sequence cut off by the end
    // of the text is no failure: it is just not counted, so "ab" plus two of three bytes gives 2.
    // Some literals are split so that the letter A is not read as part of the hex escape.
    const std::vector<std::pair<const char*, size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9" "A", 2},
        {"\xC3" "A", ZARN_STRING_FAILURE},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
        {"\x80", ZARN_STRING_FAILURE},
        {"\xF8\x80\x80\x80\x80", ZARN_STRING_FAILURE},
        {"ab\xE2\x82", 2},
    };
    for(const auto& [text, length] : cases) {
        Str str(text);
        EXPECT_EQ(zarn_string_utf8_length(str.s), length) << testing::PrintToString(std::string(text));
    }
}

TEST(ZarnString, Utf8DecoderLeavesErrorOnlyOnFF) {
    ZarnStringUTF8State state = ZarnStringUTF8StateStarting;
    ZarnStringUnicodeValue value = 0;
    zarn_string_utf8_decode('\x80', &state, &value);
    ASSERT_EQ(state, ZarnStringUTF8StateError);
    // A valid character does not clear the error, so a caller that keeps decoding cannot miss it.
    zarn_string_utf8_decode('A', &state, &value);
    EXPECT_EQ(state, ZarnStringUTF8StateError);
    zarn_string_utf8_decode('\xFF', &state, &value);
    EXPECT_EQ(state, ZarnStringUTF8StateStarting);
    // The state is back at Starting once the sequence is complete, and only then is the value
    // ready. The payload bits 0x2, 0x02 and 0x2C combine to 0x2000 + 0x80 + 0x2C = 0x20AC.
    for(char c : {'\xE2', '\x82', '\xAC'}) zarn_string_utf8_decode(c, &state, &value);
    EXPECT_EQ(state, ZarnStringUTF8StateStarting);
    EXPECT_EQ(value, 0x20ACu);
}

TEST(ZarnString, Hash) {
    // Values worked out independently from the block/word/half-word/byte rule.
    const std::vector<std::pair<const char*, uint32_t>> cases = {
        {"", 0x811C1CD9u},
        {"a", 0x3F2855D4u},
        {"ab", 0x6446BCBAu},
        {"abcd", 0x929B4A67u},
        {"abcdefg", 0xC04C1694u},
        {"abcdefgh", 0xF027F373u},
        {"hello, world!!!", 0x53A8F614u},
    };
    for(const auto& [text, hash] : cases) {
        Str str(text);
        EXPECT_EQ(zarn_string_hash(str.s), hash) << text;
    }
}

TEST(ZarnString, Printf) {
    Str str("old");
    // Replaces the old text and returns the length written without the terminator, 4 for "7-ab".
    EXPECT_EQ(zarn_string_printf(str.s, "%d-%s", 7, "ab"), 4);
    EXPECT_EQ(str.text(), "7-ab");
    EXPECT_TRUE(is_inline(str.s));

    const std::string longer(100, 'q');
    // The result is far longer than the inline room, so the string must grow and still hold all
    // 102 bytes: 100 letters and two brackets.
    EXPECT_EQ(zarn_string_printf(str.s, "<%s>", longer.c_str()), 102);
    EXPECT_EQ(str.text(), "<" + longer + ">");

    // Returns only the 3 bytes added, not the new total of 105.
    EXPECT_EQ(zarn_string_cat_printf(str.s, "%03u", 5u), 3);
    EXPECT_EQ(str.text(), "<" + longer + ">005");

    // A wide character with no narrow encoding makes the formatter fail.
    const wchar_t unencodable[] = {0xD800, 0};
    EXPECT_LT(zarn_string_printf(str.s, "%ls", unencodable), 0);
    // After a failed format the string is empty; neither the earlier text nor a partial result
    // remains.
    EXPECT_TRUE(zarn_string_empty(str.s));

    ZarnString* formatted = zarn_string_alloc_printf("%s=%u", "key", 12345u);
    EXPECT_STREQ(zarn_string_get_cstr(formatted), "key=12345");
    zarn_string_free(formatted);
}

TEST(ZarnString, MoveAndSwapTransferContent) {
    ZarnString* long_text = zarn_string_alloc_set_str("a text that lives on the heap");
    ZarnString* short_text = zarn_string_alloc_set_str("tiny");
    // One text is on the heap and the other inline. The handles keep their identity, so the inline
    // bytes must really move into the other object.
    zarn_string_swap(long_text, short_text);
    EXPECT_STREQ(zarn_string_get_cstr(long_text), "tiny");
    EXPECT_TRUE(is_inline(long_text));
    EXPECT_STREQ(zarn_string_get_cstr(short_text), "a text that lives on the heap");

    // Moving hands over the source string, so short_text is neither used nor freed after this. The
    // same goes for long_text in the move below.
    ZarnString* moved = zarn_string_alloc_move(short_text);
    EXPECT_STREQ(zarn_string_get_cstr(moved), "a text that lives on the heap");
    zarn_string_move(moved, long_text);
    EXPECT_STREQ(zarn_string_get_cstr(moved), "tiny");
    // The target held heap text before the move and must now hold its content inline.
    EXPECT_TRUE(is_inline(moved));

    ZarnString* copy = zarn_string_alloc_set(moved);
    // Source and target are the same, so the text must survive being assigned to itself.
    zarn_string_set(copy, copy);
    EXPECT_TRUE(zarn_string_equal(copy, moved));
    zarn_string_free(copy);
    zarn_string_free(moved);
}

} // namespace
