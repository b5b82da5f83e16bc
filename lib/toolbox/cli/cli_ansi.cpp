// Escape-sequence state machine: ESC, ESC [ X and ESC [ 1 ; M X, with a time-out for a lone ESC.
#include "cli_ansi.h"

#include "zarn/core/check.h"

namespace {

// Decodes terminal input one byte at a time into key and modifier pairs. Each call to
// cli_ansi_parser_feed either moves the state on through pending, whose result is not done, or
// completes a key through done, which returns to the initial state. A lone ESC cannot be told from
// the start of a sequence by its byte alone, so the caller must report silence through
// cli_ansi_parser_feed_timeout.
enum CliAnsiParserState {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
};

// Final bytes 'A'..'H' of a cursor sequence.
constexpr CliKey kCursorKeys[] = {
    CliKeyUp, CliKeyDown, CliKeyRight, CliKeyLeft, CliKeyUnrecognized, CliKeyEnd, CliKeyUnrecognized, CliKeyHome};

// The range check guards the table index: 'D' is entry 3, the left arrow, while 'E' and 'G' have
// no key.
CliKey cursor_key(char c) {
    if(c < 'A' || c > 'H') return CliKeyUnrecognized;
    return kCursorKeys[c - 'A'];
}

} // namespace

struct CliAnsiParser {
    CliAnsiParserState state;
    CliModKey modifiers;
};

CliAnsiParser* cli_ansi_parser_alloc(void) {
    // Value initialisation zeroes the state, which is the initial one.
    return new CliAnsiParser{};
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    zarn_check(parser);
    delete parser;
}

namespace {

// Clears the stored modifiers as well, so they cannot leak into the next key.
CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return CliAnsiParserResult{true, CliKeyCombo{modifiers, key}};
}

// The key in this result is a filler; callers must look at is_done first.
CliAnsiParserResult pending(CliAnsiParser* parser, CliAnsiParserState next) {
    parser->state = next;
    return CliAnsiParserResult{false, CliKeyCombo{CliModKeyNo, CliKeyUnrecognized}};
}

} // namespace

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    zarn_check(parser);
    // Going through uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
    const CliKey byte_key = CliKey(uint8_t(c));
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(c == CliKeyEsc) return pending(parser, CliAnsiParserStateEscape);
        return done(parser, CliModKeyNo, byte_key);
    case CliAnsiParserStateEscape:
        // A second ESC completes the Esc key and does not start a new sequence.
        if(c == CliKeyEsc) return done(parser, CliModKeyNo, CliKeyEsc);
        if(c == '[') return pending(parser, CliAnsiParserStateEscapeBrace);
        // Terminals send Alt with a key as ESC followed by that key.
        return done(parser, CliModKeyAlt, byte_key);
    case CliAnsiParserStateEscapeBrace:
        if(c == '1') return pending(parser, CliAnsiParserStateEscapeBraceOne);
        return done(parser, CliModKeyNo, cursor_key(c));
    case CliAnsiParserStateEscapeBraceOne:
        if(c == ';') return pending(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
        return done(parser, CliModKeyNo, CliKeyUnrecognized);
    // For ESC [ 1 ; 5 C, the '5' becomes 4, which is Ctrl, and the 'C' that follows completes Ctrl
    // with the right arrow.
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // The terminal sends 1 + the modifier bits, so clearing bit 0 leaves the bits.
        parser->modifiers = CliModKey((uint8_t(c) - '0') & ~1 & 0xFF);
        return pending(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        return done(parser, parser->modifiers, cursor_key(c));
    }
    return done(parser, CliModKeyNo, CliKeyUnrecognized);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    zarn_check(parser);
    if(parser->state == CliAnsiParserStateEscape) return done(parser, CliModKeyNo, CliKeyEsc);
    // Any longer unfinished sequence is dropped without producing a key.
    return pending(parser, CliAnsiParserStateInitial);
}

bool cli_ansi_parser_is_idle(const CliAnsiParser* parser) {
    zarn_check(parser);
    return parser->state == CliAnsiParserStateInitial;
}
