// Favourites file: bounded line reading with the damage checks, matching, and the rewrite through the
// temporary file.
#include "archive_favorites.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zarn/core/log.h"

#define TAG "ArchiveFav"

namespace {

constexpr size_t kChunk = 256;

// Well-formed UTF-8 without control bytes: what a path written by this system looks like.
bool line_is_clean(const std::string& line) {
    size_t i = 0;
    while(i < line.size()) {
        const uint8_t byte = uint8_t(line[i]);
        size_t follow = 0;
        if(byte < 0x20 || byte == 0x7F) return false;
        if(byte < 0x80) {
            follow = 0;
        } else if((byte & 0xE0) == 0xC0 && byte >= 0xC2) {
            follow = 1;
        } else if((byte & 0xF0) == 0xE0) {
            follow = 2;
        } else if((byte & 0xF8) == 0xF0 && byte <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        if(i + follow >= line.size()) return false;
        for(size_t k = 1; k <= follow; k++) {
            if((uint8_t(line[i + k]) & 0xC0) != 0x80) return false;
        }
        i += follow + 1;
    }
    return true;
}

// Without a trailing "\r" (a file edited on another system) or trailing blanks.
void trim(std::string& line) {
    while(!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
}

// The entries as stored; `damaged` tells whether lines were left out.
std::vector<std::string> favorites_lines(Storage* storage, bool* damaged) {
    std::vector<std::string> lines;
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, ARCHIVE_FAV_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        std::string line;
        bool overlong = false;
        char buffer[kChunk];
        auto finish = [&]() {
            trim(line);
            if(overlong || !line_is_clean(line)) {
                ZARN_LOG_W(TAG, "Damaged line dropped");
                *damaged = true;
            } else if(std::find(lines.begin(), lines.end(), line) != lines.end()) {
                *damaged = true;
            } else if(!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
            overlong = false;
        };
        for(;;) {
            const size_t got = storage_file_read(file, buffer, sizeof(buffer));
            for(size_t i = 0; i < got; i++) {
                if(buffer[i] == '\n') {
                    finish();
                } else if(line.size() < ARCHIVE_FAV_LINE_MAX) {
                    line.push_back(buffer[i]);
                } else {
                    overlong = true;
                }
            }
            if(got < sizeof(buffer)) break;
        }
        if(!line.empty() || overlong) finish();
    }
    (void)storage_file_close(file);
    storage_file_free(file);
    return lines;
}

std::vector<std::string> favorites_lines(Storage* storage) {
    bool damaged = false;
    return favorites_lines(storage, &damaged);
}

bool write_lines(Storage* storage, const std::vector<std::string>& lines) {
    File* file = storage_file_alloc(storage);
    // Always a new temporary: what an interrupted rewrite left there must not come back.
    bool ok = storage_file_open(file, ARCHIVE_FAV_TEMP_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    for(const std::string& line : lines) {
        if(!ok) break;
        const std::string text = line + "\n";
        ok = storage_file_write(file, text.data(), text.size()) == text.size();
    }
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if(ok) {
        ok = storage_simply_remove(storage, ARCHIVE_FAV_PATH) &&
             storage_common_rename(storage, ARCHIVE_FAV_TEMP_PATH, ARCHIVE_FAV_PATH) == FSE_OK;
    }
    (void)storage_simply_remove(storage, ARCHIVE_FAV_TEMP_PATH);
    if(!ok) ZARN_LOG_E(TAG, "Rewrite failed");
    return ok;
}

// An entry stands for `path` when it is the path itself or lies inside it: "/ext/a" is not the
// favourite "/ext/ab".
bool matches(const std::string& entry, const std::string& path) {
    if(entry.compare(0, path.size(), path) != 0) return false;
    return entry.size() == path.size() || entry[path.size()] == '/' || (!path.empty() && path.back() == '/');
}

} // namespace

size_t archive_favorites_count(Storage* storage) {
    return favorites_lines(storage).size();
}

bool archive_is_favorite(Storage* storage, const char* path) {
    const std::vector<std::string> lines = favorites_lines(storage);
    return std::any_of(lines.begin(), lines.end(), [path](const std::string& line) {
        return matches(line, path);
    });
}

bool archive_favorites_delete(Storage* storage, const char* path) {
    std::vector<std::string> lines = favorites_lines(storage);
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                    [path](const std::string& line) { return matches(line, path); }),
        lines.end());
    return lines.size() == before || write_lines(storage, lines);
}

bool archive_favorites_rename(Storage* storage, const char* src, const char* dst) {
    std::vector<std::string> lines = favorites_lines(storage);
    const size_t src_length = strlen(src);
    bool changed = false;
    std::vector<std::string> renamed;
    for(const std::string& line : lines) {
        std::string next = line;
        if(matches(line, src)) {
            next = std::string(dst) + line.substr(src_length);
            changed = true;
        }
        if(std::find(renamed.begin(), renamed.end(), next) == renamed.end()) renamed.push_back(next);
    }
    return !changed || write_lines(storage, renamed);
}

bool archive_favorites_add(Storage* storage, const char* path) {
    std::vector<std::string> lines = favorites_lines(storage);
    if(std::find(lines.begin(), lines.end(), path) != lines.end()) return true;
    if(strlen(path) > ARCHIVE_FAV_LINE_MAX || strchr(path, '\n')) return false;
    lines.push_back(path);
    return write_lines(storage, lines);
}

void archive_favorites_filter(Storage* storage, ArchiveFavoritesKeepCallback keep, void* context) {
    bool damaged = false;
    std::vector<std::string> lines = favorites_lines(storage, &damaged);
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                    [keep, context](const std::string& line) { return !keep(line.c_str(), context); }),
        lines.end());
    if(damaged || lines.size() != before) (void)write_lines(storage, lines);
}

bool archive_favorites_write(Storage* storage, const char* const* entries, size_t count) {
    std::vector<std::string> lines;
    for(size_t i = 0; i < count; i++) lines.emplace_back(entries[i]);
    return write_lines(storage, lines);
}
