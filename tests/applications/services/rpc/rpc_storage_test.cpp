// Storage handlers against the storage service on the board's card: lists in batches, chunked
// reads, multi-part writes and how they fail, delete, mkdir, rename, digests and refused paths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#include "lib/toolbox/tar/tar_archive.h"
#include "rpc_test_env.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Drives the storage handlers through a real session and then checks the card directly through the
// storage API, so a reply and its effect are verified apart. Small builders fill one request
// message whose strings and bytes stay in the caller's memory; the session sends it, and the test
// takes the replies in order. Folder owns the shared root on the card and wipes it on both sides
// of a test. Cases that differ just in input and status run as parameterized tests. Writes, reads
// and lists span several messages tied together by has_next.
constexpr char kRoot[] = "/ext/rpc_storage";

// A clean folder for one test, removed again at its end.
class Folder {
public:
    // An empty name makes the root itself the test folder, while "list" gives
    // /ext/rpc_storage/list. The root is wiped first, so leftovers of an aborted run can't change
    // a listing. Since the root is shared, a second Folder created while one is alive would delete
    // the first one's files.
    explicit Folder(const std::string& name = "") : path_(std::string(kRoot) + (name.empty() ? "" : "/" + name)) {
        EXPECT_TRUE(storage_simply_remove_recursive(rpc_test_storage(), kRoot));
        EXPECT_TRUE(storage_simply_mkdir(rpc_test_storage(), kRoot));
        // With an empty name this is the root again, so the step counts on storage_simply_mkdir
        // reporting success for a folder that already exists.
        EXPECT_TRUE(storage_simply_mkdir(rpc_test_storage(), path_.c_str()));
    }
    // Removes the whole root, not just path_, so a named subfolder leaves no empty parent behind.
    // Constructor and destructor use EXPECT because gtest's ASSERT macros return from the
    // function, which neither of them allows.
    ~Folder() { EXPECT_TRUE(storage_simply_remove_recursive(rpc_test_storage(), kRoot)); }
    // The name may hold several segments, as in folder / "out/dir/file". The result is a temporary
    // string: its c_str() lasts until the end of the full expression, so keep it in a variable
    // when a request is used later.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Points into path_, which doesn't change after construction, so it stays valid for the
    // Folder's lifetime.
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

// A failed ASSERT leaves just this helper, not the calling test, which then goes on without the
// file; the path in the message tells which file it was.
void put_file(const std::string& path, const std::string& content) {
    ASSERT_TRUE(storage_test_write_file(rpc_test_storage(), path.c_str(), content)) << path;
}

// Reads through the storage API rather than with a read request, so write tests don't depend on
// the read handler.
std::string file_content(const std::string& path) {
    return storage_test_read_file(rpc_test_storage(), path.c_str());
}

// `path` must outlive the request's encoding.
PB_Main path_request(pb_size_t tag, uint32_t id, const char* path) {
    // The content is a union selected by the tag, so the string written below lands in the path of
    // whichever request the tag names.
    PB_Main request = make_request(tag, id);
    // Every path request but rename carries the path in its first field, a string.
    *reinterpret_cast<char**>(&request.content) = text(path);
    // The copy handed back still refers to the caller's path. A call such as
    // status_of(path_request(..., (folder / "new").c_str())) works because the temporary string
    // lives until that whole expression ends.
    return request;
}

// Parts of one write share an id and a path, and has_next true announces another part. Both path
// and data must stay alive until the part is sent, as the message refers to them.
PB_Main write_part(uint32_t id, const std::string& path, Bytes* data, bool has_next) {
    PB_Main part = make_request(PB_Main_storage_write_request_tag, id);
    part.has_next = has_next;
    part.content.storage_write_request.path = text(path.c_str());
    // nanopb encodes a submessage only when its has_ flag is set, so without this the data
    // assigned next would not be sent.
    part.content.storage_write_request.has_file = data != nullptr;
    if(data) part.content.storage_write_request.file.data = data->get();
    return part;
}

// Sends a ping and returns the id of the first reply that follows: the ping's own when nothing else
// was answered before it.
uint32_t next_answer_after_ping(TestSession& session) {
    // Replies are taken in order, so an unwanted answer to an earlier part would come out first:
    // after a write with id 30 the result would be 30 instead of 9999.
    session.send(make_request(PB_Main_system_ping_request_tag, 9999));
    std::unique_ptr<Reply> reply = session.next();
    // No test uses 0 as a request id, so a missing reply can't pass for the ping's answer.
    return reply ? reply->pb.command_id : 0;
}

// Returns the entry count of each reply in order and, when names isn't null, appends the entry
// names. The count is recorded before has_next is looked at, so an empty final message shows up as
// 0.
std::vector<size_t> list_batches(TestSession& session, const PB_Main& request, std::vector<std::string>* names) {
    std::vector<size_t> batches;
    session.send(request);
    for(;;) {
        std::unique_ptr<Reply> reply = session.next();
        // An error reply has other content and ends the loop too. A refused list therefore gives
        // an empty vector, which differs from the {0} of an empty folder.
        if(!reply || reply->pb.which_content != PB_Main_storage_list_response_tag) break;
        const PB_Storage_ListResponse& list = reply->pb.content.storage_list_response;
        batches.push_back(list.file_count);
        // Names are copied into strings because the reply that owns them is destroyed at the end
        // of this iteration.
        for(pb_size_t i = 0; names && i < list.file_count; i++) names->push_back(list.file[i].name);
        if(!reply->pb.has_next) break;
    }
    return batches;
}

// The three entries must arrive in one final message and in exactly this order, since both vectors
// are compared element by element.
TEST(RpcStorage, RootListsTheThreeStorages) {
    fw_test_run([] {
        TestSession session;
        std::vector<std::string> names;
        EXPECT_EQ(list_batches(session, path_request(PB_Main_storage_list_request_tag, 1, "/"), &names),
            std::vector<size_t>{3});
        EXPECT_EQ(names, (std::vector<std::string>{"any", "int", "ext"}));
    });
}

// Pairs a number of files with the entry counts expected in the successive replies, the last one
// included.
struct BatchCase {
    size_t files;
    std::vector<size_t> batches;
};

// Names the case in test listings.
void PrintTo(const BatchCase& value, std::ostream* out) {
    *out << value.files << "_files";
}

class RpcStorageListBatches : public testing::TestWithParam<BatchCase> {};

// Batches of 8; the last message, with has_next false, holds the rest and may be empty.
TEST_P(RpcStorageListBatches, ComeInEights) {
    fw_test_run([] {
        Folder folder("list");
        // Creates f0, f1 and so on. Only their number matters, so each holds a single byte.
        for(size_t i = 0; i < GetParam().files; i++) put_file(folder / ("f" + std::to_string(i)), "x");
        TestSession session;
        EXPECT_EQ(list_batches(session, path_request(PB_Main_storage_list_request_tag, 2, folder.c_str()), nullptr),
            GetParam().batches);
    });
}

// The counts sit around multiples of 8. Eight files fill one batch sent with has_next true, so an
// empty message has to follow: {8, 0}. Seventeen leave one entry over for the last message: {8, 8,
// 1}. No files still give one reply, not silence.
INSTANTIATE_TEST_SUITE_P(Files, RpcStorageListBatches,
    testing::Values(BatchCase{0, {0}}, BatchCase{8, {8, 0}}, BatchCase{16, {8, 8, 0}}, BatchCase{17, {8, 8, 1}}),
    [](const auto& info) { return std::to_string(info.param.files) + "_files"; });

// Combines the size filter with digests on a folder holding a small file, a large file and a
// subfolder. The subfolder must survive the filter.
TEST(RpcStorage, ListFiltersBySizeAndCarriesDigests) {
    fw_test_run([] {
        Folder folder("sizes");
        put_file(folder / "small", "abc");
        put_file(folder / "large", std::string(600, 'y'));
        ASSERT_TRUE(storage_simply_mkdir(rpc_test_storage(), (folder / "dir").c_str()));
        TestSession session;
        PB_Main request = path_request(PB_Main_storage_list_request_tag, 3, folder.c_str());
        request.content.storage_list_request.include_md5 = true;
        // Lies between the two files: "small" has 3 bytes and stays, "large" has 600 and must be
        // left out.
        request.content.storage_list_request.filter_max_size = 100;
        session.send(request);
        std::unique_ptr<Reply> reply = session.next();
        ASSERT_TRUE(reply);
        const PB_Storage_ListResponse& list = reply->pb.content.storage_list_response;
        // Keyed by name so that the order of the listing doesn't matter. The values point into the
        // reply, which has to stay alive as long as the map is used.
        std::map<std::string, const PB_Storage_File*> entries;
        for(pb_size_t i = 0; i < list.file_count; i++) entries[list.file[i].name] = &list.file[i];
        // Exactly two entries, together with the names checked next, show that "large" is gone.
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_TRUE(entries.count("small") && entries.count("dir"));
        EXPECT_EQ(entries["small"]->type, PB_Storage_File_FileType_FILE);
        EXPECT_EQ(entries["small"]->size, 3u);
        // The well-known MD5 of the three bytes "abc", so the value is checked and not just its
        // length.
        EXPECT_STREQ(entries["small"]->md5sum, "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_EQ(entries["dir"]->type, PB_Storage_File_FileType_DIR);
        // A folder has no digest, even though the request asked for them.
        EXPECT_STREQ(entries["dir"]->md5sum, "");
    });
}

// Three parts make one file and one answer, after the last part; it reads back in 512-byte chunks.
TEST(RpcStorage, MultiPartWriteReadsBackInChunks) {
    fw_test_run([] {
        Folder folder;
        const std::string path = folder / "upload.bin";
        std::string content;
        // The alphabet repeats every 26 bytes, which doesn't divide 512: the second piece starts
        // at 's' (512 % 26 = 18) and the third at 'k' (1024 % 26 = 10). Swapped or repeated pieces
        // would therefore change the content.
        for(size_t i = 0; i < 1500; i++) content.push_back(char('a' + i % 26));
        Bytes first(content.substr(0, 512));
        Bytes second(content.substr(512, 512));
        Bytes third(content.substr(1024));

        TestSession session;
        session.send(write_part(20, path, &first, true));
        session.send(write_part(20, path, &second, true));
        // Without this wait, finding no reply below could simply mean that the two parts hadn't
        // been handled yet.
        ASSERT_TRUE(session.wait_drained());
        EXPECT_EQ(session.pending_replies(), 0u);
        // has_next false ends the write, and this one status answers all three parts.
        EXPECT_EQ(session.status_of(write_part(20, path, &third, false)), PB_CommandStatus_OK);
        EXPECT_EQ(file_content(path), content);

        session.send(path_request(PB_Main_storage_read_request_tag, 21, path.c_str()));
        std::string read_back;
        // Size and has_next of each chunk, so the cut points are checked as well as the joined
        // content.
        std::vector<std::pair<size_t, bool>> chunks;
        for(;;) {
            std::unique_ptr<Reply> reply = session.next();
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->pb.which_content, PB_Main_storage_read_response_tag);
            const pb_bytes_array_t* data = reply->pb.content.storage_read_response.file.data;
            ASSERT_TRUE(data);
            read_back.append(reinterpret_cast<const char*>(data->bytes), data->size);
            chunks.emplace_back(data->size, reply->pb.has_next);
            if(!reply->pb.has_next) break;
        }
        // 1500 bytes are 512 + 512 + 476, and the short last chunk is the one without has_next.
        EXPECT_EQ(chunks, (std::vector<std::pair<size_t, bool>>{{512, true}, {512, true}, {476, false}}));
        EXPECT_EQ(read_back, content);

        std::unique_ptr<Reply> digest =
            session.call(path_request(PB_Main_storage_md5sum_request_tag, 22, path.c_str()));
        ASSERT_TRUE(digest);
        ASSERT_EQ(digest->pb.which_content, PB_Main_storage_md5sum_response_tag);
        // An MD5 digest is 16 bytes, written as two hex digits each.
        EXPECT_EQ(strlen(digest->pb.content.storage_md5sum_response.md5sum), 32u);
    });
}

// A file without content must still get an answer, otherwise a client would wait for a chunk that
// doesn't come.
TEST(RpcStorage, EmptyFileReadsAsOneEmptyChunk) {
    fw_test_run([] {
        Folder folder;
        put_file(folder / "empty", "");
        TestSession session;
        const std::string path = folder / "empty";
        std::unique_ptr<Reply> reply = session.call(path_request(PB_Main_storage_read_request_tag, 4, path.c_str()));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->pb.which_content, PB_Main_storage_read_response_tag);
        EXPECT_FALSE(reply->pb.has_next);
        const pb_bytes_array_t* data = reply->pb.content.storage_read_response.file.data;
        // An empty bytes field may be absent from the encoded message, which decodes to a null
        // pointer, so null and size 0 both count as empty.
        EXPECT_TRUE(!data || data->size == 0);
        EXPECT_EQ(session.pending_replies(), 0u);
    });
}

