// Asset compiler: turns icon sources into the firmware's compiled icon tables.
//
// Usage: assetc icons INPUT_DIR OUTPUT_DIR
//        assetc tamby INPUT_DIR OUTPUT_DIR
// Below INPUT_DIR, every plain PBM file (P1) is a still icon named I_<file name>; every folder that
// holds a file "frame_rate" (frames per second) is an animation named A_<folder name> whose frames
// are the folder's PBM files in name order. A name ending in _<W>x<H> or _<N>px (or, for an
// animation, _<N>) must match the picture's size. Each frame is stored as a raw block (0, then the
// bitmap) or, where that is smaller, a compressed block (1, 0, payload size little-endian, LZSS
// payload with window 8 and look-ahead 4). Bitmaps are rows of ceil(width / 8) bytes, bit 0 the
// leftmost pixel, 1 = ink.
// Writes OUTPUT_DIR/assets_icons.h and OUTPUT_DIR/assets_icons.cpp.
//
// "tamby" compiles the pet's built-in animations (see tamby.cpp) into OUTPUT_DIR/assets_tamby.h and
// OUTPUT_DIR/assets_tamby.cpp.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "assetc.h"
#include "lib/platform/lzss/heatshrink_encoder.h"

namespace fs = std::filesystem;

namespace assetc {

// The canvas decodes icon frames into a buffer of this size.
constexpr size_t kMaxBitmapSize = 1024;
constexpr size_t kMaxPayload = 0xFFFF;

void fail(const std::string& message) {
    std::cerr << "assetc: " << message << "\n";
    std::exit(1);
}

Picture read_pbm(const fs::path& path) {
    std::ifstream in(path);
    if(!in) fail("cannot open " + path.string());
    std::string text;
    std::string line;
    while(std::getline(in, line)) {
        const auto hash = line.find('#');
        text += line.substr(0, hash) + "\n";
    }
    std::istringstream tokens(text);
    std::string magic;
    Picture picture;
    tokens >> magic >> picture.width >> picture.height;
    if(magic != "P1" || !tokens || picture.width <= 0 || picture.height <= 0) {
        fail(path.string() + ": not a plain PBM (P1) picture");
    }
    const size_t row_bytes = size_t(picture.width + 7) / 8;
    picture.bitmap.assign(row_bytes * picture.height, 0);
    int index = 0;
    char c;
    while(tokens.get(c)) {
        if(c != '0' && c != '1') {
            if(!std::isspace(static_cast<unsigned char>(c))) fail(path.string() + ": unexpected character in pixels");
            continue;
        }
        if(index >= picture.width * picture.height) fail(path.string() + ": more pixels than the size says");
        if(c == '1') {
            const int row = index / picture.width;
            const int col = index % picture.width;
            picture.bitmap[row * row_bytes + col / 8] |= uint8_t(1U << (col % 8));
        }
        index++;
    }
    if(index != picture.width * picture.height) fail(path.string() + ": fewer pixels than the size says");
    if(picture.bitmap.size() > kMaxBitmapSize) fail(path.string() + ": larger than the icon decode buffer");
    return picture;
}

void check_size_in_name(const IconSource& icon) {
    static const std::regex with_height(".*_([0-9]+)x([0-9]+)");
    static const std::regex square(".*_([0-9]+)px");
    static const std::regex animation_square("A_.*_([0-9]+)");
    std::smatch match;
    int width = -1, height = -1;
    if(std::regex_match(icon.name, match, with_height)) {
        width = std::stoi(match[1]);
        height = std::stoi(match[2]);
    } else if(std::regex_match(icon.name, match, square) || std::regex_match(icon.name, match, animation_square)) {
        width = height = std::stoi(match[1]);
    }
    for(const Picture& frame : icon.frames) {
        if(frame.width != icon.frames[0].width || frame.height != icon.frames[0].height) {
            fail(icon.name + ": frames differ in size");
        }
    }
    if(width >= 0 && (icon.frames[0].width != width || icon.frames[0].height != height)) {
        fail(icon.name + ": picture is " + std::to_string(icon.frames[0].width) + "x" +
             std::to_string(icon.frames[0].height) + ", the name says otherwise");
    }
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& data) {
    HeatshrinkEncoder* encoder = heatshrink_encoder_alloc(8, 4);
    if(!encoder) fail("encoder allocation failed");
    std::vector<uint8_t> out;
    uint8_t chunk[256];
    auto drain = [&]() {
        HeatshrinkEncoderPollResult result;
        do {
            size_t polled = 0;
            result = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &polled);
            if(result < 0) fail("encoder poll failed");
            out.insert(out.end(), chunk, chunk + polled);
        } while(result == HeatshrinkEncoderPollMore);
    };
    size_t sunk = 0;
    while(sunk < data.size()) {
        size_t taken = 0;
        if(heatshrink_encoder_sink(encoder, data.data() + sunk, data.size() - sunk, &taken) < 0) {
            fail("encoder sink failed");
        }
        sunk += taken;
        drain();
    }
    while(heatshrink_encoder_finish(encoder) == HeatshrinkEncoderFinishMore) drain();
    heatshrink_encoder_free(encoder);
    return out;
}

