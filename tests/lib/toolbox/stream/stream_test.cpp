// Streams: every generic operation on all three kinds, the buffered stream against a string stream
// under random operations, and the scratch file of in-place edits on the card.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/stream/file_stream.h"
#include "lib/toolbox/stream/string_stream.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/thread.h"

namespace {

// The file-backed kinds share this path, and open_stream recreates the file by default, so bytes
// left by an earlier test never reach the next one.
constexpr char kPath[] = "/ext/stream.test";

enum class Kind { String, File, Buffered };

// gtest builds the parameterised test names from these strings, so each must be unique, non-empty
// and made of letters, digits or underscores.
const char* kind_name(Kind kind) {
    switch(kind) {
    case Kind::String:
        return "String";
    case Kind::File:
        return "File";
    case Kind::Buffered:
        return "Buffered";
    }
    return "";
}

// The caller owns the result and ends it with stream_free. A failed open is recorded as a test
// failure but the stream is still returned, since EXPECT_TRUE does not leave the function. A
// string stream has no file behind it, so `storage`, `path` and `mode` have no effect for that
// kind.
Stream* open_stream(Kind kind, Storage* storage, const char* path = kPath, FS_OpenMode mode = FSOM_CREATE_ALWAYS) {
    Stream* stream = nullptr;
    switch(kind) {
    case Kind::String:
        return string_stream_alloc();
    case Kind::File:
        stream = file_stream_alloc(storage);
        EXPECT_TRUE(file_stream_open(stream, path, FSAM_READ_WRITE, mode));
        break;
    case Kind::Buffered:
        stream = buffered_file_stream_alloc(storage);
        EXPECT_TRUE(buffered_file_stream_open(stream, path, FSAM_READ_WRITE, mode));
        break;
    }
    return stream;
}

std::string content(Stream* stream) {
    const size_t position = stream_tell(stream);
    std::string text(stream_size(stream), '\0');
    EXPECT_TRUE(stream_rewind(stream));
    text.resize(stream_read(stream, reinterpret_cast<uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(stream_seek(stream, int32_t(position), StreamOffsetFromStart));
    return text;
}

// Unlike content(), this reads from the current position and leaves the stream after the bytes it
// read. Near the end the result is shorter than `size`.
std::string read_text(Stream* stream, size_t size) {
    std::string text(size, '\0');
    text.resize(stream_read(stream, reinterpret_cast<uint8_t*>(text.data()), size));
    return text;
}

class StreamKinds : public testing::TestWithParam<Kind> {
protected:
    // Runs `body` on a fresh stream of the parameter's kind.
    void with_stream(const std::function<void(Stream*, Storage*)>& body) {
        // Capturing by reference works here because fw_test_run blocks until the body has ended on
        // its firmware thread.
        fw_test_run([&] {
            Storage* storage = storage_test_open();
            Stream* stream = open_stream(GetParam(), storage);
            // A failing ASSERT inside `body` returns from that callable only, so the stream and
            // the storage below are still released, the stream first because the file kinds were
            // allocated on that storage.
            body(stream, storage);
            stream_free(stream);
            storage_test_close();
        });
    }
};

TEST_P(StreamKinds, SeekIsClampedToTheContent) {
    with_stream([](Stream* stream, Storage*) {
        ASSERT_EQ(stream_write_cstring(stream, "0123456789"), 10u);
        struct SeekCase {
            int32_t offset;
            StreamOffset from;
            bool result;
            size_t position;
        };
        // The cases form a chain: each starts where the one before it stopped, so their order
        // matters. From 4, +3 gives 7 and -2 gives 5; then +6 would be 11, past the 10 bytes, so
        // the seek returns false yet still moves to 10. A target before the start likewise reports
        // false and lands on 0.
        const SeekCase cases[] = {
            {-1, StreamOffsetFromStart, false, 0},
            {4, StreamOffsetFromStart, true, 4},
            {3, StreamOffsetFromCurrent, true, 7},
            {-2, StreamOffsetFromCurrent, true, 5},
            {6, StreamOffsetFromCurrent, false, 10},
            {-10, StreamOffsetFromEnd, true, 0},
            {0, StreamOffsetFromEnd, true, 10},
            {1, StreamOffsetFromEnd, false, 10},
            {11, StreamOffsetFromStart, false, 10},
            {-20, StreamOffsetFromEnd, false, 0},
        };
        for(const SeekCase& c : cases) {
            EXPECT_EQ(stream_seek(stream, c.offset, c.from), c.result) << c.offset << " from " << c.from;
            EXPECT_EQ(stream_tell(stream), c.position) << c.offset << " from " << c.from;
        }
        // The last case left the position at 0. Below, reaching the end by a seek is enough for
        // stream_eof, with no read attempted past it.
        EXPECT_FALSE(stream_eof(stream));
        ASSERT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
        EXPECT_TRUE(stream_eof(stream));
        EXPECT_EQ(content(stream), "0123456789");
    });
}

TEST_P(StreamKinds, WritesOverwriteThenExtend) {
    with_stream([](Stream* stream, Storage*) {
        ASSERT_EQ(stream_write_cstring(stream, "abcdef"), 6u);
        ASSERT_TRUE(stream_seek(stream, 4, StreamOffsetFromStart));
        EXPECT_EQ(stream_write_format(stream, "%s-%d", "XY", 7), 4u);
        EXPECT_EQ(stream_tell(stream), 8u);
        EXPECT_EQ(stream_size(stream), 8u);
        EXPECT_EQ(stream_write_char(stream, '!'), 1u);
        EXPECT_EQ(content(stream), "abcdXY-7!");
        stream_clean(stream);
        EXPECT_EQ(stream_size(stream), 0u);
        EXPECT_EQ(stream_tell(stream), 0u);
    });
}

TEST_P(StreamKinds, ReadLineDropsCarriageReturns) {
    with_stream([](Stream* stream, Storage*) {
        const std::string long_line(70, 'L');
        const std::string text = "a\r\nb\rc\n\n" + long_line + "\nlast";
        ASSERT_EQ(stream_write_cstring(stream, text.c_str()), text.size());
        ASSERT_TRUE(stream_rewind(stream));
        ZarnString* line = zarn_string_alloc();
        for(const std::string& expected : {std::string("a\n"), std::string("bc\n"), std::string("\n"), long_line + "\n",
                std::string("last")}) {
            ASSERT_TRUE(stream_read_line(stream, line));
            EXPECT_EQ(zarn_string_get_cstr(line), expected);
        }
        EXPECT_FALSE(stream_read_line(stream, line));
        zarn_string_free(line);
    });
}

TEST_P(StreamKinds, SeekToCharSkipsTheStartingByte) {
    with_stream([](Stream* stream, Storage*) {
        const std::string text = "x" + std::string(40, '.') + "x" + std::string(40, '.') + "x";
        ASSERT_EQ(stream_write_cstring(stream, text.c_str()), text.size());
        ASSERT_TRUE(stream_rewind(stream));
        ASSERT_TRUE(stream_seek_to_char(stream, 'x', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 41u);
        ASSERT_TRUE(stream_seek_to_char(stream, 'x', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 82u);
        EXPECT_FALSE(stream_seek_to_char(stream, 'x', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 82u);
        ASSERT_TRUE(stream_seek_to_char(stream, 'x', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 41u);
        ASSERT_TRUE(stream_seek_to_char(stream, 'x', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_FALSE(stream_seek_to_char(stream, 'x', StreamDirectionBackward));
        EXPECT_FALSE(stream_seek_to_char(stream, 'z', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 0u);
    });
}

TEST_P(StreamKinds, DeleteAndInsertInPlace) {
    with_stream([](Stream* stream, Storage* storage) {
        ASSERT_EQ(stream_write_cstring(stream, "Hello world"), 11u);
        ASSERT_TRUE(stream_seek(stream, 6, StreamOffsetFromStart));
        ASSERT_TRUE(stream_delete_and_insert_cstring(stream, 5, "there, wide world"));
        EXPECT_EQ(stream_tell(stream), 23u);
        EXPECT_EQ(content(stream), "Hello there, wide world");

        ASSERT_TRUE(stream_seek(stream, 5, StreamOffsetFromStart));
        ASSERT_TRUE(stream_insert_format(stream, "%c%d", ',', 42));
        EXPECT_EQ(stream_tell(stream), 8u);
        EXPECT_EQ(content(stream), "Hello,42 there, wide world");

        ASSERT_TRUE(stream_delete(stream, 100));
        EXPECT_EQ(content(stream), "Hello,42");
        EXPECT_EQ(stream_tell(stream), 8u);
        ASSERT_TRUE(stream_rewind(stream));
        ASSERT_TRUE(stream_insert_char(stream, '>'));
        EXPECT_EQ(content(stream), ">Hello,42");
        if(GetParam() != Kind::String) { EXPECT_FALSE(storage_common_exists(storage, "/ext/.scratch.pad")); }
    });
}

TEST_P(StreamKinds, FailedInsertLeavesTheContent) {
    with_stream([](Stream* stream, Storage* storage) {
        ASSERT_EQ(stream_write_cstring(stream, "keep me"), 7u);
        ASSERT_TRUE(stream_seek(stream, 4, StreamOffsetFromStart));
        const auto refuse = [](Stream* inner, const void*) { return false; };
        EXPECT_FALSE(stream_delete_and_insert(stream, 1, refuse, nullptr));
        if(GetParam() != Kind::String) {
            EXPECT_EQ(content(stream), "keep me");
            EXPECT_FALSE(storage_common_exists(storage, "/ext/.scratch.pad"));
        }
    });
}

TEST_P(StreamKinds, SplitAndCopy) {
    with_stream([](Stream* stream, Storage*) {
        ASSERT_EQ(stream_write_cstring(stream, "left|right"), 10u);
        ASSERT_TRUE(stream_seek(stream, 4, StreamOffsetFromStart));
        Stream* left = string_stream_alloc();
        Stream* right = string_stream_alloc();
        ASSERT_TRUE(stream_split(stream, left, right));
        EXPECT_EQ(content(left), "left");
        EXPECT_EQ(content(right), "|right");
        EXPECT_EQ(stream_tell(stream), 4u);
        EXPECT_EQ(stream_copy_full(stream, left), 10u);
        EXPECT_EQ(content(left), "left|right");
        stream_free(right);
        stream_free(left);
    });
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamKinds, testing::Values(Kind::String, Kind::File, Kind::Buffered),
    [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

TEST(BufferedFileStream, SeekBackIntoPendingWrites) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        Stream* stream = open_stream(Kind::Buffered, storage);
        ASSERT_EQ(stream_write_cstring(stream, "0123456789"), 10u);
        // Steps back from 10 to 5, into bytes written a moment ago with no sync in between; the
        // read must still return them.
        ASSERT_TRUE(stream_seek(stream, -5, StreamOffsetFromCurrent));
        EXPECT_EQ(read_text(stream, 5), "56789");
        EXPECT_EQ(stream_size(stream), 10u);
        // After the close, the card file is read directly, so the written bytes must have reached
        // it. Freeing a stream that is already closed is part of the sequence tested.
        ASSERT_TRUE(buffered_file_stream_close(stream));
        stream_free(stream);
        EXPECT_EQ(storage_test_read_file(storage, kPath), "0123456789");
        storage_test_close();
    });
}

// Random reads, writes and seeks on a buffered stream and on a string stream must agree at every
// step: positions, sizes and the bytes read, across cache refills and write-backs.
TEST(BufferedFileStream, AgreesWithAStringStream) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        Stream* buffered = open_stream(Kind::Buffered, storage);
        Stream* model = string_stream_alloc();
        // The fixed seed repeats the same operations on every run, so a failing step number can be
        // reproduced.
        std::mt19937 rng(7);
        for(int step = 0; step < 600; step++) {
            // 0 writes, 1 reads, and both 2 and 3 seek, so about half the steps move the position.
            const int op = int(rng() % 4);
            if(op == 0) {
                std::string data(rng() % 1500 + 1, '\0');
                for(char& c : data) c = char('a' + rng() % 26);
                const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
                ASSERT_EQ(stream_write(buffered, bytes, data.size()), stream_write(model, bytes, data.size())) << step;
            } else if(op == 1) {
                const size_t size = rng() % 1500 + 1;
                ASSERT_EQ(read_text(buffered, size), read_text(model, size)) << step;
            } else {
                const auto from = StreamOffset(rng() % 3);
                // The cast comes before the subtraction because the generator's result is unsigned
                // and would wrap below zero. Offsets run from -1500 to 1499, so out-of-range seeks
                // occur too and their results must match.
                const auto offset = int32_t(rng() % 3000) - 1500;
                ASSERT_EQ(stream_seek(buffered, offset, from), stream_seek(model, offset, from)) << step;
            }
            ASSERT_EQ(stream_tell(buffered), stream_tell(model)) << step;
            ASSERT_EQ(stream_size(buffered), stream_size(model)) << step;
            ASSERT_EQ(stream_eof(buffered), stream_eof(model)) << step;
        }
        // Taken before the model is freed; the finished card file is then compared with it as a
        // whole.
        const std::string expected = content(model);
        ASSERT_TRUE(buffered_file_stream_sync(buffered));
        stream_free(buffered);
        stream_free(model);
        EXPECT_EQ(storage_test_read_file(storage, kPath), expected);
        storage_test_close();
    });
}

TEST(StreamFiles, SaveAndLoadAreByteExact) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        Stream* stream = string_stream_alloc();
        std::string data(3000, '\0');
        for(size_t i = 0; i < data.size(); i++) data[i] = char(i * 31);
        ASSERT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>(data.data()), data.size()), data.size());
        ASSERT_TRUE(stream_rewind(stream));
        EXPECT_EQ(stream_save_to_file(stream, storage, "/ext/saved.bin", FSOM_CREATE_ALWAYS), data.size());
        EXPECT_EQ(storage_test_read_file(storage, "/ext/saved.bin"), data);

        Stream* loaded = string_stream_alloc();
        EXPECT_EQ(stream_load_from_file(loaded, storage, "/ext/saved.bin"), data.size());
        EXPECT_EQ(content(loaded), data);
        EXPECT_EQ(stream_load_from_file(loaded, storage, "/ext/absent"), 0u);
        stream_free(loaded);
        stream_free(stream);
        storage_test_close();
    });
}

// `context` is the std::string to append to; the length comes from `size`, so no terminating zero
// is needed.
void collect(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

TEST(StreamFiles, DumpShowsSizePositionAndContent) {
    fw_test_run([] {
        Stream* stream = string_stream_alloc();
        ASSERT_EQ(stream_write_cstring(stream, "dump"), 4u);
        ASSERT_TRUE(stream_seek(stream, 1, StreamOffsetFromStart));
        std::string out;
        zarn_thread_set_stdout_callback(collect, &out);
        stream_dump_data(stream);
        zarn_thread_stdout_flush();
        zarn_thread_set_stdout_callback(nullptr, nullptr);
        char header[64];
        snprintf(header, sizeof(header), "stream %p\r\n", static_cast<void*>(stream));
        EXPECT_EQ(out, std::string(header) + "size = 4\r\ntell = 1\r\nDATA START\r\ndump\r\nDATA END\r\n");
        EXPECT_EQ(stream_tell(stream), 1u);
        stream_free(stream);
    });
}

TEST(StreamDeathTest, KindSpecificCallsCheckTheKind) {
    EXPECT_DEATH(fw_test_run([] {
        Stream* stream = string_stream_alloc();
        (void)file_stream_close(stream); // dies in its check first
    }),
        "zarn_check failed");
}

} // namespace