// Another storage request ends an unfinished write with one interrupted answer; the parts of that
// write still on their way are dropped, so they neither truncate the file nor answer OK.
TEST(RpcStorage, InterruptedWriteKeepsItsDataAndDropsItsLaterParts) {
    fw_test_run([] {
        Folder folder;
        const std::string path = folder / "partial";
        Bytes first("first part;");
        Bytes last("last part");
        TestSession session;
        // has_next true leaves this write open, which is what the stat request then interrupts.
        session.send(write_part(30, path, &first, true));
        session.send(path_request(PB_Main_storage_stat_request_tag, 31, path.c_str()));
        // One request brings two answers here: first the end of write 30, then the stat's own
        // reply with id 31.
        std::unique_ptr<Reply> interrupted = session.next();
        ASSERT_TRUE(interrupted);
        EXPECT_EQ(interrupted->pb.command_id, 30u);
        EXPECT_EQ(interrupted->pb.command_status, PB_CommandStatus_ERROR_CONTINUOUS_COMMAND_INTERRUPTED);
        std::unique_ptr<Reply> stat = session.next();
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->pb.command_id, 31u);
        // "first part;" is 11 bytes, so the data of the interrupted write was already in the file
        // when the stat ran.
        EXPECT_EQ(stat->pb.content.storage_stat_response.file.size, 11u);

        // Looks just like the start of a new write, but id 30 is still being dropped. Taken as
        // new, it would reopen the file, and the next part would answer OK ahead of the ping.
        session.send(write_part(30, path, &first, true));
        session.send(write_part(30, path, &last, false));
        EXPECT_EQ(next_answer_after_ping(session), 9999u);
        EXPECT_EQ(file_content(path), "first part;");

        // The id is free again for a write of its own.
        EXPECT_EQ(session.status_of(write_part(30, path, &last, false)), PB_CommandStatus_OK);
        // The dropped part with has_next false ended the old command, so this write starts afresh
        // and replaces the 11 old bytes instead of appending to them.
        EXPECT_EQ(file_content(path), "last part");
    });
}

