// ARM relocations against Debian's arm-none-eabi toolchain: each case assembles a small package
// object and a firmware object that defines its imports at fixed addresses, links both with
// arm-none-eabi-ld, then applies the object's own ".rel" entries with elf_arm_relocate at the
// addresses the linker chose and expects the linker's bytes.
#include "lib/korvex_application/elf_arm_reloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Just enough of an ELF32 little-endian reader for relocatable objects and linked images.
class Elf32 {
public:
    struct Section {
        std::string name;
        uint32_t type, flags, addr, offset, size, link, info;
    };
    struct Symbol {
        std::string name;
        uint32_t value;
        uint8_t info;
        uint16_t shndx;
    };
    struct Rel {
        uint32_t offset;
        uint32_t symbol;
        uint32_t type;
    };

    explicit Elf32(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        if(bytes_.size() < 52 || std::memcmp(bytes_.data(), "\x7f" "ELF\x01\x01", 6) != 0) {
            ADD_FAILURE() << path << " is not a little-endian ELF32 file";
            return;
        }
        const uint32_t shoff = u32(32);
        const uint16_t shnum = u16(48), shstrndx = u16(50);
        for(uint16_t i = 0; i < shnum; i++) {
            const uint32_t h = shoff + i * 40u;
            sections_.push_back({"", u32(h + 4), u32(h + 8), u32(h + 12), u32(h + 16), u32(h + 20),
                                 u32(h + 24), u32(h + 28)});
            names_.push_back(u32(h));
        }
        for(size_t i = 0; i < sections_.size(); i++) {
            sections_[i].name = string_at(sections_[shstrndx].offset + names_[i]);
        }
    }

    const std::vector<Section>& sections() const { return sections_; }

    const Section* find(const std::string& name) const {
        for(const auto& s : sections_) {
            if(s.name == name) return &s;
        }
        return nullptr;
    }

    std::vector<uint8_t> data(const Section& s) const {
        return {bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.size};
    }

    std::vector<Symbol> symbols() const {
        std::vector<Symbol> out;
        const Section* symtab = find(".symtab");
        if(!symtab) return out;
        const Section& strtab = sections_[symtab->link];
        for(uint32_t at = symtab->offset; at + 16 <= symtab->offset + symtab->size; at += 16) {
            out.push_back({string_at(strtab.offset + u32(at)), u32(at + 4), bytes_[at + 12], u16(at + 14)});
        }
        return out;
    }

    std::vector<Rel> rels(const Section& s) const {
        std::vector<Rel> out;
        for(uint32_t at = s.offset; at + 8 <= s.offset + s.size; at += 8) {
            out.push_back({u32(at), u32(at + 4) >> 8, u32(at + 4) & 0xFF});
        }
        return out;
    }

private:
    uint16_t u16(size_t at) const { return uint16_t(bytes_[at] | bytes_[at + 1] << 8); }
    uint32_t u32(size_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }
    std::string string_at(size_t at) const { return reinterpret_cast<const char*>(bytes_.data() + at); }

    std::vector<uint8_t> bytes_;
    std::vector<Section> sections_;
    std::vector<uint32_t> names_;
};

enum class Kind { Thumb, Arm, Data };

// A firmware symbol the package imports, defined alone in a section placed at `address`.
struct Import {
    std::string name;
    uint32_t address;
    Kind kind;
};

std::string hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string firmware_source(const std::vector<Import>& imports) {
    std::string s = "    .syntax unified\n";
    for(const auto& i : imports) {
        s += "    .section .fw." + i.name + (i.kind == Kind::Data ? ",\"aw\"\n" : ",\"ax\"\n");
        s += "    .global " + i.name + "\n";
        switch(i.kind) {
        case Kind::Thumb:
            s += "    .thumb\n    .type " + i.name + ",%function\n    .thumb_func\n" + i.name + ": bx lr\n";
            break;
        case Kind::Arm:
            s += "    .arm\n    .type " + i.name + ",%function\n" + i.name + ": bx lr\n";
            break;
        case Kind::Data:
            s += i.name + ": .word 0\n";
            break;
        }
    }
    return s;
}

