// Token-level rewrite of `let` to `var`: block-scoped declarations get function scope.
#include "js_i.h"

#include <cctype>
#include <cstring>

namespace {

bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// After these, a slash starts a regular expression rather than a division.
bool regex_may_follow(char previous) {
    return previous == 0 || std::strchr("(,=:[!&|?{};+-*%<>~^", previous) != nullptr;
}

size_t skip_quoted(const char* text, size_t length, size_t i, char quote) {
    for(++i; i < length && text[i] != quote; ++i) {
        if(text[i] == '\\') ++i;
        else if(text[i] == '\n' && quote != '`') break;
    }
    return i < length ? i + 1 : length;
}

size_t skip_regex(const char* text, size_t length, size_t i) {
    bool in_class = false;
    for(++i; i < length && text[i] != '\n'; ++i) {
        const char c = text[i];
        if(c == '\\') ++i;
        else if(c == '[') in_class = true;
        else if(c == ']') in_class = false;
        else if(c == '/' && !in_class) return i + 1;
    }
    return i;
}

// `let` declares when a name follows; as a property name (`{let: 1}`) or a plain name it stays.
bool declares(const char* text, size_t length, size_t i) {
    while(i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i < length && ident_char(text[i]) && !std::isdigit(static_cast<unsigned char>(text[i]));
}

} // namespace

std::string js_rewrite_let(const char* text, size_t length) {
    std::string out(text, length);
    char previous = 0; // last significant character outside comments
    size_t i = 0;
    while(i < length) {
        const char c = text[i];
        if(c == '/' && i + 1 < length && text[i + 1] == '/') {
            while(i < length && text[i] != '\n') ++i;
        } else if(c == '/' && i + 1 < length && text[i + 1] == '*') {
            const char* end = static_cast<const char*>(memmem(text + i + 2, length - i - 2, "*/", 2));
            i = end ? static_cast<size_t>(end - text) + 2 : length;
        } else if(c == '"' || c == '\'' || c == '`') {
            i = skip_quoted(text, length, i, c);
            previous = c;
        } else if(c == '/' && regex_may_follow(previous)) {
            i = skip_regex(text, length, i);
            previous = '/';
        } else if(ident_char(c)) {
            size_t end = i;
            while(end < length && ident_char(text[end])) ++end;
            if(end - i == 3 && std::memcmp(text + i, "let", 3) == 0 && previous != '.' && declares(text, length, end)) {
                out.replace(i, 3, "var");
            }
            // A keyword such as `return` lets a regular expression follow.
            const bool keyword = (end - i == 6 && std::memcmp(text + i, "return", 6) == 0) ||
                                 (end - i == 6 && std::memcmp(text + i, "typeof", 6) == 0);
            previous = keyword ? '(' : text[end - 1];
            i = end;
        } else {
            if(!std::isspace(static_cast<unsigned char>(c))) previous = c;
            ++i;
        }
    }
    return out;
}
