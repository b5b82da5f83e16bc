// Key decoding: byte sequences (with time-outs between them) and the keys they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/toolbox/cli/cli_ansi.h"

namespace {

// In an input script a '\xFF' stands for "no byte came for a while".
constexpr char kPause = '\xFF';

// Input is fed byte by byte, and `expected` holds only the finished keys, so it may be shorter
// than the input or empty.
struct AnsiCase {
    const char* name;
    std::string input;
    std::vector<CliKeyCombo> expected;
};

bool operator==(const CliKeyCombo& a, const CliKeyCombo& b) {
    return a.modifiers == b.modifiers && a.key == b.key;
}

// One parser reads the whole script, so an unfinished sequence carries over from byte to byte
// until it gives a key or a pause drops it.
std::vector<CliKeyCombo> decode(const std::string& input) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    std::vector<CliKeyCombo> keys;
    for(char c : input) {
        const CliAnsiParserResult result =
            c == kPause ? cli_ansi_parser_feed_timeout(parser) : cli_ansi_parser_feed(parser, c);
        // A byte in the middle of a sequence gives no key: ESC [ A takes three feeds and adds one
        // CliKeyUp.
        if(result.is_done) keys.push_back(result.result);
    }
    cli_ansi_parser_free(parser);
    return keys;
}

constexpr CliKeyCombo plain(CliKey key) {
    return CliKeyCombo{CliModKeyNo, key};
}

// What follows a sequence shows where the parser stopped. ESC [ 3 ~ gives an unrecognized key and
// then a plain '~', so the sequence was over before the tilde; a pause after ESC [ 1 ; 5 makes the
// next C an ordinary letter instead of Ctrl+Right.
const AnsiCase kAnsiCases[] = {
    {"printable", "a1~", {plain(CliKey('a')), plain(CliKey('1')), plain(CliKey('~'))}},
    {"control codes", "\x03\r\x7f", {plain(CliKeyETX), plain(CliKeyCR), plain(CliKeyDEL)}},
    {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {plain(CliKeyUp), plain(CliKeyDown), plain(CliKeyRight), plain(CliKeyLeft)}},
    {"home and end", "\x1b[H\x1b[F", {plain(CliKeyHome), plain(CliKeyEnd)}},
    {"unused finals", "\x1b[E\x1b[G\x1b[Z", {plain(CliKeyUnrecognized), plain(CliKeyUnrecognized), plain(CliKeyUnrecognized)}},
    {"ctrl right", "\x1b[1;5C", {{CliModKeyCtrl, CliKeyRight}}},
    {"alt left", "\x1b[1;3D", {{CliModKeyAlt, CliKeyLeft}}},
    {"shift right decodes as alt", "\x1b[1;2C", {{CliModKeyAlt, CliKeyRight}}},
    {"delete key leaves its tilde", "\x1b[3~", {plain(CliKeyUnrecognized), plain(CliKey('~'))}},
    {"brace one without semicolon", "\x1b[1x", {plain(CliKeyUnrecognized)}},
    {"alt letter", "\x1bx", {{CliModKeyAlt, CliKey('x')}}},
    {"double escape", "\x1b\x1b", {plain(CliKeyEsc)}},
    {"lone escape after a pause", std::string("\x1b") + kPause, {plain(CliKeyEsc)}},
    {"pause mid-sequence drops it", std::string("\x1b[") + kPause + "A", {plain(CliKey('A'))}},
    {"pause after modifiers drops it", std::string("\x1b[1;5") + kPause + "C", {plain(CliKey('C'))}},
    {"pause with nothing pending", std::string(1, kPause), {}},
    {"sequence split without pause", std::string("\x1b") + "[" + "A", {plain(CliKeyUp)}},
};

class AnsiDecoding : public testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiDecoding, GivesTheKeys) {
    const AnsiCase& c = GetParam();
    const std::vector<CliKeyCombo> keys = decode(c.input);
    // Ends the test on a length mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(keys.size(), c.expected.size());
    for(size_t i = 0; i < keys.size(); i++) {
        EXPECT_TRUE(keys[i] == c.expected[i]) << "key " << i << ": got modifiers " << keys[i].modifiers << " key "
                                              << keys[i].key;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, AnsiDecoding, testing::ValuesIn(kAnsiCases), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores here, so "ctrl right" becomes
    // "ctrl_right"; the names must still differ after that.
    for(char& c : name) {
        // The cast keeps a negative char away from isalnum, where it would be undefined behaviour.
        if(!isalnum(uint8_t(c))) c = '_';
    }
    return name;
});

} // namespace
