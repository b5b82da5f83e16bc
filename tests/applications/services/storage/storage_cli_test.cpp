// The "storage" and "factory_reset" commands typed into a shell; texts checked as printed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli_shell_harness.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "storage_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/record.h"

namespace {

// One typed line and the complete text it must print, line ends included.
struct CommandCase {
    std::string line;
    std::string output;
};

// Runs `body` with a shell over a registry holding what the storage service registers.
void with_storage_shell(const std::function<void(ShellTerminal&, Storage*)>& body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        // Built once, on the first call, and shared by later tests, so the record is not created
        // twice and the commands are not registered twice. It is made inside the kernel run
        // because creating a record needs the kernel.
        static CliRegistry* registry = [] {
            CliRegistry* created = cli_registry_alloc();
            // The registry is published before the start hook runs, because the hook adds the
            // storage commands to the registry it finds under this record.
            zarn_record_create(RECORD_CLI, created);
            storage_on_system_start();
            return created;
        }();
        {
            // The inner block ends the shell before the storage is closed, so no command can still
            // be using it.
            ShellTerminal terminal(registry);
            body(terminal, storage);
        }
        storage_test_close();
    });
}

void expect_outputs(ShellTerminal& terminal, std::initializer_list<CommandCase> cases) {
    // The lines run in order in one shell, so a case may build on what an earlier one left behind.
    // The typed line is added to a failure to tell the cases apart.
    for(const CommandCase& c : cases) EXPECT_EQ(terminal.run(c.line), c.output) << c.line;
}

const std::string kUsage =
    "Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /int or /ext\r\nCmd list:\r\n"
    "\twrite_chunk - read data from cli and append it to file, <args> should contain how many bytes you want to write\r\n"
    "\tread_chunks - read data from file and print file size and content to cli, <args> should contain how many bytes you want to read in block\r\n"
    "\tlist\t - list files and dirs\r\n"
    "\tmd5\t - md5 hash of the file\r\n"
    "\tstat\t - info about file or dir\r\n"
    "\tinfo\t - get FS info\r\n"
    "\ttree\t - list files and dirs, recursive\r\n"
    "\tread\t - read text from file and print file size and content to cli\r\n"
    "\twrite\t - read text from cli and append it to file, stops by ctrl+c\r\n"
    "\tcopy\t - copy file to new file, <args> must contain new path\r\n"
    "\tremove\t - delete the file or directory\r\n"
    "\trename\t - move file to new file, <args> must contain new path\r\n"
    "\tmkdir\t - creates a new directory\r\n"
    "\ttimestamp - last modification timestamp\r\n"
    "\textract\t - extract tar archive to destination\r\n"
    "\tformat\t - format filesystem\r\n";

TEST(StorageCli, UsageAndErrors) {
    with_storage_shell([](ShellTerminal& terminal, Storage*) {
        // Two kinds of refusal: a malformed command gets the usage text, while a well-formed one
        // that fails gets a storage error. "/extra" shows that a root must match as a whole name,
        // not just by its first letters, and "/" lists three roots although it is no real
        // directory.
        expect_outputs(terminal, {
            {"storage", kUsage},
            {"storage list", kUsage},
            {"storage unknown /ext", kUsage},
            {"storage info /any", kUsage},
            {"storage list /", "\t[D] int\r\n\t[D] ext\r\n\t[D] any\r\n"},
            {"storage read /ext/none", "Storage error: file/dir not exist\r\n"},
            {"storage list /extra", "Storage error: invalid name/path\r\n"},
            {"storage mkdir /ext/a/../b", "Storage error: invalid name/path\r\n"},
            {"storage format /int", "Storage error: function not implemented\r\n"},
            {"storage copy /ext/x", kUsage},
        });
    });
}

