// Font converter: reads a BDF bitmap font and writes the graphics kit's font data as a C++ array.
//
// Usage: fontconv --name SYMBOL --ranges 32-126[,160-255...] [--max-height N] INPUT.bdf OUTPUT.cpp
// Glyph boxes are trimmed to their ink. The reference ascent is the height of the capital A (of the
// digit 0 in fonts of figures only), the descent the depth of the lowercase g (0 without one).
// --max-height replaces the measured line height for fonts whose rare tall glyphs would otherwise
// stretch every line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Glyph {
    int advance = 0;
    int width = 0;
    int height = 0;
    int x_offset = 0;
    int y_offset = 0;
    // Rows top to bottom, one bool per pixel.
    std::vector<std::vector<bool>> rows;
};

struct Options {
    std::string name;
    std::vector<std::pair<int, int>> ranges;
    int max_height = -1;
    std::string input;
    std::string output;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "fontconv: " << message << "\n";
    std::exit(1);
}

std::vector<std::pair<int, int>> parse_ranges(const std::string& text) {
    std::vector<std::pair<int, int>> ranges;
    std::stringstream stream(text);
    std::string item;
    while(std::getline(stream, item, ',')) {
        const auto dash = item.find('-');
        const int first = std::stoi(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
        if(first < 0 || last > 0xFFFF || first > last) fail("bad range " + item);
        ranges.emplace_back(first, last);
    }
    return ranges;
}

Options parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) fail("missing value for " + arg);
            return argv[++i];
        };
        if(arg == "--name") {
            options.name = value();
        } else if(arg == "--ranges") {
            options.ranges = parse_ranges(value());
        } else if(arg == "--max-height") {
            options.max_height = std::stoi(value());
        } else {
            positional.push_back(arg);
        }
    }
    if(options.name.empty() || options.ranges.empty() || positional.size() != 2) {
        fail("usage: fontconv --name SYMBOL --ranges A-B[,C-D] [--max-height N] INPUT.bdf OUTPUT.cpp");
    }
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

bool wanted(const Options& options, int code) {
    return std::any_of(options.ranges.begin(), options.ranges.end(),
        [code](const auto& range) { return code >= range.first && code <= range.second; });
}

// Removes empty rows and columns around the ink; a glyph without ink keeps only its advance.
void trim(Glyph& glyph) {
    int top = glyph.height, bottom = -1, left = glyph.width, right = -1;
    for(int r = 0; r < glyph.height; r++) {
        for(int c = 0; c < glyph.width; c++) {
            if(!glyph.rows[r][c]) continue;
            top = std::min(top, r);
            bottom = std::max(bottom, r);
            left = std::min(left, c);
            right = std::max(right, c);
        }
    }
    if(bottom < 0) {
        glyph.width = glyph.height = glyph.x_offset = glyph.y_offset = 0;
        glyph.rows.clear();
        return;
    }
    std::vector<std::vector<bool>> rows;
    for(int r = top; r <= bottom; r++) {
        rows.emplace_back(glyph.rows[r].begin() + left, glyph.rows[r].begin() + right + 1);
    }
    glyph.y_offset += glyph.height - 1 - bottom;
    glyph.x_offset += left;
    glyph.width = right - left + 1;
    glyph.height = bottom - top + 1;
    glyph.rows = std::move(rows);
}

