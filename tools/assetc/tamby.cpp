// Asset compiler, "tamby" command: the pet's built-in animations to compiled animation tables.
//
// INPUT_DIR/manifest.txt lists the idle animations and INPUT_DIR/blocking.txt the blocking ones, in
// the card's manifest format ("Filetype: Korvex Animation Manifest", then per entry "Name",
// "Min butthurt", "Max butthurt", "Min level", "Max level", "Weight"). Each entry's folder
// INPUT_DIR/<Name>/ holds a meta.txt in the card's animation format ("Filetype: Korvex Animation")
// and its frames as frame_<n>.pbm. A folder holding a file "frame_rate" is a plain animated icon
// named A_<folder> (the level-up ceremonies). The output declares tamby_internal, tamby_blocking
// (with their sizes) and the icons.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "applications/services/desktop/animations/animation_manifest.h"
#include "assetc.h"

namespace fs = std::filesystem;

namespace assetc {

namespace {

// "Key: value" lines in file order, read front to back with each key where it is expected. A read
// that fails remembers what it expected, for the message.
class KeyValueFile : public AnimationManifestReader {
public:
    explicit KeyValueFile(const fs::path& path)
        : path_(path) {
        std::ifstream in(path);
        if(!in) fail("cannot open " + path.string());
        std::string line;
        while(std::getline(in, line)) {
            if(!line.empty() && line.back() == '\r') line.pop_back();
            if(line.empty() || line[0] == '#') continue;
            const size_t colon = line.find(':');
            if(colon == std::string::npos) fail(path.string() + ": not a key line: " + line);
            std::string value = line.substr(colon + 1);
            if(!value.empty() && value[0] == ' ') value.erase(0, 1);
            lines_.emplace_back(line.substr(0, colon), value);
        }
    }
    bool at_end() const {
        return next_ == lines_.size();
    }
    bool read_string(const char* key, std::string* value) override {
        if(at_end() || lines_[next_].first != key) return missed(key, "");
        *value = lines_[next_++].second;
        return true;
    }
    bool read_u32_list(const char* key, std::vector<uint32_t>* values) override {
        std::string text;
        if(!read_string(key, &text)) return false;
        std::istringstream numbers(text);
        values->clear();
        long long value;
        while(numbers >> value) {
            if(value < 0 || value > UINT32_MAX) return missed(key, " with numbers from 0 to 4294967295");
            values->push_back(uint32_t(value));
        }
        if(values->empty() || !numbers.eof()) return missed(key, " with numbers");
        return true;
    }
    bool read_u32(const char* key, uint32_t* value) override {
        std::vector<uint32_t> values;
        if(!read_u32_list(key, &values)) return false;
        if(values.size() != 1) return missed(key, " with one number");
        *value = values[0];
        return true;
    }
    void header(const std::string& filetype) {
        std::string type;
        uint32_t version;
        if(!read_string("Filetype", &type) || type != filetype) fail(path_.string() + ": file type is not " + filetype);
        if(!read_u32("Version", &version)) fail_expected();
    }
    // Ends the run with the key the last failing read expected.
    [[noreturn]] void fail_expected() const {
        fail(path_.string() + ": expected " + expected_ +
             (at_end() ? " at the end" : " before \"" + lines_[next_].first + "\""));
    }

private:
    bool missed(const char* key, const std::string& what) {
        expected_ = "\"" + std::string(key) + "\"" + what;
        return false;
    }