std::vector<uint8_t> stored_frame(const Picture& picture) {
    const std::vector<uint8_t> payload = compress(picture.bitmap);
    std::vector<uint8_t> block;
    if(payload.size() <= kMaxPayload && 4 + payload.size() < picture.bitmap.size() + 1) {
        block = {1, 0, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
        block.insert(block.end(), payload.begin(), payload.end());
    } else {
        block = {0};
        block.insert(block.end(), picture.bitmap.begin(), picture.bitmap.end());
    }
    return block;
}

std::vector<fs::path> pictures_in(const fs::path& dir) {
    std::vector<fs::path> paths;
    for(const auto& entry : fs::directory_iterator(dir)) {
        if(entry.is_regular_file() && entry.path().extension() == ".pbm") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<IconSource> collect(const fs::path& root) {
    std::vector<IconSource> icons;
    std::vector<fs::path> animation_dirs;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        if(entry.is_regular_file() && entry.path().filename() == "frame_rate") {
            animation_dirs.push_back(entry.path().parent_path());
        }
    }
    auto inside_animation = [&](const fs::path& path) {
        return std::find(animation_dirs.begin(), animation_dirs.end(), path.parent_path()) != animation_dirs.end();
    };
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        if(!entry.is_regular_file() || entry.path().extension() != ".pbm" || inside_animation(entry.path())) continue;
        IconSource icon;
        icon.name = "I_" + entry.path().stem().string();
        icon.frames.push_back(read_pbm(entry.path()));
        icons.push_back(icon);
    }
    for(const fs::path& dir : animation_dirs) {
        IconSource icon;
        icon.name = "A_" + dir.filename().string();
        std::ifstream rate(dir / "frame_rate");
        if(!(rate >> icon.frame_rate) || icon.frame_rate <= 0 || icon.frame_rate > 255) {
            fail(dir.string() + ": frame_rate must hold a number from 1 to 255");
        }
        for(const fs::path& path : pictures_in(dir)) icon.frames.push_back(read_pbm(path));
        if(icon.frames.empty() || icon.frames.size() > 255) fail(dir.string() + ": needs 1 to 255 frames");
        icons.push_back(icon);
    }
    for(const IconSource& icon : icons) check_size_in_name(icon);
    std::sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for(size_t i = 1; i < icons.size(); i++) {
        if(icons[i].name == icons[i - 1].name) fail("two icons named " + icons[i].name);
    }
    return icons;
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if(!out) fail("cannot write " + path.string());
}

void write_outputs(const std::vector<IconSource>& icons, const fs::path& out_dir) {
    std::ostringstream header;
    header << "// Compiled icons, generated by assetc; do not edit.\n#pragma once\n\n"
           << "#include \"applications/services/gui/icon.h\"\n\n"
           << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    for(const IconSource& icon : icons) header << "extern const Icon " << icon.name << ";\n";
    header << "\n#ifdef __cplusplus\n}\n#endif\n";

    std::ostringstream source;
    source << "// Compiled icons, generated by assetc; do not edit.\n"
           << "#include \"assets/assets_icons.h\"\n\n"
           << "#include \"applications/services/gui/icon_layout.h\"\n\n"
           << "namespace {\n";
    for(const IconSource& icon : icons) {
        for(size_t f = 0; f < icon.frames.size(); f++) {
            source << c_array(icon.name + "_frame_" + std::to_string(f), stored_frame(icon.frames[f]));
        }
        source << "const uint8_t* const " << icon.name << "_frames[] = {";
        for(size_t f = 0; f < icon.frames.size(); f++) source << (f ? ", " : "") << icon.name << "_frame_" << f;
        source << "};\n\n";
    }
    source << "} // namespace\n\n";
    for(const IconSource& icon : icons) {
        source << "const Icon " << icon.name << " = {" << icon.frames[0].width << ", " << icon.frames[0].height
               << ", " << icon.frames.size() << ", " << icon.frame_rate << ", " << icon.name << "_frames};\n";
    }

    fs::create_directories(out_dir);
    write_file(out_dir / "assets_icons.h", header.str());
    write_file(out_dir / "assets_icons.cpp", source.str());
}

std::string c_array(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    out << "const uint8_t " << name << "[] = {";
    for(size_t i = 0; i < bytes.size(); i++) {
        if(i % 16 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof(hex), " 0x%02X,", bytes[i]);
        out << hex;
    }
    out << "\n};\n";
    return out.str();
}

} // namespace assetc

using namespace assetc;

int main(int argc, char** argv) {
    const std::string usage = "usage: assetc icons|tamby INPUT_DIR OUTPUT_DIR";
    if(argc != 4) fail(usage);
    if(std::string(argv[1]) == "tamby") {
        compile_tamby(argv[2], argv[3]);
        return 0;
    }
    if(std::string(argv[1]) != "icons") fail(usage);
    const std::vector<IconSource> icons = collect(argv[2]);
    if(icons.empty()) fail(std::string("no icons below ") + argv[2]);
    write_outputs(icons, argv[3]);
    return 0;
}
