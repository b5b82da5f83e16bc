// ustar core: names of every length through write and read, the host's tar reading ours and ours
// reading the host's (ustar prefix, GNU long names, extended headers), damaged records, and a
// reader that never seeks backwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/platform/tar/tar.h"

namespace {

// An archive in memory; counts backward seeks other than to 0.
struct MemoryStream {
    std::vector<uint8_t> bytes;
    size_t position = 0;
    int backward_seeks = 0;
    bool closed = false;
};

// All or nothing: a request past the end fails without moving the position. A truncated archive
// therefore surfaces as TAR_EREADFAIL instead of a short record.
int memory_read(void* stream, void* data, size_t size) {
    auto* memory = static_cast<MemoryStream*>(stream);
    if(memory->position + size > memory->bytes.size()) return TAR_EREADFAIL;
    memcpy(data, memory->bytes.data() + memory->position, size);
    memory->position += size;
    return TAR_ESUCCESS;
}

// Always appends, whatever the position was, and leaves the position at the new end.
int memory_write(void* stream, const void* data, size_t size) {
    auto* memory = static_cast<MemoryStream*>(stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    memory->bytes.insert(memory->bytes.end(), bytes, bytes + size);
    memory->position = memory->bytes.size();
    return TAR_ESUCCESS;
}

int memory_seek(void* stream, size_t position) {
    auto* memory = static_cast<MemoryStream*>(stream);
    // Going to 0 is a plain rewind and is not counted; any other step back is, even if the seek
    // then fails.
    if(position < memory->position && position != 0) memory->backward_seeks++;
    // Seeking exactly to the end is allowed: with 2048 bytes, 2048 succeeds and 2049 fails.
    if(position > memory->bytes.size()) return TAR_ESEEKFAIL;
    memory->position = position;
    return TAR_ESUCCESS;
}

// Only notes the call. The bytes stay available for the test to inspect.
int memory_close(void* stream) {
    static_cast<MemoryStream*>(stream)->closed = true;
    return TAR_ESUCCESS;
}

constexpr TarOps kOps = {memory_read, memory_write, memory_seek, memory_close};

struct Member {
    std::string name;
    std::string data;
    bool dir = false;
};

// A file takes three calls in a fixed order: header with the size, the data, then the member end.
// A directory is finished by its header alone.
std::vector<uint8_t> write_archive(const std::vector<Member>& members) {
    MemoryStream stream;
    Tar tar;
    tar_init(&tar, &kOps, &stream);
    for(const Member& member : members) {
        if(member.dir) {
            EXPECT_EQ(tar_write_dir_header(&tar, member.name.c_str()), TAR_ESUCCESS) << member.name;
            continue;
        }
        EXPECT_EQ(tar_write_file_header(&tar, member.name.c_str(), uint32_t(member.data.size())), TAR_ESUCCESS)
            << member.name;
        EXPECT_EQ(tar_write_data(&tar, member.data.data(), member.data.size()), TAR_ESUCCESS);
        EXPECT_EQ(tar_write_member_end(&tar), TAR_ESUCCESS);
    }
    // Without this the archive would lack the closing null record that read_archive expects as the
    // normal end.
    EXPECT_EQ(tar_finalize(&tar), TAR_ESUCCESS);
    return stream.bytes;
}

// Every member read back in order; the result of the walk's end in `end`.
std::vector<Member> read_archive(const std::vector<uint8_t>& bytes, int* end = nullptr, int* backward = nullptr) {
    MemoryStream stream;
    stream.bytes = bytes;
    Tar tar;
    tar_init(&tar, &kOps, &stream);
    std::vector<Member> members;
    TarHeader header;
    int error;
    while((error = tar_read_header(&tar, &header)) == TAR_ESUCCESS) {
        // The string is sized from the header up front, so the data can be read straight into it.
        Member member{header.name, std::string(header.size, '\0'), header.type == TAR_TYPE_DIR};
        // Directories and empty files have nothing to read, so the walk moves straight on.
        if(header.type == TAR_TYPE_REG && header.size) {
            EXPECT_EQ(tar_read_data(&tar, member.data.data(), header.size), TAR_ESUCCESS);
        }
        // Stored before stepping on, so a member that was read whole is still returned when
        // tar_next then fails.
        members.push_back(member);
        // Leaving here keeps the error from tar_next as the result of the walk. Otherwise the loop
        // ends with the error of the header read, which is TAR_ENULLRECORD for a complete archive.
        if((error = tar_next(&tar)) != TAR_ESUCCESS) break;
    }
    if(end) *end = error;
    if(backward) *backward = stream.backward_seeks;
    return members;
}

// Captures standard output only, and fails the test when the command exits with anything but 0.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t read;
    while((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

// The process id keeps test processes running at the same time apart, and leftovers under the same
// name are removed before the directory is made.
std::filesystem::path scratch(const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / ("tar_core_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::string kName100(100, 'n');
// 150 + 1 + 100 = 251 characters: the name field is filled to its 100 bytes and the rest fits in
// the 155-byte ustar prefix.
const std::string kDeep = std::string(150, 'p') + "/" + std::string(100, 'q');

TEST(TarCore, NamesOfEveryLengthComeBackWhole) {
    // Data of 512 and 513 bytes sits on both sides of a record boundary: the first fills one
    // record exactly, the second needs another for a single byte.
    const std::vector<Member> members = {
        {"a.txt", "hello"},
        {"empty", ""},
        {"dir", "", true},
        {"dir/block", std::string(512, 'x')},
        {"dir/odd", std::string(513, 'y')},
        {kName100, "exactly the name field"},
        {"folder/" + std::string(99, 'l'), "whole name over the field, split at the slash"},
        {kDeep, "prefix and name both full"},
    };
    int end = 0;
    // Starts at -1 so that a count which was never filled in cannot pass as 0.
    int backward = -1;
    const std::vector<Member> read = read_archive(write_archive(members), &end, &backward);
    EXPECT_EQ(end, TAR_ENULLRECORD);
    EXPECT_EQ(backward, 0);
    ASSERT_EQ(read.size(), members.size());
    for(size_t i = 0; i < members.size(); i++) {
        // Directory names come back with a trailing slash that the writer was not given.
        EXPECT_EQ(read[i].name, members[i].name + (members[i].dir ? "/" : ""));
        EXPECT_EQ(read[i].data, members[i].data) << members[i].name;
        EXPECT_EQ(read[i].dir, members[i].dir);
    }
}

TEST(TarCore, NamesThatCannotBeStoredAreRefusedNotCut) {
    // The limits are missed by one where possible: 101 against the 100-byte name field, 156
    // against the 155-byte prefix.
    const std::vector<std::string> names = {
        std::string(101, 'x'),                          // no slash to split at
        std::string(156, 'p') + "/" + "name",           // prefix too long
        "p/" + std::string(101, 'n'),                    // name part too long
        std::string(200, 'a') + "/" + std::string(60, 'b'), // over 255
        "",
    };
    for(const std::string& name : names) {
        MemoryStream stream;
        Tar tar;
        tar_init(&tar, &kOps, &stream);
        EXPECT_EQ(tar_write_file_header(&tar, name.c_str(), 1), TAR_ENAMETOOLONG) << name.size();
        // The refusal comes before anything is written, so no half-made record is left in the
        // archive.
        EXPECT_TRUE(stream.bytes.empty());
    }
}

TEST(TarCore, MemberSizesAreHeldToTheHeader) {
    MemoryStream stream;
    Tar tar;
    tar_init(&tar, &kOps, &stream);
    ASSERT_EQ(tar_write_file_header(&tar, "f", 4), TAR_ESUCCESS);
    // Five bytes against a declared four are refused as a whole. The three bytes accepted next
    // leave the member one short, so it cannot be ended.
    EXPECT_EQ(tar_write_data(&tar, "12345", 5), TAR_EWRITEFAIL);
    ASSERT_EQ(tar_write_data(&tar, "123", 3), TAR_ESUCCESS);
    EXPECT_NE(tar_write_member_end(&tar), TAR_ESUCCESS);

    const std::vector<uint8_t> bytes = write_archive({{"f", "abc"}});
    MemoryStream in;
    in.bytes = bytes;
    tar_init(&tar, &kOps, &in);
    TarHeader header;
    ASSERT_EQ(tar_read_header(&tar, &header), TAR_ESUCCESS);
    char data[8];
    // Asking for 4 of 3 bytes fails but uses up nothing, as the full read after it shows. The last
    // read fails although the record still has 509 bytes of padding, which must not be handed out
    // as data.
    EXPECT_EQ(tar_read_data(&tar, data, 4), TAR_EREADFAIL);
    EXPECT_EQ(tar_read_data(&tar, data, 3), TAR_ESUCCESS);
    EXPECT_EQ(tar_read_data(&tar, data, 1), TAR_EREADFAIL);
}

TEST(TarCore, DamagedRecordsEndTheWalkAsErrors) {
    // Each member takes a 512-byte header and one 512-byte data record, so the second header
    // begins at byte 1024.
    const std::vector<uint8_t> good = write_archive({{"first", "1"}, {"second", "2"}});
    struct Case {
        const char* what;
        size_t offset;
        int expected;
    };
    // Offset 1024 + 3 is the "o" of "second", which the flipped bit turns into "n". Offset 148 is
    // where the checksum of the first header is stored, so there the sum is wrong and the contents
    // are intact.
    const Case cases[] = {
        {"a name byte of the second header", 1024 + 3, TAR_EBADCHKSUM},
        {"the checksum field", 148, TAR_EBADCHKSUM},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] ^= 0x01;
        int end = 0;
        read_archive(bytes, &end);
        EXPECT_EQ(end, c.expected) << c.what;
    }
    // A size field that is not octal, with a matching checksum: a bad header, not a huge member.
    std::vector<uint8_t> bytes = good;
    // The size field starts at byte 124 of a ustar header and holds octal digits, so a 9 is never
    // valid there.
    memcpy(bytes.data() + 124, "99999999999", 11);
    unsigned sum = 0;
    // The checksum covers the whole header with its own eight bytes counted as spaces. It must be
    // recomputed, or the reader would stop at TAR_EBADCHKSUM before looking at the size.
    for(size_t i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : bytes[i];
    // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    snprintf(reinterpret_cast<char*>(bytes.data()) + 148, 8, "%06o", sum);
    int end = 0;
    EXPECT_TRUE(read_archive(bytes, &end).empty());
    EXPECT_EQ(end, TAR_EBADHEADER);
    // Cut inside the second member: a read error, not the end.
    bytes = good;
    // Leaves 100 of the 512 bytes of the second header, so the stream cannot supply that record.
    bytes.resize(1024 + 100);
    read_archive(bytes, &end);
    EXPECT_EQ(end, TAR_EREADFAIL);
}

TEST(TarCore, FindRewindsAndReportsMissingNames) {
    const std::vector<uint8_t> bytes = write_archive({{"one", "1"}, {"two", "22"}, {"three", "333"}});
    MemoryStream stream;
    stream.bytes = bytes;
    Tar tar;
    tar_init(&tar, &kOps, &stream);
    TarHeader header;
    ASSERT_EQ(tar_find(&tar, "three", &header), TAR_ESUCCESS);
    EXPECT_EQ(header.size, 3u);
    // "two" lies before "three", so this search has to start over from 0, the one backward move
    // the stream does not count.
    ASSERT_EQ(tar_find(&tar, "two", &header), TAR_ESUCCESS);
    char data[2];
    // A successful find leaves the archive at the member's data, ready to read without another
    // header call.
    ASSERT_EQ(tar_read_data(&tar, data, 2), TAR_ESUCCESS);
    EXPECT_EQ(std::string(data, 2), "22");
    // Running through all members without a match gives TAR_ENOTFOUND, not the null record that
    // ended the search.
    EXPECT_EQ(tar_find(&tar, "four", &header), TAR_ENOTFOUND);
    EXPECT_EQ(stream.backward_seeks, 0);
    EXPECT_EQ(tar_close(&tar), TAR_ESUCCESS);
    EXPECT_TRUE(stream.closed);
}

TEST(TarCore, HostTarListsAndExtractsOurArchive) {
    const auto dir = scratch("ours");
    const std::vector<Member> members = {
        {"top", "", true}, {"top/file.txt", "contents\n"}, {"top/empty", "", true}, {kDeep, "deep"}};
    const std::vector<uint8_t> bytes = write_archive(members);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // tar opens it.
    std::ofstream(dir / "a.tar", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string listing = run("tar -tf " + (dir / "a.tar").string());
    // Host tar joins prefix and name again, so the 251-character path must appear in one piece, in
    // the order written.
    EXPECT_EQ(listing, "top/\ntop/file.txt\ntop/empty/\n" + kDeep + "\n");
    run("tar -xf " + (dir / "a.tar").string() + " -C " + dir.string());
    std::ifstream file(dir / "top/file.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "contents\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "top/empty"));
    // No entry was written for the parent directory of this file; host tar creates it from the
    // path.
    EXPECT_EQ(std::filesystem::file_size(dir / kDeep), 4u);
    std::filesystem::remove_all(dir);
}

TEST(TarCore, ReadsHostArchivesOfEachFormat) {
    const auto dir = scratch("host");
    // 60 + 1 + 60 = 121 characters, over the name field but with a slash to split at, so even
    // plain ustar can store the file below it.
    const std::string long_dir = std::string(60, 'd') + "/" + std::string(60, 'e');
    const std::string long_file = std::string(130, 'f');
    std::filesystem::create_directories(dir / "src" / long_dir);
    std::ofstream(dir / "src" / long_dir / "x.txt") << "ustar prefix";
    std::ofstream(dir / "src" / long_file) << "long name";
    const struct {
        const char* format;
    } formats[] = {{"gnu"}, {"pax"}, {"ustar"}};
    for(const auto& f : formats) {
        const std::string tar = (dir / (std::string(f.format) + ".tar")).string();
        // ustar cannot hold a 130-byte name without a slash: that file is left to the others.
        const std::string names =
            std::string(f.format) == "ustar" ? long_dir.substr(0, 60) : long_dir.substr(0, 60) + " " + long_file;
        // Archiving relative to src keeps the scratch path out of the stored names.
        run("tar --format=" + std::string(f.format) + " -cf " + tar + " -C " + (dir / "src").string() + " " + names);
        int end = 0;
        const std::vector<Member> members = read_archive(read_file(tar), &end);
        EXPECT_EQ(end, TAR_ENULLRECORD) << f.format;
        std::vector<std::string> seen;
        for(const Member& member : members) seen.push_back(member.name + "=" + member.data);
        // The order is predictable: tar descends from the top directory, each level holds a single
        // entry, and the long file comes last on the command line. Comparing whole lists also
        // shows that long-name and extended header records are not returned as members.
        std::vector<std::string> expected = {
            long_dir.substr(0, 60) + "/=", long_dir + "/=", long_dir + "/x.txt=ustar prefix"};
        if(std::string(f.format) != "ustar") expected.push_back(long_file + "=long name");
        EXPECT_EQ(seen, expected) << f.format;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