TEST(StorageCli, FilesAndDirectories) {
    with_storage_shell([](ShellTerminal& terminal, Storage* storage) {
        // The three letters give the sizes of 3b below and the well-known MD5 digest of "abc".
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/abc.txt", "abc"));
        // The order matters. The copy puts a 3-byte file into "my dir", the rename takes it out
        // again, and only then is the directory empty and removable. Paths with a space are quoted
        // so that they stay one argument.
        expect_outputs(terminal, {
            {"storage mkdir \"/ext/my dir\"", ""},
            {"storage mkdir \"/ext/my dir\"", "Storage error: file/dir already exist\r\n"},
            {"storage copy /ext/abc.txt \"/ext/my dir/copy.txt\"", ""},
            {"storage list \"/ext/my dir\"", "\t[F] copy.txt 3b\r\n"},
            {"storage rename \"/ext/my dir/copy.txt\" /ext/moved.txt", ""},
            {"storage list \"/ext/my dir\"", "\tEmpty\r\n"},
            {"storage tree /ext", "\t[F] /ext/abc.txt 3b\r\n\t[D] /ext/my dir\r\n\t[F] /ext/moved.txt 3b\r\n"},
            {"storage read /ext/moved.txt", "Size: 3\r\nabc\r\n"},
            {"storage md5 /ext/abc.txt", "900150983cd24fb0d6963f7d28e17f72\r\n"},
            {"storage stat /", "Storage\r\n"},
            {"storage stat \"/ext/my dir\"", "Directory\r\n"},
            {"storage stat /ext/abc.txt", "File, size: 3b\r\n"},
            {"storage remove \"/ext/my dir\"", ""},
            {"storage remove /ext/abc.txt", ""},
            {"storage stat /ext/abc.txt", "Storage error: file/dir not exist\r\n"},
            {"storage timestamp /extra", "Invalid arguments\r\n"},
        });
        // Free space varies, so only the fixed start and end of the answer are checked.
        const std::string stat = terminal.run("storage stat /ext");
        EXPECT_TRUE(stat.starts_with("Storage, ") && stat.ends_with("KiB free\r\n")) << stat;
        EXPECT_TRUE(terminal.run("storage timestamp /ext").starts_with("Timestamp ")) << "timestamp";
        const std::string info = terminal.run("storage info /ext");
        EXPECT_TRUE(info.starts_with("Label: KORVEX SD\r\nType: FAT16\r\n")) << info;
        // The tail repeats the card's identity as the info call returns it: 4b is the
        // manufacturer, KV the two-letter id and KRVSD the product.
        EXPECT_TRUE(info.ends_with("KiB free\r\n4bKV KRVSD v1.0\r\nSN:1a2b3c4d 06/2024\r\n")) << info;
        EXPECT_TRUE(terminal.run("storage info /int").starts_with("Label: ")) << "int info";
    });
}

TEST(StorageCli, WriteChunkTakesBinaryData) {
    with_storage_shell([](ShellTerminal& terminal, Storage* storage) {
        std::string data(2048, '\0');
        for(size_t i = 0; i < data.size(); i++) data[i] = char(i % 7 == 0 ? 0x03 : i);
        terminal.type("storage write_chunk /ext/blob 2048\r");
        EXPECT_TRUE(terminal.read_until("Ready\r\n").ends_with("Ready\r\n"));
        terminal.type(data);
        EXPECT_TRUE(terminal.read_until(ShellTerminal::kPrompt).ends_with(ShellTerminal::kPrompt));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/blob"), data);

        terminal.type("storage read_chunks /ext/blob 1500\r");
        EXPECT_TRUE(terminal.read_until("Size: 2048\r\n\r\nReady?").ends_with("Ready?"));
        terminal.type(" ");
        const std::string first = terminal.read_until("\r\nReady?");
        EXPECT_EQ(first, data.substr(0, 1500) + "\r\nReady?");
        terminal.type(" ");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), data.substr(1500) + "\r\n" + ShellTerminal::kPrompt);
        EXPECT_EQ(terminal.run("storage read_chunks /ext/blob 0"), "Size: 2048\r\n");

        // A block size far beyond the heap is the whole file in one block, streamed out.
        terminal.type("storage read_chunks /ext/blob 2000000000\r");
        EXPECT_TRUE(terminal.read_until("Size: 2048\r\n\r\nReady?").ends_with("Ready?"));
        terminal.type(" ");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), data + "\r\n" + ShellTerminal::kPrompt);
    });
}

