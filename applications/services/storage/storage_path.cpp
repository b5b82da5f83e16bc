// Path classes and normal form. Names are compared in normal form, so "/ext//A.txt." and
// "/ext/a.txt" are known to be one FAT entry.
#include "storage_path.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "storage.h"
#include "zarn/core/log.h"

namespace {

constexpr char TAG[] = "Storage";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

StorageType storage_get_type_by_path(ZarnString* path) {
    const std::string_view text(zarn_string_get_cstr(path));
    if(text.size() > STORAGE_PATH_PREFIX_LENGTH && text[STORAGE_PATH_PREFIX_LENGTH] != '/') return ST_ERROR;
    const std::string_view prefix = text.substr(0, STORAGE_PATH_PREFIX_LENGTH);
    if(prefix == STORAGE_EXT_PATH_PREFIX) return ST_EXT;
    if(prefix == STORAGE_INT_PATH_PREFIX) return ST_INT;
    if(prefix == STORAGE_ANY_PATH_PREFIX) {
        ZARN_LOG_W(TAG, "/any is deprecated, use /ext instead");
        // Both prefixes are four characters long, so the rest of the path keeps its place:
        // "/any/a.txt" becomes "/ext/a.txt". `text` and `prefix` look into the string's own buffer
        // and must not be read after this edit.
        zarn_string_replace_at(path, 0, STORAGE_PATH_PREFIX_LENGTH, STORAGE_EXT_PATH_PREFIX);
        return ST_EXT;
    }
    return ST_ERROR;
}

bool storage_path_normalize(ZarnString* path) {
    const std::string_view text(zarn_string_get_cstr(path));
    const std::string_view rest = text.substr(std::min(text.size(), size_t(STORAGE_PATH_PREFIX_LENGTH)));
    // The result grows in a separate string because `rest` looks into `path`, which is still being
    // scanned. Letter case is kept: "/ext//A.\b " ends as "/ext/A/b".
    std::string normal(text.substr(0, STORAGE_PATH_PREFIX_LENGTH));

    size_t start = 0;
    while(start < rest.size()) {
        if(is_separator(rest[start])) {
            start++;
            continue;
        }
        size_t end = start;
        while(end < rest.size() && !is_separator(rest[end])) end++;
        std::string_view name = rest.substr(start, end - start);
        while(!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
        // Trimming leaves nothing of ".", ".." or a name of spaces, so no step to a parent folder
        // reaches the backend.
        if(name.empty()) return false;
        normal += '/';
        normal += name;
        start = end;
    }
    zarn_string_set_str(path, normal.c_str());
    return true;
}