// A scratch folder for one case, with the two tools run inside it.
class Toolchain {
public:
    Toolchain() {
        char pattern[] = "/tmp/elf_arm_reloc.XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~Toolchain() { fs::remove_all(dir_); }

    static bool installed() {
        return fs::exists(KORVEX_ARM_GCC) && fs::exists(KORVEX_ARM_LD);
    }

    fs::path assemble(const std::string& name, const std::string& arch, const std::string& source) {
        std::ofstream(dir_ / (name + ".s")) << source;
        run(std::string(KORVEX_ARM_GCC) + " -c " + arch + " -mthumb " + name + ".s -o " + name + ".o");
        return dir_ / (name + ".o");
    }

    // Links the objects with each "--section-start" given; returns the image.
    fs::path link(const std::vector<fs::path>& objects, const std::vector<std::pair<std::string, uint32_t>>& starts) {
        std::string command = std::string(KORVEX_ARM_LD) + " -o image.elf -e 0 --no-warn-rwx-segments";
        for(const auto& [section, address] : starts) command += " --section-start=" + section + "=" + hex(address);
        for(const auto& o : objects) command += " " + o.string();
        run(command);
        return dir_ / "image.elf";
    }

private:
    void run(const std::string& command) {
        const std::string log = (dir_ / "log").string();
        const int status = std::system(("cd " + dir_.string() + " && " + command + " >" + log + " 2>&1").c_str());
        std::ifstream in(log);
        const std::string output(std::istreambuf_iterator<char>(in), {});
        ASSERT_EQ(status, 0) << command << "\n" << output;
    }

    fs::path dir_;
};

// The value a linked image gives the symbol an object's relocation names.
uint32_t symbol_value(const Elf32& object, const Elf32& image, uint32_t index) {
    const Elf32::Symbol symbol = object.symbols().at(index);
    if((symbol.info & 0xF) == 3 /* STT_SECTION */) {
        return image.find(object.sections().at(symbol.shndx).name)->addr;
    }
    for(const auto& s : image.symbols()) {
        if(s.name == symbol.name) return s.value;
    }
    ADD_FAILURE() << "symbol " << symbol.name << " missing from the image";
    return 0;
}

bool no_trampoline(void*, uint32_t target, uint32_t*) {
    ADD_FAILURE() << "trampoline asked for " << hex(target) << " though the target is in reach";
    return false;
}

struct Relocated {
    std::vector<uint8_t> ours;
    std::vector<uint8_t> linker;
};

// Applies every ".rel" entry of `object` for `section` (as `type_override` when non-zero) at the
// image's address for it, with `symbols` naming the value each symbol gets (the image's own
// value unless given).
Relocated relocate_section(const Elf32& object, const Elf32& image, const std::string& section,
                           uint32_t type_override = 0, ElfArmTrampolineCallback trampoline = no_trampoline,
                           void* context = nullptr,
                           const std::vector<std::pair<std::string, uint32_t>>& symbols = {}) {
    const Elf32::Section* in = object.find(section);
    const Elf32::Section* rel = object.find(".rel" + section);
    const Elf32::Section* out = image.find(section);
    EXPECT_TRUE(in && rel && out) << section;
    if(!in || !rel || !out) return {};
    Relocated result{object.data(*in), image.data(*out)};
    result.linker.resize(in->size);
    for(const auto& r : object.rels(*rel)) {
        uint32_t value = symbol_value(object, image, r.symbol);
        for(const auto& [name, given] : symbols) {
            if(object.symbols().at(r.symbol).name == name) value = given;
        }
        const uint32_t type = type_override ? type_override : r.type;
        EXPECT_EQ(elf_arm_relocate(type, result.ours.data() + r.offset, in->size - r.offset,
                                   out->addr + r.offset, value, trampoline, context),
                  ElfArmRelocOk)
            << section << "+" << hex(r.offset) << " type " << type;
    }
    return result;
}

std::string dump(const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    for(size_t i = 0; i < bytes.size(); i++) {
        out << (i % 4 ? "" : i ? "\n" : "") << std::hex << (bytes[i] < 16 ? "0" : "") << int(bytes[i]) << " ";
    }
    return out.str();
}

constexpr const char* kCortexM4 = "-mcpu=cortex-m4";
// Only an architecture with both states lets the linker turn BL into BLX for an ARM-state target.
constexpr const char* kArmV7A = "-march=armv7-a";

struct LinkCase {
    const char* id;
    const char* name;
    const char* arch;
    std::string source;
    std::vector<std::pair<std::string, uint32_t>> starts; // package sections
    std::vector<Import> imports;
    std::vector<std::string> sections; // package sections to compare
    uint32_t type_override = 0;
};

std::vector<LinkCase> link_cases() {
    const std::string head = "    .syntax unified\n    .thumb\n";
    return {
        {"Words", "ABS32, REL32 and TARGET1 to functions of either state, data and own symbols", kArmV7A,
         head +
             "    .text\n    .global entry\n    .type entry,%function\n    .thumb_func\nentry: bx lr\n"
             "    .data\nown: .word 1\n"
             "    .word fw_call, fw_arm, fw_table, fw_table + 8, fw_table - 12, entry, own + 4\n"
             "    .word fw_table - ., fw_low - ., fw_call - ., fw_table - . + 0x30, fw_low - . - 8\n"
             "    .text\n    .word own - . + 2\n"
             "    .section .init_array,\"aw\",%init_array\n    .word entry(target1), fw_call(target1)\n",
         {{".text", 0x20001000}, {".data", 0x20002000}, {".init_array", 0x20002400}},
         {{"fw_call", 0x08004a00, Kind::Thumb},
          {"fw_arm", 0x08004b00, Kind::Arm},
          {"fw_table", 0x0801f000, Kind::Data},
          {"fw_low", 0x00000004, Kind::Data}},
         {".text", ".data", ".init_array"}},
        {"MovwMovt", "addends of either sign, carries and borrows between the halves", kCortexM4,
         head +
             "    .text\n"
             "    movw r0, #:lower16:fw_table\n    movt r0, #:upper16:fw_table\n"
             "    movw r1, #:lower16:fw_edge - 4\n    movt r1, #:upper16:fw_edge - 4\n"
             "    movw r2, #:lower16:fw_table + 0x7fff\n    movt r2, #:upper16:fw_table + 0x7fff\n"
             "    movw r3, #:lower16:fw_edge - 0x8000\n    movt r3, #:upper16:fw_edge - 0x8000\n"
             "    movw r8, #:lower16:fw_call\n    movt r12, #:upper16:fw_call\n"
             "    movw r4, #:lower16:own + 6\n    movt r4, #:upper16:own + 6\n"
             "    .data\nown: .word 0\n",
         {{".text", 0x20001000}, {".data", 0x2000fffc}},
         {{"fw_table", 0x2001a5f0, Kind::Data},
          {"fw_edge", 0x20010002, Kind::Data},
          {"fw_call", 0x0800fffe, Kind::Thumb}},
         {".text"}},
        {"ThumbBranches", "BL and B.W to Thumb functions ahead, behind and at the ends of the linker's reach", kCortexM4,
         head +
             "    .text\n    bl fw_ahead\n    b.w fw_ahead\n    bl fw_behind\n    nop\n    b.w fw_behind\n"
             "    bl local_fn\n"
             "    .section .text.far,\"ax\",%progbits\n"
             "    .global local_fn\n    .type local_fn,%function\n    .thumb_func\nlocal_fn: bx lr\n"
             "    .section .edge,\"ax\",%progbits\n"
             "    bl fw_max\n    bl fw_min\n    b.w fw_max_b\n",
         {{".text", 0x20001000}, {".edge", 0x08800000}},
         {{"fw_ahead", 0x20030010, Kind::Thumb},
          {"fw_behind", 0x1f003000, Kind::Thumb},
          // From .edge: the BL at 0x08800004 reaches back to 0x08800008 - 0x1000000. Forward, the
          // linker stops one halfword short of the true reach (ReachEdges covers that one).
          {"fw_max", 0x09800000, Kind::Thumb},
          {"fw_min", 0x07800008, Kind::Thumb},
          {"fw_max_b", 0x09800008, Kind::Thumb}},
         {".text", ".edge"}},
        {"Blx", "BL to ARM-state functions becomes BLX, from word and halfword places", kArmV7A,
         head + "    .text\n    bl fw_arm_ahead\n    nop\n    bl fw_arm_ahead\n    bl fw_arm_behind\n"
                "    nop\n    bl fw_arm_behind\n    bl fw_thumb\n",
         {{".text", 0x20001000}},
         {{"fw_arm_ahead", 0x20050000, Kind::Arm},
          {"fw_arm_behind", 0x2000f004, Kind::Arm},
          {"fw_thumb", 0x2000f102, Kind::Thumb}},
         {".text"}},
        {"ArmCall", "R_ARM_CALL takes the Thumb BL encoding", kCortexM4,
         head + "    .text\n    bl fw_call\n    nop\n    bl fw_call\n",
         {{".text", 0x20001000}},
         {{"fw_call", 0x20004a00, Kind::Thumb}},
         {".text"},
         R_ARM_CALL},
    };
}

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ElfArmRelocLink : public testing::TestWithParam<LinkCase> {};

TEST_P(ElfArmRelocLink, MatchesTheLinker) {
    ASSERT_TRUE(Toolchain::installed()) << "arm-none-eabi-gcc/ld missing: run scripts/setup.sh --tests";
    const LinkCase& c = GetParam();
    Toolchain tools;
    const fs::path package = tools.assemble("package", c.arch, c.source);
    const fs::path firmware = tools.assemble("firmware", c.arch, firmware_source(c.imports));
    auto starts = c.starts;
    for(const auto& i : c.imports) starts.emplace_back(".fw." + i.name, i.address);
    const fs::path image_path = tools.link({package, firmware}, starts);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const Elf32 object(package), image(image_path);
    for(const auto& section : c.sections) {
        const Relocated r = relocate_section(object, image, section, c.type_override);
        EXPECT_EQ(dump(r.ours), dump(r.linker)) << section;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfArmRelocLink, testing::ValuesIn(link_cases()),
                         [](const auto& info) { return std::string(info.param.id); });

// Branches beyond their reach go through the trampoline the loader hands out. The linker would
// insert its own veneers there, so it judges the branch to the trampoline instead: the same
// object linked with the callee placed where the trampoline is must give the same bytes.
struct TrampolineRecorder {
    uint32_t address;
    std::vector<uint32_t> targets;

    static bool give(void* context, uint32_t target, uint32_t* trampoline) {
        auto* self = static_cast<TrampolineRecorder*>(context);
        self->targets.push_back(target);
        *trampoline = self->address;
        return true;
    }
};

struct FarCase {
    const char* name;
    const char* arch;
    const char* body; // branches to "far" from .text at 0x20001000
    uint32_t far;     // the value the package's "far" resolves to
    uint32_t trampoline;
};

TEST(ElfArmRelocTrampoline, BranchesOutOfReachGoThroughTheTrampoline) {
    ASSERT_TRUE(Toolchain::installed()) << "arm-none-eabi-gcc/ld missing: run scripts/setup.sh --tests";
    const FarCase cases[] = {
        {"Thumb function just past the forward reach", kCortexM4, "bl far\n b.w far\n",
         (0x20001008 + 0xfffffe + 2) | 1, 0x20000f00},
        {"Thumb function just past the backward reach", kCortexM4, "nop\n bl far\n nop\n b.w far\n",
         (0x20001006 - 0x1000000 - 2) | 1, 0x20001400},
        {"Thumb function far away in flash", kCortexM4, "bl far\n", 0x08000101, 0x20001100},
        // A BL from a halfword place to a trampoline keeps its exact offset: rounding it to a
        // word, as for a BLX, would land in the middle of the trampoline.
        {"ARM-state function past the BLX reach, from a halfword place", kArmV7A, "nop\n bl far\n",
         0x08000200, 0x20001100},
        {"B.W to an ARM-state function in reach", kArmV7A, "b.w far\n nop\n b.w far\n", 0x20001800,
         0x20001200},
        {"BL to an ARM-state address that is not a word", kArmV7A, "bl far\n", 0x20001802, 0x20001300},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Toolchain tools;
        const std::string source = std::string("    .syntax unified\n    .thumb\n    .text\n") + c.body;
        const fs::path package = tools.assemble("package", c.arch, source);
        const fs::path firmware = tools.assemble("firmware", c.arch, firmware_source({{"far", c.trampoline, Kind::Thumb}}));
        const fs::path image_path = tools.link({package, firmware}, {{".text", 0x20001000}, {".fw.far", c.trampoline}});
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        const Elf32 object(package), image(image_path);
        TrampolineRecorder recorder{c.trampoline, {}};
        const Relocated r = relocate_section(object, image, ".text", 0, TrampolineRecorder::give, &recorder, {{"far", c.far}});
        EXPECT_EQ(dump(r.ours), dump(r.linker));
        ASSERT_FALSE(recorder.targets.empty());
        for(uint32_t target : recorder.targets) EXPECT_EQ(target, c.far);
    }
}

TEST(ElfArmRelocTrampoline, CodeMatchesTheAssembler) {
    ASSERT_TRUE(Toolchain::installed()) << "arm-none-eabi-gcc/ld missing: run scripts/setup.sh --tests";
    for(uint32_t target : {0x08012345u, 0x20004000u}) {
        Toolchain tools;
        const fs::path object_path = tools.assemble(
            "trampoline", kCortexM4,
            "    .syntax unified\n    .thumb\n    .text\n    ldr.w ip, [pc, #2]\n    bx ip\n    .word " + hex(target) + "\n");
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        const Elf32 object(object_path);
        uint8_t code[ELF_ARM_TRAMPOLINE_SIZE];
        elf_arm_write_trampoline(code, target);
        EXPECT_EQ(dump({code, code + sizeof(code)}), dump(object.data(*object.find(".text"))));
    }
    // At a word address A the load reads Align(A + 4, 4) + 2 = A + 6: the target word.
    static_assert(ELF_ARM_TRAMPOLINE_SIZE == 6 + 4 && ELF_ARM_TRAMPOLINE_ALIGN == 4);
}

// The last place each branch reaches, where the linker gives up one halfword early, and the first
// one it does not. The expected halfwords are the architecture's largest encodings.
TEST(ElfArmReloc, ReachEdges) {
    const uint32_t p = 0x08800000;
    struct Case {
        const char* name;
        uint32_t type;
        uint16_t instruction[2]; // as assembled, addend -4
        uint32_t symbol;
        uint16_t expected[2];    // {0, 0}: through the trampoline
    };
    const Case cases[] = {
        {"BL forward", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, (p + 4 + 0xfffffe) | 1, {0xf3ff, 0xd7ff}},
        {"BL forward, one halfword more", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, (p + 4 + 0x1000000) | 1, {}},
        {"B.W forward", R_ARM_THM_JUMP24, {0xf7ff, 0xbffe}, (p + 4 + 0xfffffe) | 1, {0xf3ff, 0x97ff}},
        {"B.W forward, one halfword more", R_ARM_THM_JUMP24, {0xf7ff, 0xbffe}, (p + 4 + 0x1000000) | 1, {}},
        {"BL backward", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, (p + 4 - 0x1000000) | 1, {0xf400, 0xd000}},
        {"BL backward, one halfword more", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, (p + 4 - 0x1000002) | 1, {}},
        {"BLX forward", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, p + 4 + 0xfffffc, {0xf3ff, 0xc7fe}},
        {"BLX forward, one word more", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, p + 4 + 0x1000000, {}},
        {"BLX backward", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, p + 4 - 0x1000000, {0xf400, 0xc000}},
        {"BLX backward, one word more", R_ARM_THM_CALL, {0xf7ff, 0xfffe}, p + 4 - 0x1000004, {}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t place[4] = {uint8_t(c.instruction[0]), uint8_t(c.instruction[0] >> 8),
                            uint8_t(c.instruction[1]), uint8_t(c.instruction[1] >> 8)};
        const bool via_trampoline = c.expected[0] == 0;
        TrampolineRecorder recorder{0x08800100, {}};
        ASSERT_EQ(elf_arm_relocate(c.type, place, 4, p, c.symbol, TrampolineRecorder::give, &recorder), ElfArmRelocOk);
        EXPECT_EQ(recorder.targets, via_trampoline ? std::vector<uint32_t>{c.symbol} : std::vector<uint32_t>{});
        if(!via_trampoline) {
            EXPECT_EQ(place[0] | place[1] << 8, c.expected[0]);
            EXPECT_EQ(place[2] | place[3] << 8, c.expected[1]);
        }
    }
}

bool refuse(void*, uint32_t, uint32_t*) {
    return false;
}

bool give_misaligned(void*, uint32_t, uint32_t* trampoline) {
    *trampoline = 0x20000f02;
    return true;
}

bool give_unreachable(void*, uint32_t, uint32_t* trampoline) {
    *trampoline = 0x40000000;
    return true;
}

// Refusals leave the place as it was.
TEST(ElfArmReloc, RefusesWhatItCannotApply) {
    // BL and B.W with their assembler addend of -4, then a MOVW and a data word.
    const uint8_t bl[4] = {0xff, 0xf7, 0xfe, 0xff};
    const uint8_t bw[4] = {0xff, 0xf7, 0xfe, 0xbf};
    const uint8_t movw[4] = {0x40, 0xf2, 0x00, 0x00};
    const uint8_t word[4] = {0x10, 0, 0, 0};
    struct Case {
        const char* name;
        uint32_t type;
        const uint8_t* bytes;
        size_t room;
        uint32_t symbol;
        ElfArmTrampolineCallback trampoline;
        ElfArmRelocResult expected;
    };
    const uint32_t far_thumb = 0x20001000 + 0x2000001;
    const Case cases[] = {
        {"no relocation", 0, word, 4, 0x1000, nullptr, ElfArmRelocUnknownType},
        {"R_ARM_PC24", 1, word, 4, 0x1000, nullptr, ElfArmRelocUnknownType},
        {"R_ARM_THM_JUMP19", 51, bw, 4, 0x1000, nullptr, ElfArmRelocUnknownType},
        {"R_ARM_THM_MOVW_PREL_NC", 49, movw, 4, 0x1000, nullptr, ElfArmRelocUnknownType},
        {"R_ARM_THM_JUMP11", 102, bl, 4, 0x1000, nullptr, ElfArmRelocUnknownType},
        {"type above a byte", 0x102, word, 4, 0x1000, nullptr, ElfArmRelocUnknownType},
        {"word cut by the section end", R_ARM_ABS32, word, 3, 0x1000, nullptr, ElfArmRelocOutsideSection},
        {"TARGET1 at the section end", R_ARM_TARGET1, word, 0, 0x1000, nullptr, ElfArmRelocOutsideSection},
        {"REL32 cut", R_ARM_REL32, word, 2, 0x1000, nullptr, ElfArmRelocOutsideSection},
        {"BL with one halfword left", R_ARM_THM_CALL, bl, 2, 0x20001101, nullptr, ElfArmRelocOutsideSection},
        {"B.W with three bytes left", R_ARM_THM_JUMP24, bw, 3, 0x20001101, nullptr, ElfArmRelocOutsideSection},
        {"MOVT cut", R_ARM_THM_MOVT_ABS, movw, 1, 0x1000, nullptr, ElfArmRelocOutsideSection},
        {"far BL, no trampoline offered", R_ARM_THM_CALL, bl, 4, far_thumb, nullptr, ElfArmRelocOutOfRange},
        {"far BL, trampoline refused", R_ARM_THM_CALL, bl, 4, far_thumb, refuse, ElfArmRelocOutOfRange},
        {"far B.W, trampoline not on a word", R_ARM_THM_JUMP24, bw, 4, far_thumb, give_misaligned,
         ElfArmRelocOutOfRange},
        {"far BL, trampoline out of reach too", R_ARM_THM_CALL, bl, 4, far_thumb, give_unreachable,
         ElfArmRelocOutOfRange},
        {"B.W to ARM state, no trampoline", R_ARM_THM_JUMP24, bw, 4, 0x20001100, nullptr, ElfArmRelocOutOfRange},
        {"R_ARM_CALL to ARM state, no trampoline", R_ARM_CALL, bl, 4, 0x20001100, nullptr, ElfArmRelocOutOfRange},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t place[4];
        std::memcpy(place, c.bytes, 4);
        EXPECT_EQ(elf_arm_relocate(c.type, place, c.room, 0x20001000, c.symbol, c.trampoline, nullptr), c.expected);
        EXPECT_EQ(std::memcmp(place, c.bytes, 4), 0);
    }
}

} // namespace
