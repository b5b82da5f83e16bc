// Command-line commands of the storage service: "storage <cmd> <path> <args>" and "factory_reset".
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "lib/toolbox/cli/pipe.h"
#include "lib/toolbox/dir_walk.h"
#include "applications/services/power/power.h"
#include "lib/toolbox/md5_calc.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "storage.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"

namespace {

constexpr char kCtrlC = 0x03;
constexpr size_t kReadBlock = 128;
constexpr size_t kWriteBuffer = 512;
constexpr size_t kChunkBlock = 1024;
constexpr uint16_t kNameLength = 256;
// A failed upload ends once the host has sent the announced size or paused this long.
constexpr uint32_t kUploadQuietMs = 3000;

using StorageCliImpl = void (*)(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args);

// One row of the command table. The function receives the path already parsed, while args still
// holds whatever followed it, which a command such as copy parses for itself.
struct StorageCliCommand {
    const char* command;
    const char* help;
    StorageCliImpl impl;
};

// The storage record for the length of one command.
class StorageRecord {
public:
    StorageRecord() : storage_(static_cast<Storage*>(zarn_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { zarn_record_close(RECORD_STORAGE); }
    // A copy would close the record a second time when it is destroyed, so copying is ruled out.
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

// A storage handle, freed (and so closed) at the end of its scope.
class Handle {
public:
    explicit Handle(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~Handle() { storage_file_free(file_); }
    // Two owners of one handle would free it twice, so it cannot be copied and is passed on by
    // reference.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    File* get() const { return file_; }

private:
    File* file_;
};

void print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

// Declared ahead of its body because the commands call it, while the body walks the table that
// refers to those commands.
void print_usage();

// Success prints nothing, so for copy, rename, remove and mkdir silence means the operation
// worked.
void report(FS_Error error) {
    if(error != FSE_OK) print_error(error);
}

const char* path_of(ZarnString* path) {
    return zarn_string_get_cstr(path);
}

// Compares the whole path, so "/ext" matches but "/ext/" and "/ext/apps" do not.
bool is_root_alias(ZarnString* path) {
    return zarn_string_equal_str(path, STORAGE_EXT_PATH_PREFIX) || zarn_string_equal_str(path, STORAGE_INT_PATH_PREFIX) ||
           zarn_string_equal_str(path, STORAGE_ANY_PATH_PREFIX);
}

// One character from the terminal; 0 when it has gone away.
char read_answer(PipeSide* pipe) {
    // This preset zero is what the caller sees when nothing is received. A zero byte sent by the
    // terminal looks the same.
    char answer = 0;
    pipe_receive(pipe, &answer, 1);
    return answer;
}

void print_entry(const char* name, const FileInfo& info) {
    if(file_info_is_dir(&info)) {
        printf("\t[D] %s\r\n", name);
    } else {
        printf("\t[F] %s %" PRIu64 "b\r\n", name, info.size);
    }
}

void cli_list(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    // The bare root is answered from a fixed text without asking the service.
    if(zarn_string_equal_str(path, "/")) {
        printf("\t[D] int\r\n\t[D] ext\r\n\t[D] any\r\n");
        return;
    }
    Handle dir(storage);
    if(!storage_dir_open(dir.get(), path_of(path))) {
        print_error(storage_file_get_error(dir.get()));
        return;
    }
    char name[kNameLength];
    FileInfo info;
    bool empty = true;
    while(storage_dir_read(dir.get(), &info, name, sizeof(name))) {
        empty = false;
        print_entry(name, info);
    }
    if(empty) printf("\tEmpty\r\n");
}

void tree(Storage* storage, const char* root) {
    DirWalk* walk = dir_walk_alloc(storage);
    if(dir_walk_open(walk, root)) {
        ZarnString* name = zarn_string_alloc();
        FileInfo info;
        bool empty = true;
        DirWalkResult result;
        // The result is kept after the loop because it tells a failed walk from a finished one. A
        // failure part way is reported even when entries were already printed.
        while((result = dir_walk_read(walk, name, &info)) == DirWalkOK) {
            empty = false;
            print_entry(zarn_string_get_cstr(name), info);
        }
        if(result == DirWalkError) {
            print_error(dir_walk_get_error(walk));
        } else if(empty) {
            printf("\tEmpty\r\n");
        }
        zarn_string_free(name);
    } else {
        print_error(dir_walk_get_error(walk));
    }
    // Freed last, since both error branches still read the error from the walk.
    dir_walk_free(walk);
}

void cli_tree(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    // The root stands for two separate walks, and a failure in the first does not prevent the
    // second.
    if(zarn_string_equal_str(path, "/")) {
        tree(storage, STORAGE_INT_PATH_PREFIX);
        tree(storage, STORAGE_EXT_PATH_PREFIX);
    } else {
        tree(storage, path_of(path));
    }
}

// Prints the error itself, so callers just return. Their Handle then frees the file, which covers
// the close needed even after a failed open.
bool open_for_reading(Handle& file, ZarnString* path) {
    if(storage_file_open(file.get(), path_of(path), FSAM_READ, FSOM_OPEN_EXISTING)) return true;
    print_error(storage_file_get_error(file.get()));
    return false;
}

void cli_read(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    Handle file(storage);
    if(!open_for_reading(file, path)) return;
    printf("Size: %" PRIu64 "\r\n", storage_file_size(file.get()));
    uint8_t block[kReadBlock];
    for(size_t read; (read = storage_file_read(file.get(), block, sizeof(block))) > 0;) fwrite(block, 1, read, stdout);
    printf("\r\n");
}

void cli_read_chunks(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    int block_size = 0;
    if(!args_read_int_and_trim(args, &block_size) || block_size < 0) {
        print_usage();
        return;
    }
    Handle file(storage);
    if(!open_for_reading(file, path)) return;
    const uint64_t size = storage_file_size(file.get());
    printf("Size: %" PRIu64 "\r\n", size);
    if(block_size == 0) return;
    // The block size is the user's to choose, so a block goes out in pieces of a fixed buffer
    // rather than being held in memory whole.
    uint8_t piece[kChunkBlock];
    for(uint64_t left = size; left > 0;) {
        printf("\r\nReady?");
        fflush(stdout);
        if(read_answer(pipe) == 0) break;
        uint64_t block_left = std::min<uint64_t>(left, uint64_t(block_size));
        while(block_left > 0) {
            const size_t asked = size_t(std::min<uint64_t>(block_left, sizeof(piece)));
            const size_t read = storage_file_read(file.get(), piece, asked);
            if(read == 0) break;
            fwrite(piece, 1, read, stdout);
            block_left -= read;
            left -= read;
        }
        if(block_left > 0) {
            printf("\r\n");
            report(storage_file_get_error(file.get()));
            return;
        }
    }
    printf("\r\n");
}

// Used by both write commands: existing content is kept, new data goes to the end, and a missing
// file is created.
bool open_for_appending(Handle& file, ZarnString* path) {
    if(storage_file_open(file.get(), path_of(path), FSAM_WRITE, FSOM_OPEN_APPEND)) return true;
    print_error(storage_file_get_error(file.get()));
    return false;
}

// A short write counts as a failure, and its error is still readable on the handle. A size of zero
// succeeds when the write returns zero.
bool write_all(File* file, const uint8_t* data, size_t size) {
    if(storage_file_write(file, data, size) == size) return true;
    print_error(storage_file_get_error(file));
    return false;
}

void cli_write(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    Handle file(storage);
    if(!open_for_appending(file, path)) return;
    printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
    fflush(stdout);
    uint8_t buffer[kWriteBuffer];
    size_t used = 0;
    for(;;) {
        const char c = read_answer(pipe);
        // Ctrl+C and a vanished terminal end the input alike, and the text collected so far is
        // still written after the loop.
        if(c == 0 || c == kCtrlC) break;
        // Echoes the character back and flushes it at once, so that the user sees the text while
        // typing.
        putchar(c);
        fflush(stdout);
        buffer[used++] = uint8_t(c);
        // Writing as soon as the buffer is full keeps the index in range. For 1300 characters the
        // writes are 512, 512 and, after the loop, 276 bytes.
        if(used == sizeof(buffer)) {
            if(!write_all(file.get(), buffer, used)) return;
            used = 0;
        }
    }
    // The count is 0 here when nothing was typed or the text exactly filled whole buffers.
    write_all(file.get(), buffer, used);
}

void cli_write_chunk(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    int size = 0;
    if(!args_read_int_and_trim(args, &size) || size < 0) {
        print_usage();
        return;
    }
    Handle file(storage);
    if(!open_for_appending(file, path)) return;
    printf("Ready\r\n");
    fflush(stdout);
    uint8_t block[kChunkBlock];
    for(size_t left = size_t(size); left > 0;) {
        const size_t received = pipe_receive(pipe, block, std::min(left, sizeof(block)));
        left -= received;
        if(received == 0) break;
        if(!write_all(file.get(), block, received)) {
            // The rest of the upload is data, not typing for the shell.
            pipe_discard_until_quiet(pipe, left, kUploadQuietMs);
            break;
        }
    }
}

// The new path of copy and rename; false (with the usage printed) when there is none.
bool read_new_path(ZarnString* args, ZarnString* new_path) {
    if(args_read_probably_quoted_string_and_trim(args, new_path)) return true;
    print_usage();
    return false;
}

void cli_copy(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    ZarnString* new_path = zarn_string_alloc();
    // A missing new path skips the operation, but the string is freed either way.
    if(read_new_path(args, new_path)) report(storage_common_copy(storage, path_of(path), path_of(new_path)));
    zarn_string_free(new_path);
}

void cli_rename(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    ZarnString* new_path = zarn_string_alloc();
    if(read_new_path(args, new_path)) report(storage_common_rename(storage, path_of(path), path_of(new_path)));
    zarn_string_free(new_path);
}

void cli_remove(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    report(storage_common_remove(storage, path_of(path)));
}

void cli_mkdir(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    report(storage_common_mkdir(storage, path_of(path)));
}

void cli_md5(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    Handle file(storage);
    ZarnString* digest = zarn_string_alloc();
    FS_Error error = FSE_OK;
    // The handle goes in unopened with the path beside it, and a failure comes back through the
    // error variable instead of being read from the handle.
    if(md5_string_calc_file(file.get(), path_of(path), digest, &error)) {
        printf("%s\r\n", zarn_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    zarn_string_free(digest);
}

void cli_timestamp(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    uint32_t timestamp = 0;
    if(storage_common_timestamp(storage, path_of(path), &timestamp) == FSE_OK) {
        printf("Timestamp %" PRIu32 "\r\n", timestamp);
    } else {
        printf("Invalid arguments\r\n");
    }
}

// The path picks the answer: "/" gives a fixed word, a bare storage prefix gives the space on that
// storage, and other paths are looked up as a file or directory.
void cli_stat(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    if(zarn_string_equal_str(path, "/")) {
        printf("Storage\r\n");
    } else if(is_root_alias(path)) {
        uint64_t total = 0;
        uint64_t free = 0;
        const FS_Error error = storage_common_fs_info(storage, path_of(path), &total, &free);
        if(error == FSE_OK) {
            // The division drops the remainder, so 1535 free bytes are shown as 1KiB.
            printf("Storage, %" PRIu64 "KiB total, %" PRIu64 "KiB free\r\n", total / 1024, free / 1024);
        } else {
            print_error(error);
        }
    } else {
        FileInfo info;
        const FS_Error error = storage_common_stat(storage, path_of(path), &info);
        if(error != FSE_OK) {
            print_error(error);
        } else if(file_info_is_dir(&info)) {
            printf("Directory\r\n");
        } else {
            printf("File, size: %" PRIu64 "b\r\n", info.size);
        }
    }
}

// Takes exactly "/int" or "/ext"; other paths, including "/any", print the usage. The two branches
// ask different calls, as the card has a label, a file system type and identity data to show.
void cli_info(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    if(zarn_string_equal_str(path, STORAGE_INT_PATH_PREFIX)) {
        uint64_t total = 0;
        uint64_t free = 0;
        const FS_Error error = storage_common_fs_info(storage, STORAGE_INT_PATH_PREFIX, &total, &free);
        if(error != FSE_OK) {
            print_error(error);
            return;
        }
        // The device name serves as the label, and the name may be null, hence the fallback text
        // below.
        const char* name = zarn_hal_version_get_name_ptr();
        printf("Label: %s\r\nType: Virtual\r\n%" PRIu64 "KiB total\r\n%" PRIu64 "KiB free\r\n", name ? name : "Unknown",
            total / 1024, free / 1024);
    } else if(zarn_string_equal_str(path, STORAGE_EXT_PATH_PREFIX)) {
        SDInfo info;
        const FS_Error error = storage_sd_info(storage, &info);
        if(error != FSE_OK) {
            print_error(error);
            return;
        }
        // The card's sizes are already in KiB, so they are not divided as above. The precisions in
        // %.2s and %.5s cap how many characters are printed, so those two fields need no
        // terminator.
        printf("Label: %s\r\nType: %s\r\n%" PRIu32 "KiB total\r\n%" PRIu32 "KiB free\r\n"
               "%02x%.2s %.5s v%i.%i\r\nSN:%04" PRIx32 " %02i/%i\r\n",
            info.label, sd_api_get_fs_type_text(info.fs_type), info.kb_total, info.kb_free, info.manufacturer_id,
            info.oem_id, info.product_name, info.product_revision_major, info.product_revision_minor,
            info.product_serial_number, info.manufacturing_month, info.manufacturing_year);
    } else {
        print_usage();
    }
}

void cli_format(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    if(zarn_string_equal_str(path, STORAGE_INT_PATH_PREFIX)) {
        print_error(FSE_NOT_IMPLEMENTED);
    } else if(zarn_string_equal_str(path, STORAGE_EXT_PATH_PREFIX)) {
        printf("Formatting SD card, All data will be lost! Are you sure (y/n)?\r\n");
        fflush(stdout);
        const char answer = read_answer(pipe);
        // Only a y in either case goes on. Any other key cancels, and so does the zero that stands
        // for a vanished terminal.
        if(answer != 'y' && answer != 'Y') {
            printf("Cancelled.\r\n");
            return;
        }
        printf("Formatting, please wait...\r\n");
        // Flushed before the format call, so that the notice is visible while the command waits
        // for the result.
        fflush(stdout);
        const FS_Error error = storage_sd_format(storage);
        if(error == FSE_OK) {
            printf("SD card was successfully formatted.\r\n");
        } else {
            print_error(error);
        }
    } else {
        print_usage();
    }
}

bool print_unpacked_entry(const char* name, bool is_directory, void* context) {
    printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void cli_extract(PipeSide* pipe, Storage* storage, ZarnString* path, ZarnString* args) {
    ZarnString* destination = zarn_string_alloc();
    if(read_new_path(args, destination)) {
        TarArchive* archive = tar_archive_alloc(storage);
        if(tar_archive_open(archive, path_of(path), tar_archive_get_mode_for_path(path_of(path)))) {
            printf("Unpacking to %s\r\n", path_of(destination));
            tar_archive_set_file_callback(archive, print_unpacked_entry, nullptr);
            const uint32_t start = zarn_get_tick();
            const bool ok = tar_archive_unpack_to(archive, path_of(destination), nullptr);
            printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed",
                static_cast<unsigned long>(zarn_get_tick() - start));
        } else {
            printf("Failed to open archive\r\n");
        }
        tar_archive_free(archive);
    }
    zarn_string_free(destination);
}

constexpr StorageCliCommand kStorageCliCommands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
        cli_write_chunk},
    {"read_chunks",
        "read data from file and print file size and content to cli, <args> should contain how many bytes you want to read in block",
        cli_read_chunks},
    {"list", "list files and dirs", cli_list},
    {"md5", "md5 hash of the file", cli_md5},
    {"stat", "info about file or dir", cli_stat},
    {"info", "get FS info", cli_info},
    {"tree", "list files and dirs, recursive", cli_tree},
    {"read", "read text from file and print file size and content to cli", cli_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", cli_write},
    {"copy", "copy file to new file, <args> must contain new path", cli_copy},
    {"remove", "delete the file or directory", cli_remove},
    {"rename", "move file to new file, <args> must contain new path", cli_rename},
    {"mkdir", "creates a new directory", cli_mkdir},
    {"timestamp", "last modification timestamp", cli_timestamp},
    {"extract", "extract tar archive to destination", cli_extract},
    {"format", "format filesystem", cli_format},
};

void print_usage() {
    printf("Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /int or /ext\r\nCmd list:\r\n");
    for(const StorageCliCommand& command : kStorageCliCommands) {
        // Names of up to eight characters get an extra tab to bring the dashes closer to one
        // column: "copy" gets it, "write_chunk" with eleven does not.
        printf("\t%s%s - %s\r\n", command.command, strlen(command.command) <= 8 ? "\t" : "", command.help);
    }
}

void cli_storage(PipeSide* pipe, ZarnString* args, void* context) {
    ZarnString* command = zarn_string_alloc();
    ZarnString* path = zarn_string_alloc();
    const StorageCliCommand* found = nullptr;
    // Both words are required: if either is missing, the search is skipped and the usage is
    // printed. What is left in args belongs to the command found.
    if(args_read_string_and_trim(args, command) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const StorageCliCommand& row : kStorageCliCommands) {
            if(zarn_string_equal_str(command, row.command)) found = &row;
        }
    }
    if(found) {
        // Opened once a command is known, so a mistyped one does not touch the record. It closes
        // at the end of this block, after the command has returned.
        StorageRecord storage;
        found->impl(pipe, storage.get(), path, args);
    } else {
        print_usage();
    }
    zarn_string_free(path);
    zarn_string_free(command);
}

void cli_factory_reset(PipeSide* pipe, ZarnString* args, void* context) {
    printf("All data will be lost! Are you sure (y/n)?\r\n");
    fflush(stdout);
    // The same rule as for formatting the card: anything but y, including a vanished terminal,
    // leaves everything as it was.
    const char answer = read_answer(pipe);
    if(answer != 'y' && answer != 'Y') {
        printf("Safe choice.\r\n");
        return;
    }
    zarn_hal_rtc_reset_registers();
    printf("Data will be wiped after reboot.\r\n");
    // Pushes the message out before the reboot, which could otherwise lose it.
    fflush(stdout);
    // Set after the registers are reset, so that the reset cannot undo it, and before the reboot,
    // which it has to outlast.
    zarn_hal_rtc_set_flag(ZarnHalRtcFlagStorageFormatInternal);
    power_reboot(static_cast<Power*>(zarn_record_open(RECORD_POWER)), PowerBootModeNormal);
}

} // namespace

void storage_on_system_start(void) {
    auto* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    // Joining two flags with | gives an integer, so the result is cast back to the flag type.
    cli_registry_add_command(cli, "storage", CliCommandFlag(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread),
        cli_storage, nullptr);
    cli_registry_add_command(cli, "factory_reset", CliCommandFlagParallelSafe, cli_factory_reset, nullptr);
    // The registry is needed just for the two calls above, so its record is released at once.
    zarn_record_close(RECORD_CLI);
}
