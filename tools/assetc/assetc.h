// Asset compiler internals shared by its commands: pictures, stored frames and generated C arrays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace assetc {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bitmap;
};

struct IconSource {
    std::string name;
    int frame_rate = 0;
    std::vector<Picture> frames;
};

// Prints the message and ends the tool with status 1.
[[noreturn]] void fail(const std::string& message);

// A plain PBM (P1) picture as a bitmap: rows of ceil(width / 8) bytes, bit 0 leftmost, 1 = ink.
Picture read_pbm(const std::filesystem::path& path);

// The frame as the firmware stores it: a raw block or, where smaller, a compressed one.
std::vector<uint8_t> stored_frame(const Picture& picture);

// The PBM files of a folder in name order.
std::vector<std::filesystem::path> pictures_in(const std::filesystem::path& dir);

void write_file(const std::filesystem::path& path, const std::string& content);

// "const uint8_t NAME[] = {...};" with a line break every 16 bytes.
std::string c_array(const std::string& name, const std::vector<uint8_t>& bytes);

// The pet's built-in animations below INPUT_DIR to OUTPUT_DIR/assets_tamby.{h,cpp}.
void compile_tamby(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir);

} // namespace assetc