    fs::path path_;
    std::vector<std::pair<std::string, std::string>> lines_;
    size_t next_ = 0;
    std::string expected_;
};

struct AnimationSource {
    AnimationManifestEntry entry;
    AnimationMeta meta;
    std::vector<Picture> frames;
};

std::vector<AnimationManifestEntry> read_manifest(const fs::path& path) {
    KeyValueFile file(path);
    file.header(kAnimationManifestFiletype);
    std::vector<AnimationManifestEntry> entries;
    while(!file.at_end()) {
        AnimationManifestEntry entry;
        if(!animation_manifest_read_entry(file, &entry)) file.fail_expected();
        entries.push_back(entry);
    }
    return entries;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for(char c : text) {
        if(c == '\n') {
            out += "\\n";
        } else {
            if(c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

std::string align_name(AnimationBubbleAlign align) {
    static const char* const kNames[] = {"AlignLeft", "AlignRight", "AlignTop", "AlignBottom", "AlignCenter"};
    return kNames[size_t(align)];
}

AnimationSource read_animation(const fs::path& root, const AnimationManifestEntry& entry) {
    const fs::path dir = root / entry.name;
    const fs::path meta_path = dir / "meta.txt";
    KeyValueFile meta(meta_path);
    meta.header(kAnimationMetaFiletype);
    AnimationSource a;
    a.entry = entry;
    const char* fault = nullptr;
    switch(animation_meta_read(meta, &a.meta, &fault)) {
    case AnimationMetaResult::Ok: break;
    case AnimationMetaResult::Malformed: meta.fail_expected();
    case AnimationMetaResult::Refused: fail(meta_path.string() + ": " + fault);
    case AnimationMetaResult::BadBubbles: fail(meta_path.string() + ": the bubbles differ from \"Bubble slots\"");
    }
    if(!meta.at_end()) fail(meta_path.string() + ": unexpected key after the bubbles");
    const long width = long(a.meta.width), height = long(a.meta.height);
    for(uint32_t f = 0; f < a.meta.frame_files(); f++) {
        Picture frame = read_pbm(dir / ("frame_" + std::to_string(f) + ".pbm"));
        if(frame.width != width || frame.height != height) fail(dir.string() + ": frame size differs from meta.txt");
        a.frames.push_back(frame);
    }
    const std::string suffix = "_" + std::to_string(width) + "x" + std::to_string(height);
    if(entry.name.size() < suffix.size() || entry.name.compare(entry.name.size() - suffix.size(), suffix.size(), suffix)) {
        fail(entry.name + ": the name must end in " + suffix);
    }
    return a;
}

std::string frames_table(const std::string& symbol, const std::vector<Picture>& frames) {
    std::ostringstream out;
    for(size_t f = 0; f < frames.size(); f++) out << c_array(symbol + "_frame_" + std::to_string(f), stored_frame(frames[f]));
    out << "const uint8_t* const " << symbol << "_frames[] = {";
    for(size_t f = 0; f < frames.size(); f++) out << (f ? ", " : "") << symbol << "_frame_" << f;
    out << "};\n";
    return out.str();
}

std::string bubble_animation(const AnimationSource& a) {
    const std::string& s = a.entry.name;
    const AnimationMeta& m = a.meta;
    std::ostringstream out;
    out << frames_table(s, a.frames);
    out << "const uint8_t " << s << "_order[] = {";
    for(size_t i = 0; i < m.order.size(); i++) out << (i ? ", " : "") << unsigned(m.order[i]);
    out << "};\n";
    // Chains are written tail first so that each bubble can point at the next one.
    std::map<unsigned, std::vector<size_t>> by_slot;
    for(size_t i = 0; i < m.bubbles.size(); i++) by_slot[m.bubbles[i].slot].push_back(i);
    for(const auto& [slot, indexes] : by_slot) {
        for(size_t k = indexes.size(); k-- > 0;) {
            const AnimationMetaBubble& b = m.bubbles[indexes[k]];
            const std::string next =
                k + 1 < indexes.size() ? "&" + s + "_bubble_" + std::to_string(slot) + "_" + std::to_string(k + 1) : "nullptr";
            out << "const FrameBubble " << s << "_bubble_" << slot << "_" << k << " = {{" << unsigned(b.x) << ", "
                << unsigned(b.y) << ", " << c_string(b.text) << ", " << align_name(b.align_h) << ", "
                << align_name(b.align_v) << "}, " << unsigned(b.start_frame) << ", " << unsigned(b.end_frame) << ", "
                << next << "};\n";
        }
    }
    std::string slots = "nullptr";
    if(!by_slot.empty()) {
        out << "const FrameBubble* const " << s << "_slots[] = {";
        for(const auto& [slot, indexes] : by_slot) out << (slot ? ", " : "") << "&" << s << "_bubble_" << slot << "_0";
        out << "};\n";
        slots = s + "_slots";
    }
    out << "const BubbleAnimation " << s << "_animation = {" << slots << ", " << by_slot.size() << ", {"
        << a.frames[0].width << ", " << a.frames[0].height << ", " << a.frames.size() << ", " << m.rate << ", " << s
        << "_frames}, " << s << "_order, " << m.passive << ", " << m.active << ", " << m.cycles << ", " << m.duration
        << ", " << m.cooldown << ", nullptr};\n\n";
    return out.str();
}

std::string storage_table(const std::string& table, const std::vector<AnimationSource>& animations) {
    std::ostringstream out;
    out << "extern const StorageAnimation " << table << "[] = {\n";
    for(const AnimationSource& a : animations) {
        const AnimationManifestEntry& e = a.entry;
        out << "    {&" << e.name << "_animation, false, {\"" << e.name << "\", " << unsigned(e.min_butthurt) << ", "
            << unsigned(e.max_butthurt) << ", " << unsigned(e.min_level) << ", " << unsigned(e.max_level) << ", "
            << unsigned(e.weight) << "}},\n";
    }
    out << "};\nextern const size_t " << table << "_size = " << animations.size() << ";\n\n";
    return out.str();
}

std::vector<IconSource> read_icons(const fs::path& root) {
    std::vector<IconSource> icons;
    for(const auto& entry : fs::directory_iterator(root)) {
        if(!entry.is_directory() || !fs::exists(entry.path() / "frame_rate")) continue;
        IconSource icon;
        icon.name = "A_" + entry.path().filename().string();
        std::ifstream rate(entry.path() / "frame_rate");
        if(!(rate >> icon.frame_rate) || icon.frame_rate <= 0 || icon.frame_rate > 255) {
            fail(entry.path().string() + ": frame_rate must hold a number from 1 to 255");
        }
        for(const fs::path& path : pictures_in(entry.path())) icon.frames.push_back(read_pbm(path));
        if(icon.frames.size() < 2 || icon.frames.size() > 255) fail(entry.path().string() + ": needs 2 to 255 frames");
        icons.push_back(icon);
    }
    std::sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return icons;
}

} // namespace

void compile_tamby(const fs::path& input_dir, const fs::path& output_dir) {
    std::vector<AnimationSource> internal, blocking;
    for(const AnimationManifestEntry& entry : read_manifest(input_dir / "manifest.txt")) internal.push_back(read_animation(input_dir, entry));
    for(const AnimationManifestEntry& entry : read_manifest(input_dir / "blocking.txt")) blocking.push_back(read_animation(input_dir, entry));
    const std::vector<IconSource> icons = read_icons(input_dir);

    std::ostringstream header;
    header << "// The pet's built-in animations, generated by assetc; do not edit.\n#pragma once\n\n"
           << "#include <stddef.h>\n\n"
           << "#include \"applications/services/desktop/animations/animation_storage_i.h\"\n"
           << "#include \"applications/services/gui/icon.h\"\n\n"
           << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"
           << "extern const StorageAnimation tamby_internal[];\nextern const size_t tamby_internal_size;\n"
           << "extern const StorageAnimation tamby_blocking[];\nextern const size_t tamby_blocking_size;\n\n";
    for(const IconSource& icon : icons) header << "extern const Icon " << icon.name << ";\n";
    header << "\n#ifdef __cplusplus\n}\n#endif\n";

    std::ostringstream source;
    source << "// The pet's built-in animations, generated by assetc; do not edit.\n"
           << "#include \"assets/assets_tamby.h\"\n\n"
           << "#include \"applications/services/gui/icon_layout.h\"\n\n"
           << "namespace {\n\n";
    for(const AnimationSource& a : internal) source << bubble_animation(a);
    for(const AnimationSource& a : blocking) source << bubble_animation(a);
    for(const IconSource& icon : icons) source << frames_table(icon.name, icon.frames) << "\n";
    source << "} // namespace\n\n";
    source << storage_table("tamby_internal", internal) << storage_table("tamby_blocking", blocking);
    for(const IconSource& icon : icons) {
        source << "extern const Icon " << icon.name << " = {" << icon.frames[0].width << ", " << icon.frames[0].height
               << ", " << icon.frames.size() << ", " << icon.frame_rate << ", " << icon.name << "_frames};\n";
    }
    fs::create_directories(output_dir);
    write_file(output_dir / "assets_tamby.h", header.str());
    write_file(output_dir / "assets_tamby.cpp", source.str());
}

} // namespace assetc
