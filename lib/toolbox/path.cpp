// Path text helpers over ZarnString; every search works on bytes, so UTF-8 names pass unchanged.
#include "path.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kWhitespace[] = " \n\r\t";

// The result is a view into the caller's text, valid only while that text stays unchanged; a path
// ending in '/' gives an empty view.
std::string_view last_component(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void set_view(ZarnString* out, std::string_view text) {
    zarn_string_set_strn(out, text.data(), text.size());
}

} // namespace

void path_cleanup(ZarnString* path) {
    // Whitespace goes first so that a '/' in front of it is reached: "/a/b// " becomes "/a/b", and
    // a lone "/" becomes empty.
    zarn_string_trim(path, kWhitespace);
    while(zarn_string_end_with_str(path, "/")) zarn_string_left(path, zarn_string_size(path) - 1);
}

void path_extract_filename_no_ext(const char* path, ZarnString* filename) {
    std::string_view name = last_component(path);
    // Searching only the last component keeps dots in directory names out of it: "/a.d/b" gives
    // "b", "x.tar.gz" gives "x.tar" and ".cfg" gives an empty name.
    const size_t dot = name.rfind('.');
    if(dot != std::string_view::npos) name = name.substr(0, dot);
    set_view(filename, name);
}

void path_extract_filename(ZarnString* path, ZarnString* filename, bool trim_ext) {
    if(trim_ext) {
        path_extract_filename_no_ext(zarn_string_get_cstr(path), filename);
    } else {
        set_view(filename, last_component(zarn_string_get_cstr(path)));
    }
}

void path_extract_extension(ZarnString* path, char* ext, size_t ext_len_max) {
    const std::string_view name = last_component(zarn_string_get_cstr(path));
    const size_t dot = name.rfind('.');
    if(dot == std::string_view::npos || ext_len_max == 0) return;
    // One byte is kept for the terminator: with `ext_len_max` 4, ".json" is cut to ".js".
    const std::string_view extension = name.substr(dot).substr(0, ext_len_max - 1);
    memcpy(ext, extension.data(), extension.size());
    ext[extension.size()] = '\0';
}

void path_extract_basename(const char* path, ZarnString* basename) {
    zarn_string_set_str(basename, path);
    path_cleanup(basename);
    // The view points into `basename`'s own buffer, so the text is copied out before that buffer
    // is overwritten.
    const std::string name(last_component(zarn_string_get_cstr(basename)));
    zarn_string_set_str(basename, name.c_str());
}

void path_extract_dirname(const char* path, ZarnString* dirname) {
    zarn_string_set_str(dirname, path);
    path_cleanup(dirname);
    // "/a/b/" gives "/a", while "/a" has its '/' at index 0 and gives an empty string.
    const size_t slash = zarn_string_search_rchar(dirname, '/', 0);
    if(slash != ZARN_STRING_FAILURE) zarn_string_left(dirname, slash);
}

void path_append(ZarnString* path, const char* suffix) {
    // The path changes before the suffix is copied, so `suffix` must not point into the text of
    // `path`.
    path_cleanup(path);
    ZarnString* tail = zarn_string_alloc_set_str(suffix);
    zarn_string_trim(tail, kWhitespace);
    zarn_string_trim(tail, "/");
    zarn_string_cat_printf(path, "/%s", zarn_string_get_cstr(tail));
    zarn_string_free(tail);
}

void path_concat(const char* path, const char* suffix, ZarnString* out_path) {
    zarn_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

bool path_contains_only_ascii(const char* path) {
    if(!path) return false;
    for(const char c : last_component(path)) {
        // Bytes above 0x7F fail whether char is signed (negative, so below 0x20) or unsigned
        // (above 0x7E).
        if(c < 0x20 || c > 0x7E || strchr("\\<>*|\":?", c)) return false;
    }
    return true;
}

bool path_relative_sanitize(const char* path, ZarnString* clean) {
    zarn_string_reset(clean);
    if(!path || path[0] == '/' || strpbrk(path, "\\:")) return false;
    std::string_view rest(path);
    while(!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if(part == "..") return false;
        if(part.empty() || part == ".") continue;
        if(!zarn_string_empty(clean)) zarn_string_push_back(clean, '/');
        zarn_string_cat_printf(clean, "%.*s", int(part.size()), part.data());
    }
    return !zarn_string_empty(clean);
}
