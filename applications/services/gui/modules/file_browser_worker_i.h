// File browser worker internals shared with its tests: the extension filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The filter text split at "|".
std::vector<std::string> browser_parse_filter(std::string_view ext_filter);

// Whether a directory entry is listed.
bool browser_filter_by_name(const std::vector<std::string>& ext_filter, bool skip_assets, bool hide_dot_files,
    std::string_view name, bool is_folder);