std::map<int, Glyph> read_bdf(const Options& options) {
    std::ifstream in(options.input);
    if(!in) fail("cannot open " + options.input);
    std::map<int, Glyph> glyphs;
    std::string line;
    int code = -1;
    Glyph glyph;
    bool in_bitmap = false;
    while(std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if(in_bitmap) {
            if(keyword == "ENDCHAR") {
                in_bitmap = false;
                if(code >= 0 && wanted(options, code)) {
                    if(int(glyph.rows.size()) != glyph.height) fail("bitmap rows do not match BBX");
                    trim(glyph);
                    glyphs[code] = glyph;
                }
                continue;
            }
            const unsigned long bits = std::stoul(keyword, nullptr, 16);
            const int row_bits = int(keyword.size()) * 4;
            std::vector<bool> row(glyph.width);
            for(int c = 0; c < glyph.width && c < row_bits; c++) row[c] = (bits >> (row_bits - 1 - c)) & 1;
            glyph.rows.push_back(row);
        } else if(keyword == "STARTCHAR") {
            glyph = Glyph{};
            code = -1;
        } else if(keyword == "ENCODING") {
            words >> code;
        } else if(keyword == "DWIDTH") {
            words >> glyph.advance;
        } else if(keyword == "BBX") {
            words >> glyph.width >> glyph.height >> glyph.x_offset >> glyph.y_offset;
        } else if(keyword == "BITMAP") {
            in_bitmap = true;
        }
    }
    if(glyphs.empty()) fail("no glyphs in the requested ranges");
    return glyphs;
}

int range_check(int value, int low, int high, const char* what) {
    if(value < low || value > high) fail(std::string(what) + " out of range");
    return value;
}

std::vector<uint8_t> encode(const Options& options, const std::map<int, Glyph>& glyphs) {
    int top = -128, bottom = 127;
    for(const auto& [code, glyph] : glyphs) {
        if(glyph.height == 0) continue;
        top = std::max(top, glyph.y_offset + glyph.height);
        bottom = std::min(bottom, glyph.y_offset);
    }
    auto find = [&](int code) { return glyphs.count(code) ? &glyphs.at(code) : nullptr; };
    const Glyph* capital = find('A') ? find('A') : find('0');
    const Glyph* descender = find('g');
    const int ascent = capital ? capital->y_offset + capital->height : top;
    const int descent = descender ? descender->y_offset : 0;
    const int max_height = options.max_height >= 0 ? options.max_height : top - bottom;

    std::vector<uint8_t> out = {'K', 'F', 1, uint8_t(range_check(ascent, -128, 127, "ascent")),
        uint8_t(int8_t(range_check(descent, -128, 127, "descent"))),
        uint8_t(range_check(max_height, 0, 255, "max height")), uint8_t(glyphs.size()),
        uint8_t(glyphs.size() >> 8)};
    const size_t table = out.size();
    out.resize(table + glyphs.size() * 12);
    size_t index = 0;
    for(const auto& [code, glyph] : glyphs) {
        uint8_t* entry = &out[table + index * 12];
        const size_t offset = out.size();
        entry[0] = uint8_t(code);
        entry[1] = uint8_t(code >> 8);
        entry[2] = uint8_t(range_check(glyph.advance, 0, 255, "advance"));
        entry[3] = uint8_t(range_check(glyph.width, 0, 255, "width"));
        entry[4] = uint8_t(range_check(glyph.height, 0, 255, "height"));
        entry[5] = uint8_t(int8_t(range_check(glyph.x_offset, -128, 127, "x offset")));
        entry[6] = uint8_t(int8_t(range_check(glyph.y_offset, -128, 127, "y offset")));
        entry[7] = 0;
        for(int i = 0; i < 4; i++) entry[8 + i] = uint8_t(offset >> (8 * i));
        for(const auto& row : glyph.rows) {
            std::vector<uint8_t> bytes((glyph.width + 7) / 8);
            for(int c = 0; c < glyph.width; c++) {
                if(row[c]) bytes[c / 8] |= uint8_t(0x80 >> (c % 8));
            }
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        index++;
    }
    return out;
}

void write_source(const Options& options, const std::vector<uint8_t>& data) {
    std::ofstream out(options.output);
    if(!out) fail("cannot write " + options.output);
    out << "// Font data generated by fontconv; do not edit.\n";
    out << "#include <stdint.h>\n\n";
    out << "extern \"C\" const uint8_t " << options.name << "[" << data.size() << "] = {";
    for(size_t i = 0; i < data.size(); i++) {
        if(i % 16 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof(hex), " 0x%02X,", data[i]);
        out << hex;
    }
    out << "\n};\n";
    if(!out) fail("write failed for " + options.output);
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    write_source(options, encode(options, read_bdf(options)));
    return 0;
}
