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
#include <set>
#include <sstream>

#include "assetc.h"

namespace fs = std::filesystem;

namespace assetc {

namespace {

constexpr size_t kMaxBubbleText = 100;
constexpr int kScreenWidth = 128;
constexpr int kScreenHeight = 64;

// "Key: value" lines in file order, read front to back with each key where it is expected.
class KeyValueFile {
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
    bool next_is(const std::string& key) const {
        return !at_end() && lines_[next_].first == key;
    }
    std::string text(const std::string& key) {
        if(!next_is(key)) fail(path_.string() + ": expected \"" + key + "\"");
        return lines_[next_++].second;
    }
    std::vector<long> numbers(const std::string& key) {
        std::istringstream values(text(key));
        std::vector<long> out;
        long value;
        while(values >> value) out.push_back(value);
        if(out.empty() || !values.eof()) fail(path_.string() + ": \"" + key + "\" needs numbers");
        return out;
    }
    long number(const std::string& key, long min, long max) {
        const std::vector<long> values = numbers(key);
        if(values.size() != 1 || values[0] < min || values[0] > max) {
            fail(path_.string() + ": \"" + key + "\" must be one number from " + std::to_string(min) + " to " +
                 std::to_string(max));
        }
        return values[0];
    }
    void header(const std::string& filetype) {
        if(text("Filetype") != filetype) fail(path_.string() + ": file type is not " + filetype);
        number("Version", 0, 0xFFFFFFFF);
    }

private:
    fs::path path_;
    std::vector<std::pair<std::string, std::string>> lines_;
    size_t next_ = 0;
};

struct ManifestEntry {
    std::string name;
    long ranges[5];
};

struct BubbleSource {
    long slot, x, y, start, end;
    std::string text, align_h, align_v;
};

struct AnimationSource {
    ManifestEntry entry;
    long passive, active, cycles, rate, duration, cooldown;
    std::vector<long> order;
    std::vector<Picture> frames;
    std::vector<BubbleSource> bubbles;
};

std::vector<ManifestEntry> read_manifest(const fs::path& path) {
    KeyValueFile file(path);
    file.header("Korvex Animation Manifest");
    std::vector<ManifestEntry> entries;
    static const char* const kKeys[5] = {"Min butthurt", "Max butthurt", "Min level", "Max level", "Weight"};
    while(!file.at_end()) {
        ManifestEntry entry;
        entry.name = file.text("Name");
        for(int i = 0; i < 5; i++) entry.ranges[i] = file.number(kKeys[i], 0, 255);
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

std::string align_name(const std::string& word, const fs::path& path) {
    static const std::set<std::string> kWords = {"Left", "Right", "Top", "Bottom", "Center"};
    if(!kWords.count(word)) fail(path.string() + ": unknown alignment " + word);
    return "Align" + word;
}

std::string unescape(const std::string& text) {
    std::string out;
    for(size_t i = 0; i < text.size(); i++) {
        if(text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

AnimationSource read_animation(const fs::path& root, const ManifestEntry& entry) {
    const fs::path dir = root / entry.name;
    const fs::path meta_path = dir / "meta.txt";
    KeyValueFile meta(meta_path);
    meta.header("Korvex Animation");
    AnimationSource a;
    a.entry = entry;
    const long width = meta.number("Width", 1, kScreenWidth);
    const long height = meta.number("Height", 1, kScreenHeight);
    a.passive = meta.number("Passive frames", 0, 255);
    a.active = meta.number("Active frames", 0, 255);
    a.order = meta.numbers("Frames order");
    const long count = a.passive + a.active;
    if(count == 0 || count > 255 || long(a.order.size()) != count) fail(meta_path.string() + ": frames order");
    for(long value : a.order) {
        if(value < 0 || value >= count) fail(meta_path.string() + ": frames order value out of range");
    }
    a.cycles = meta.number("Active cycles", 0, 255);
    if(a.active > 0 && (a.cycles == 0 || a.passive + a.active * a.cycles > 255)) {
        fail(meta_path.string() + ": active cycles do not fit the frame counter");
    }
    a.rate = meta.number("Frame rate", 0, 255);
    a.duration = meta.number("Duration", 0, 0xFFFF);
    a.cooldown = meta.number("Active cooldown", 0, 0xFFFF);
    const long slots = meta.number("Bubble slots", 0, 20);
    long current_slot = -1;
    while(meta.next_is("Slot")) {
        BubbleSource b;
        b.slot = meta.number("Slot", 0, 19);
        if(b.slot != current_slot && b.slot != current_slot + 1) fail(meta_path.string() + ": slots out of order");
        current_slot = b.slot;
        b.x = meta.number("X", 0, 255);
        b.y = meta.number("Y", 0, 255);
        b.text = meta.text("Text");
        if(b.text.size() > kMaxBubbleText) fail(meta_path.string() + ": bubble text too long");
        b.text = unescape(b.text);
        b.align_h = align_name(meta.text("AlignH"), meta_path);
        b.align_v = align_name(meta.text("AlignV"), meta_path);
        b.start = meta.number("StartFrame", 0, 255);
        b.end = meta.number("EndFrame", 0, 255);
        a.bubbles.push_back(b);
    }
    if(!meta.at_end()) fail(meta_path.string() + ": unexpected key after the bubbles");
    if(current_slot + 1 != slots) fail(meta_path.string() + ": \"Bubble slots\" differs from the bubbles");
    const long last_frame = *std::max_element(a.order.begin(), a.order.end());
    for(long f = 0; f <= last_frame; f++) {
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
    std::ostringstream out;
    out << frames_table(s, a.frames);
    out << "const uint8_t " << s << "_order[] = {";
    for(size_t i = 0; i < a.order.size(); i++) out << (i ? ", " : "") << a.order[i];
    out << "};\n";
    // Chains are written tail first so that each bubble can point at the next one.
    std::map<long, std::vector<size_t>> by_slot;
    for(size_t i = 0; i < a.bubbles.size(); i++) by_slot[a.bubbles[i].slot].push_back(i);
    for(const auto& [slot, indexes] : by_slot) {
        for(size_t k = indexes.size(); k-- > 0;) {
            const BubbleSource& b = a.bubbles[indexes[k]];
            const std::string next =
                k + 1 < indexes.size() ? "&" + s + "_bubble_" + std::to_string(slot) + "_" + std::to_string(k + 1) : "nullptr";
            out << "const FrameBubble " << s << "_bubble_" << slot << "_" << k << " = {{" << b.x << ", " << b.y << ", "
                << c_string(b.text) << ", " << b.align_h << ", " << b.align_v << "}, " << b.start << ", " << b.end
                << ", " << next << "};\n";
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
        << a.frames[0].width << ", " << a.frames[0].height << ", " << a.frames.size() << ", " << a.rate << ", " << s
        << "_frames}, " << s << "_order, " << a.passive << ", " << a.active << ", " << a.cycles << ", " << a.duration
        << ", " << a.cooldown << ", nullptr};\n\n";
    return out.str();
}

std::string storage_table(const std::string& table, const std::vector<AnimationSource>& animations) {
    std::ostringstream out;
    out << "extern const StorageAnimation " << table << "[] = {\n";
    for(const AnimationSource& a : animations) {
        const long* r = a.entry.ranges;
        out << "    {&" << a.entry.name << "_animation, false, {\"" << a.entry.name << "\", " << r[0] << ", " << r[1]
            << ", " << r[2] << ", " << r[3] << ", " << r[4] << "}},\n";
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
    for(const ManifestEntry& entry : read_manifest(input_dir / "manifest.txt")) internal.push_back(read_animation(input_dir, entry));
    for(const ManifestEntry& entry : read_manifest(input_dir / "blocking.txt")) blocking.push_back(read_animation(input_dir, entry));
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