// The path is a suffix that starts with a slash and is put after kRoot; status is the single
// answer expected for the write.
struct FailedWriteCase {
    const char* name;
    std::string path;
    PB_CommandStatus status;
};

// Names the case in test listings.
void PrintTo(const FailedWriteCase& value, std::ostream* out) {
    *out << value.name;
}

class RpcStorageFailedWrite : public testing::TestWithParam<FailedWriteCase> {};

// A write whose first part fails answers once with the error; the rest of its parts are dropped.
TEST_P(RpcStorageFailedWrite, AnswersOnceAndDropsTheRest) {
    fw_test_run([] {
        Folder folder;
        Bytes data("data");
        const std::string path = std::string(kRoot) + GetParam().path;
        TestSession session;
        // The error comes at once, although has_next announces more parts.
        EXPECT_EQ(session.status_of(write_part(40, path, &data, true)), GetParam().status);
        session.send(write_part(40, path, &data, true));
        session.send(write_part(40, path, &data, false));
        EXPECT_EQ(next_answer_after_ping(session), 9999u);
        // Neither the failed first part nor the dropped ones may create the file.
        EXPECT_FALSE(storage_file_exists(rpc_test_storage(), path.c_str()));
    });
}

// The second case has a valid name but no parent folder, showing that a write doesn't create
// folders. The third is refused for its ".." segment, not resolved to /ext/escape.
INSTANTIATE_TEST_SUITE_P(Paths, RpcStorageFailedWrite,
    testing::Values(FailedWriteCase{"name_with_colon", "/bad:name", PB_CommandStatus_ERROR_STORAGE_INVALID_NAME},
        FailedWriteCase{"folder_missing", "/missing/file", PB_CommandStatus_ERROR_STORAGE_NOT_EXIST},
        FailedWriteCase{"dot_dot_segment", "/../escape", PB_CommandStatus_ERROR_STORAGE_INVALID_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RpcStorage, DeleteMissingEmptyAndFullFolders) {
    fw_test_run([] {
        Folder folder;
        const std::string full = folder / "full";
        ASSERT_TRUE(storage_simply_mkdir(rpc_test_storage(), full.c_str()));
        put_file(full + "/inside", "x");
        ASSERT_TRUE(storage_simply_mkdir(rpc_test_storage(), (folder / "empty").c_str()));
        TestSession session;
        // Sends one delete and returns its status; the path reference stays valid for the whole
        // call, so the request can point to it.
        auto remove = [&](const std::string& path, bool recursive) {
            PB_Main request = path_request(PB_Main_storage_delete_request_tag, 50, path.c_str());
            request.content.storage_delete_request.recursive = recursive;
            return session.status_of(request);
        };
        // Deleting something that doesn't exist counts as success.
        EXPECT_EQ(remove(folder / "nothing", false), PB_CommandStatus_OK);
        EXPECT_EQ(remove(folder / "empty", false), PB_CommandStatus_OK);
        EXPECT_EQ(remove(full, false), PB_CommandStatus_ERROR_STORAGE_DIR_NOT_EMPTY);
        // The refusal must leave the contents untouched. This has to be checked before the
        // recursive delete below removes them.
        EXPECT_EQ(file_content(full + "/inside"), "x");
        EXPECT_EQ(remove(full, true), PB_CommandStatus_OK);
        EXPECT_FALSE(storage_common_exists(rpc_test_storage(), full.c_str()));
    });
}

TEST(RpcStorage, MkdirAndRenameCheckTheNewName) {
    fw_test_run([] {
        Folder folder;
        TestSession session;
        EXPECT_EQ(session.status_of(path_request(PB_Main_storage_mkdir_request_tag, 60, (folder / "new").c_str())),
            PB_CommandStatus_OK);
        // The handler reports an existing folder as an error, unlike the storage_simply_mkdir call
        // that Folder relies on.
        EXPECT_EQ(session.status_of(path_request(PB_Main_storage_mkdir_request_tag, 61, (folder / "new").c_str())),
            PB_CommandStatus_ERROR_STORAGE_EXIST);
        EXPECT_EQ(session.status_of(path_request(PB_Main_storage_mkdir_request_tag, 62, (folder / "bad:name").c_str())),
            PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);

        put_file(folder / "moved", "content");
        // Rename carries two paths, so path_request can't build it.
        auto rename = [&](const std::string& from, const std::string& to) {
            PB_Main request = make_request(PB_Main_storage_rename_request_tag, 63);
            request.content.storage_rename_request.old_path = text(from.c_str());
            request.content.storage_rename_request.new_path = text(to.c_str());
            return session.status_of(request);
        };
        // The refusal must leave the source in place, because the next call moves that same file.
        EXPECT_EQ(rename(folder / "moved", folder / "new/bad:name"), PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
        EXPECT_EQ(rename(folder / "moved", folder / "new/moved"), PB_CommandStatus_OK);
        // Old name gone and content under the new one: together they show a move, not a copy.
        EXPECT_FALSE(storage_common_exists(rpc_test_storage(), (folder / "moved").c_str()));
        EXPECT_EQ(file_content(folder / "new/moved"), "content");
    });
}

TEST(RpcStorage, StatInfoAndTimestamp) {
    fw_test_run([] {
        Folder folder;
        put_file(folder / "five", "12345");
        TestSession session;
        const std::string five = folder / "five";
        std::unique_ptr<Reply> stat = session.call(path_request(PB_Main_storage_stat_request_tag, 70, five.c_str()));
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->pb.content.storage_stat_response.file.type, PB_Storage_File_FileType_FILE);
        EXPECT_EQ(stat->pb.content.storage_stat_response.file.size, 5u);
        // The reply leaves the name out; the client already knows which path it asked about.
        EXPECT_EQ(stat->pb.content.storage_stat_response.file.name, nullptr);
        std::unique_ptr<Reply> dir = session.call(path_request(PB_Main_storage_stat_request_tag, 71, folder.c_str()));
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->pb.content.storage_stat_response.file.type, PB_Storage_File_FileType_DIR);

        std::unique_ptr<Reply> info = session.call(path_request(PB_Main_storage_info_request_tag, 72, "/ext"));
        ASSERT_TRUE(info);
        ASSERT_EQ(info->pb.which_content, PB_Main_storage_info_response_tag);
        const PB_Storage_InfoResponse& space = info->pb.content.storage_info_response;
        // The exact numbers depend on the card, so only their relation is checked: some space is
        // free, and no more than the total.
        EXPECT_GT(space.free_space, 0u);
        EXPECT_GE(space.total_space, space.free_space);

        std::unique_ptr<Reply> stamp = session.call(path_request(PB_Main_storage_timestamp_request_tag, 73, "/ext"));
        ASSERT_TRUE(stamp);
        // The time itself varies, so the test stops at the kind of reply.
        EXPECT_EQ(stamp->pb.which_content, PB_Main_storage_timestamp_response_tag);
    });
}

// A null path means that the request is sent with no path at all, which is a different case from a
// path that can't be found.
struct RefusedPathCase {
    const char* name;
    pb_size_t tag;
    const char* path;
    PB_CommandStatus status;
};

// Names the case in test listings.
void PrintTo(const RefusedPathCase& value, std::ostream* out) {
    *out << value.name;
}

class RpcStoragePath : public testing::TestWithParam<RefusedPathCase> {};

// The refusal must come as a bare status with empty content, even for requests whose normal reply
// carries data.
TEST_P(RpcStoragePath, IsRefused) {
    fw_test_run([] {
        Folder folder;
        TestSession session;
        PB_Main request = make_request(GetParam().tag, 80);
        // Skipped for a null path, so the request keeps its path fields unset.
        if(GetParam().path) request = path_request(GetParam().tag, 80, GetParam().path);
        std::unique_ptr<Reply> reply = session.call(request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->pb.command_status, GetParam().status);
        EXPECT_EQ(reply->pb.which_content, PB_Main_empty_tag);
    });
}

// Three groups of refusals: no path gives invalid parameters, a missing target gives not-exist,
// and a "." or ".." segment gives invalid name. The stat case shows that the segment itself is
// refused: "/ext/rpc_storage/../rpc_storage" would resolve to the folder the test has just
// created.
INSTANTIATE_TEST_SUITE_P(Requests, RpcStoragePath,
    testing::Values(
        RefusedPathCase{"list_without_path", PB_Main_storage_list_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"read_without_path", PB_Main_storage_read_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"delete_without_path", PB_Main_storage_delete_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"mkdir_without_path", PB_Main_storage_mkdir_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"md5_without_path", PB_Main_storage_md5sum_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"stat_without_path", PB_Main_storage_stat_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"rename_without_paths", PB_Main_storage_rename_request_tag, nullptr,
            PB_CommandStatus_ERROR_INVALID_PARAMETERS},
        RefusedPathCase{"read_missing", PB_Main_storage_read_request_tag, "/ext/rpc_storage/none",
            PB_CommandStatus_ERROR_STORAGE_NOT_EXIST},
        RefusedPathCase{"md5_missing", PB_Main_storage_md5sum_request_tag, "/ext/rpc_storage/none",
            PB_CommandStatus_ERROR_STORAGE_NOT_EXIST},
        RefusedPathCase{"list_missing", PB_Main_storage_list_request_tag, "/ext/rpc_storage/none",
            PB_CommandStatus_ERROR_STORAGE_NOT_EXIST},
        RefusedPathCase{"stat_dot_dot", PB_Main_storage_stat_request_tag, "/ext/rpc_storage/../rpc_storage",
            PB_CommandStatus_ERROR_STORAGE_INVALID_NAME},
        RefusedPathCase{"read_dot_dot", PB_Main_storage_read_request_tag, "/ext/../../etc/passwd",
            PB_CommandStatus_ERROR_STORAGE_INVALID_NAME},
        RefusedPathCase{"mkdir_dot", PB_Main_storage_mkdir_request_tag, "/ext/rpc_storage/./x",
            PB_CommandStatus_ERROR_STORAGE_INVALID_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A plain archive with a folder and a file in it, written through the tar module.
void put_archive(const std::string& path) {
    TarArchive* archive = tar_archive_alloc(rpc_test_storage());
    ASSERT_TRUE(tar_archive_open(archive, path.c_str(), TarOpenModeWrite));
    // The folder entry goes in before the file inside it.
    ASSERT_TRUE(tar_archive_dir_add_element(archive, "dir"));
    const std::string data = "inside";
    ASSERT_TRUE(tar_archive_store_data(
        archive, "dir/file", reinterpret_cast<const uint8_t*>(data.data()), int32_t(data.size())));
    // Completes the archive after its last entry; the extract request opens it later by path.
    ASSERT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);
}

// Runs one good extraction and then the ways it can fail, each with its own status: bad output
// name, no archive, and an archive that isn't one.
TEST(RpcStorage, TarExtractUnpacksAndTellsWhyItCannot) {
    fw_test_run([] {
        Folder folder;
        TestSession session;
        put_archive(folder / "a.tar");
        // 1024 bytes are two tar blocks of 512, so there is enough to read a header from, but not
        // a valid one.
        put_file(folder / "junk.tar", std::string(1024, 'j'));
        auto extract = [&](const std::string& tar, const std::string& out) {
            PB_Main request = make_request(PB_Main_storage_tar_extract_request_tag, 70);
            request.content.storage_tar_extract_request.tar_path = text(tar.c_str());
            request.content.storage_tar_extract_request.out_path = text(out.c_str());
            return session.status_of(request);
        };
        EXPECT_EQ(extract(folder / "a.tar", folder / "out"), PB_CommandStatus_OK);
        EXPECT_EQ(file_content(folder / "out/dir/file"), "inside");
        EXPECT_EQ(extract(folder / "a.tar", folder / "bad:out"), PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
        // A missing archive is reported as an invalid parameter here, not with the not-exist
        // status that a read request gives.
        EXPECT_EQ(extract(folder / "none.tar", folder / "out"), PB_CommandStatus_ERROR_STORAGE_INVALID_PARAMETER);
        EXPECT_EQ(extract(folder / "a.ths", folder / "out"), PB_CommandStatus_ERROR_STORAGE_INVALID_PARAMETER);
        // This file exists, so the failure comes from its content and gets a different status from
        // a missing archive.
        EXPECT_EQ(extract(folder / "junk.tar", folder / "out"), PB_CommandStatus_ERROR_STORAGE_INTERNAL);
    });
}

// A probe file makes the round trip visible: it is backed up, deleted, and must come back with the
// same content.
TEST(RpcStorage, BackupCreateAndRestoreTheInternalStorage) {
    fw_test_run([] {
        Folder folder;
        TestSession session;
        put_file("/int/rpc_backup_probe", "internal");
        const std::string archive = folder / "backup.tar";
        EXPECT_EQ(session.status_of(path_request(PB_Main_storage_backup_create_request_tag, 71, archive.c_str())),
            PB_CommandStatus_OK);
        // With the probe deleted, its content after the restore can only have come from the
        // archive.
        ASSERT_TRUE(storage_simply_remove(rpc_test_storage(), "/int/rpc_backup_probe"));
        EXPECT_EQ(session.status_of(path_request(PB_Main_storage_backup_restore_request_tag, 72, archive.c_str())),
            PB_CommandStatus_OK);
        EXPECT_EQ(file_content("/int/rpc_backup_probe"), "internal");
        const std::string missing = folder / "none.tar";
        // A missing backup gives the general error, not one of the storage statuses.
        EXPECT_EQ(session.status_of(path_request(PB_Main_storage_backup_restore_request_tag, 73, missing.c_str())),
            PB_CommandStatus_ERROR);
        // The probe lies on /int, outside the folder that Folder cleans up, so the test removes it
        // itself.
        EXPECT_TRUE(storage_simply_remove(rpc_test_storage(), "/int/rpc_backup_probe"));
    });
}

} // namespace