TEST(StorageCli, WriteEchoesTypedText) {
    with_storage_shell([](ShellTerminal& terminal, Storage* storage) {
        // Existing text shows that the command appends and does not start the file afresh.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/notes", "old "));
        terminal.type("storage write /ext/notes\r");
        EXPECT_TRUE(terminal.read_until("Ctrl+C.\r\n").ends_with("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n"));
        const std::string text(700, 'n');
        terminal.type(text);
        // Waiting for the whole echo makes sure that all 700 characters were taken before Ctrl+C
        // is sent.
        EXPECT_EQ(terminal.read_until(text), text);
        // Here Ctrl+C ends the input and is not stored, the reverse of write_chunk; the file ends
        // with the last typed letter.
        terminal.type("\x03");
        EXPECT_TRUE(terminal.read_until(ShellTerminal::kPrompt).ends_with(ShellTerminal::kPrompt));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/notes"), "old " + text);
    });
}

TEST(StorageCli, FormatAndFactoryResetAskFirst) {
    with_storage_shell([](ShellTerminal& terminal, Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/doomed", "x"));
        const std::string question = "Formatting SD card, All data will be lost! Are you sure (y/n)?\r\n";
        terminal.type("storage format /ext\r");
        EXPECT_TRUE(terminal.read_until(question).ends_with(question));
        // One key answers the question, with no Enter after it.
        terminal.type("n");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), std::string("Cancelled.\r\n") + ShellTerminal::kPrompt);
        EXPECT_TRUE(storage_common_exists(storage, "/ext/doomed"));

        terminal.type("storage format /ext\r");
        terminal.read_until(question);
        // A capital letter counts as consent too.
        terminal.type("Y");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt, 20000),
            std::string("Formatting, please wait...\r\nSD card was successfully formatted.\r\n") + ShellTerminal::kPrompt);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/doomed"));

        // Gives a setting a known value. Declining must leave both this value and the wipe flag
        // untouched, and the flag is what would make the next mount delete "/int".
        zarn_hal_rtc_set_log_level(3);
        terminal.type("factory_reset\r");
        // Only the end of the question is compared, so the wording before it is free to change.
        EXPECT_TRUE(terminal.read_until("(y/n)?\r\n").ends_with("All data will be lost! Are you sure (y/n)?\r\n"));
        terminal.type("n");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), std::string("Safe choice.\r\n") + ShellTerminal::kPrompt);
        EXPECT_EQ(zarn_hal_rtc_get_log_level(), 3);
        EXPECT_FALSE(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStorageFormatInternal));
    });
}

} // namespace

namespace {

TEST(StorageCli, ExtractListsWhatItUnpacks) {
    with_storage_shell([](ShellTerminal& terminal, Storage* storage) {
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/cli_out"));
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/cli.tar", TarOpenModeWrite));
        ASSERT_TRUE(tar_archive_dir_add_element(archive, "d"));
        ASSERT_TRUE(tar_archive_store_data(archive, "d/f", reinterpret_cast<const uint8_t*>("x"), 1));
        ASSERT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        const std::string output = terminal.run("storage extract /ext/cli.tar /ext/cli_out");
        const std::string head = "Unpacking to /ext/cli_out\r\n\tD d\r\n\tF d/f\r\nDecompression success in ";
        EXPECT_EQ(output.substr(0, head.size()), head);
        EXPECT_EQ(output.substr(output.size() - 9), " ticks \r\n");
        EXPECT_EQ(storage_test_read_file(storage, "/ext/cli_out/d/f"), "x");

        ASSERT_TRUE(storage_test_write_file(storage, "/ext/cli_bad.tar", std::string(600, 'z')));
        const std::string failed = terminal.run("storage extract /ext/cli_bad.tar /ext/cli_out");
        EXPECT_NE(failed.find("Decompression failed in "), std::string::npos) << failed;
        expect_outputs(terminal, {{"storage extract /ext/none.tar /ext/cli_out", "Failed to open archive\r\n"},
                                     {"storage extract /ext/cli.tar", kUsage}});
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/cli_out"));
    });
}

} // namespace
