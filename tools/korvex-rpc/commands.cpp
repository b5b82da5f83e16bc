// The korvex-rpc commands: device information, file transfer and management, clock, screen, keys
// and applications.
#include "commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "failure.h"
#include "progress.h"
#include "rpc_client.h"
#include "screen_stream.h"

namespace {

// Bytes per write part; the device reads in chunks of the same size.
constexpr size_t kWriteChunk = 512;
// How long a device takes at most to go away once told to restart.
constexpr int kRebootTimeoutMs = 10000;

constexpr std::string_view kKeyNames[] = {"up", "down", "right", "left", "ok", "back"};
constexpr std::string_view kTypeNames[] = {"press", "release", "short", "long", "repeat"};

// `subject` (a path, or what the request was about) leads the error message.
void expect_ok(const Message& reply, const std::string& subject) {
    if(reply.pb.command_status != PB_CommandStatus_OK) throw Failure(subject + ": " + status_text(reply.pb.command_status));
}

void expect_content(const Message& reply, pb_size_t tag, const std::string& subject) {
    expect_ok(reply, subject);
    if(reply.pb.which_content != tag) throw Failure(subject + ": unexpected answer from the device");
}

// Sends `request` with a new id and waits for its single answer.
void call(RpcClient& client, Message& request, Message& reply) {
    // receive_reply matches the answer by this id. The status in the answer is left to the caller,
    // which checks it with expect_ok or expect_content.
    request.pb.command_id = client.next_id();
    client.send(request.pb);
    client.receive_reply(request.pb.command_id, reply);
}

// The path field of the requests that carry nothing else.
char** path_field(PB_Main& message) {
    // which_content must be set before this call, since it selects the union member. The address
    // is returned so that the caller can store the string in the message itself. A further
    // path-only request needs its own case, or it ends in the Failure below.
    switch(message.which_content) {
    case PB_Main_storage_info_request_tag: return &message.content.storage_info_request.path;
    case PB_Main_storage_stat_request_tag: return &message.content.storage_stat_request.path;
    case PB_Main_storage_mkdir_request_tag: return &message.content.storage_mkdir_request.path;
    case PB_Main_storage_md5sum_request_tag: return &message.content.storage_md5sum_request.path;
    }
    throw Failure("no path in this request");
}

// A request that carries only a path.
void path_call(RpcClient& client, pb_size_t tag, const std::string& path, Message& reply) {
    Message request;
    request.pb.which_content = tag;
    *path_field(request.pb) = message_string(path);
    // The request owns the copied path, and its destructor frees it when this function returns.
    call(client, request, reply);
}

void ping(RpcClient& client, const Arguments& args) {
    static constexpr char kPayload[] = "korvex";
    Message request;
    request.pb.which_content = PB_Main_system_ping_request_tag;
    request.pb.content.system_ping_request.data = message_bytes(kPayload, sizeof(kPayload) - 1);
    Message reply;
    call(client, request, reply);
    expect_content(reply, PB_Main_system_ping_response_tag, "ping");
    const pb_bytes_array_t* echo = reply.pb.content.system_ping_response.data;
    if(!echo || echo->size != sizeof(kPayload) - 1 || memcmp(echo->bytes, kPayload, echo->size) != 0) {
        throw Failure("the ping came back changed");
    }
    printf("pong\n");
}

void device_info(RpcClient& client) {
    Message request;
    request.pb.which_content = PB_Main_system_device_info_request_tag;
    request.pb.command_id = client.next_id();
    client.send(request.pb);
    for(;;) {
        Message reply;
        client.receive_reply(request.pb.command_id, reply);
        expect_content(reply, PB_Main_system_device_info_response_tag, "device info");
        const PB_System_DeviceInfoResponse& pair = reply.pb.content.system_device_info_response;
        printf("%s: %s\n", pair.key ? pair.key : "", pair.value ? pair.value : "");
        if(!reply.pb.has_next) break;
    }
}

void info(RpcClient& client, const Arguments& args) {
    if(args.empty()) return device_info(client);
    Message reply;
    path_call(client, PB_Main_storage_info_request_tag, args[0], reply);
    expect_content(reply, PB_Main_storage_info_response_tag, args[0]);
    printf("total: %" PRIu64 "\nfree: %" PRIu64 "\n", reply.pb.content.storage_info_response.total_space,
        reply.pb.content.storage_info_response.free_space);
}

struct Entry {
    std::string name;
    bool dir;
    uint32_t size;
};

std::vector<Entry> list_folder(RpcClient& client, const std::string& path) {
    Message request;
    request.pb.which_content = PB_Main_storage_list_request_tag;
    request.pb.content.storage_list_request.path = message_string(path);
    request.pb.command_id = client.next_id();
    client.send(request.pb);
    std::vector<Entry> entries;
    for(;;) {
        Message reply;
        client.receive_reply(request.pb.command_id, reply);
        expect_content(reply, PB_Main_storage_list_response_tag, path);
        const PB_Storage_ListResponse& list = reply.pb.content.storage_list_response;
        for(pb_size_t i = 0; i < list.file_count; i++) {
            const PB_Storage_File& entry = list.file[i];
            entries.push_back({entry.name ? entry.name : "", entry.type == PB_Storage_File_FileType_DIR, entry.size});
        }
        if(!reply.pb.has_next) break;
    }
    return entries;
}

// Entries one per line: type, size, then the name (with -R the whole path, folders after their
// parent's entries, depth first).
void list_into(RpcClient& client, const std::string& path, bool recursive) {
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for(const Entry& entry : list_folder(client, path)) {
        printf("%s %10" PRIu32 " %s\n", entry.dir ? "d" : "f", entry.size,
            (recursive ? prefix + entry.name : entry.name).c_str());
        if(recursive && entry.dir) list_into(client, prefix + entry.name, true);
    }
}

void ls(RpcClient& client, const Arguments& args) {
    const bool recursive = args.size() == 2;
    if(recursive && args[0] != "-R") throw UsageError("usage: ls [-R] PATH");
    list_into(client, args.back(), recursive);
}

void stat(RpcClient& client, const Arguments& args) {
    Message reply;
    path_call(client, PB_Main_storage_stat_request_tag, args[0], reply);
    expect_content(reply, PB_Main_storage_stat_response_tag, args[0]);
    const PB_Storage_File& file = reply.pb.content.storage_stat_response.file;
    if(file.type == PB_Storage_File_FileType_DIR) {
        printf("dir\n");
    } else {
        printf("file %" PRIu32 "\n", file.size);
    }
}

void read(RpcClient& client, const Arguments& args) {
    const std::string& remote = args[0];
    const bool to_stdout = args[1] == "-";
    std::ofstream local;
    if(!to_stdout) {
        local.open(args[1], std::ios::binary | std::ios::trunc);
        if(!local) throw Failure("cannot write " + args[1]);
    }

    uint64_t total = 0;
    {
        Message reply;
        path_call(client, PB_Main_storage_stat_request_tag, remote, reply);
        if(reply.pb.command_status == PB_CommandStatus_OK) total = reply.pb.content.storage_stat_response.file.size;
    }
    Progress progress("read", remote, total);

    Message request;
    request.pb.which_content = PB_Main_storage_read_request_tag;
    request.pb.content.storage_read_request.path = message_string(remote);
    request.pb.command_id = client.next_id();
    client.send(request.pb);
    uint64_t done = 0;
    for(;;) {
        Message reply;
        client.receive_reply(request.pb.command_id, reply);
        expect_content(reply, PB_Main_storage_read_response_tag, remote);
        const pb_bytes_array_t* data = reply.pb.content.storage_read_response.file.data;
        if(data && data->size) {
            if(to_stdout) {
                fwrite(data->bytes, 1, data->size, stdout);
            } else {
                local.write(reinterpret_cast<const char*>(data->bytes), data->size);
            }
            done += data->size;
            progress.advance(done);
        }
        if(!reply.pb.has_next) break;
    }
    if(to_stdout ? fflush(stdout) != 0 : !local.flush()) throw Failure("cannot write " + args[1]);
}

void write(RpcClient& client, const Arguments& args) {
    std::ifstream local(args[0], std::ios::binary | std::ios::ate);
    if(!local) throw Failure("cannot read " + args[0]);
    const uint64_t total = uint64_t(local.tellg());
    local.seekg(0);
    const std::string& remote = args[1];
    Progress progress("write", remote, total);

    // Every part but the last has has_next set; the device answers once, after the last one, or
    // earlier when a part fails.
    const uint32_t id = client.next_id();
    uint64_t done = 0;
    char chunk[kWriteChunk];
    for(;;) {
        const size_t size = size_t(std::min<uint64_t>(total - done, sizeof(chunk)));
        if(!local.read(chunk, std::streamsize(size))) throw Failure("cannot read " + args[0]);
        done += size;
        Message part;
        part.pb.command_id = id;
        part.pb.has_next = done < total;
        part.pb.which_content = PB_Main_storage_write_request_tag;
        PB_Storage_WriteRequest& write_request = part.pb.content.storage_write_request;
        write_request.path = message_string(remote);
        write_request.has_file = true;
        if(size) write_request.file.data = message_bytes(chunk, size);
        client.send(part.pb);
        progress.advance(done);
        if(!part.pb.has_next) break;
        Message early;
        if(client.poll_reply(id, early)) {
            expect_ok(early, remote);
            throw Failure(remote + ": the device ended the write early");
        }
    }
    Message reply;
    client.receive_reply(id, reply);
    expect_ok(reply, remote);
}

void rm(RpcClient& client, const Arguments& args) {
    const bool recursive = args.size() == 2;
    if(recursive && args[0] != "-r") throw UsageError("usage: rm [-r] PATH");
    const std::string& path = args.back();
    // The device's recursive delete answers OK for a path that is not there; removing nothing is
    // reported as the error it is for the user.
    Message found;
    path_call(client, PB_Main_storage_stat_request_tag, path, found);
    expect_ok(found, path);
    Message request;
    request.pb.which_content = PB_Main_storage_delete_request_tag;
    request.pb.content.storage_delete_request.path = message_string(path);
    request.pb.content.storage_delete_request.recursive = recursive;
    Message reply;
    call(client, request, reply);
    expect_ok(reply, path);
}

void mkdir(RpcClient& client, const Arguments& args) {
    Message reply;
    path_call(client, PB_Main_storage_mkdir_request_tag, args[0], reply);
    expect_ok(reply, args[0]);
}

void mv(RpcClient& client, const Arguments& args) {
    Message request;
    request.pb.which_content = PB_Main_storage_rename_request_tag;
    request.pb.content.storage_rename_request.old_path = message_string(args[0]);
    request.pb.content.storage_rename_request.new_path = message_string(args[1]);
    Message reply;
    call(client, request, reply);
    expect_ok(reply, args[0] + " -> " + args[1]);
}

void md5(RpcClient& client, const Arguments& args) {
    Message reply;
    path_call(client, PB_Main_storage_md5sum_request_tag, args[0], reply);
    expect_content(reply, PB_Main_storage_md5sum_response_tag, args[0]);
    printf("%s\n", reply.pb.content.storage_md5sum_response.md5sum);
}

void print_datetime(RpcClient& client) {
    Message request;
    request.pb.which_content = PB_Main_system_get_datetime_request_tag;
    Message reply;
    call(client, request, reply);
    expect_content(reply, PB_Main_system_get_datetime_response_tag, "date");
    const PB_System_DateTime& now = reply.pb.content.system_get_datetime_response.datetime;
    printf("%04" PRIu32 "-%02" PRIu32 "-%02" PRIu32 " %02" PRIu32 ":%02" PRIu32 ":%02" PRIu32 " %" PRIu32 "\n",
        now.year, now.month, now.day, now.hour, now.minute, now.second, now.weekday);
}

// date YYYY-MM-DD HH:MM:SS WEEKDAY sets the clock; without arguments it is shown.
void date(RpcClient& client, const Arguments& args) {
    if(args.empty()) return print_datetime(client);
    if(args.size() != 3) throw UsageError("usage: date [YYYY-MM-DD HH:MM:SS WEEKDAY]");
    PB_System_DateTime datetime = PB_System_DateTime_init_zero;
    char end = 0;
    if(sscanf(args[0].c_str(), "%" SCNu32 "-%" SCNu32 "-%" SCNu32 "%c", &datetime.year, &datetime.month, &datetime.day,
           &end) != 3 ||
       sscanf(args[1].c_str(), "%" SCNu32 ":%" SCNu32 ":%" SCNu32 "%c", &datetime.hour, &datetime.minute,
           &datetime.second, &end) != 3 ||
       sscanf(args[2].c_str(), "%" SCNu32 "%c", &datetime.weekday, &end) != 1) {
        throw UsageError("usage: date [YYYY-MM-DD HH:MM:SS WEEKDAY]");
    }
    Message request;
    request.pb.which_content = PB_Main_system_set_datetime_request_tag;
    request.pb.content.system_set_datetime_request.has_datetime = true;
    request.pb.content.system_set_datetime_request.datetime = datetime;
    Message reply;
    call(client, request, reply);
    expect_ok(reply, "date");
}

void send_input(RpcClient& client, size_t key, PB_Gui_InputType type) {
    Message request;
    request.pb.which_content = PB_Main_gui_send_input_event_request_tag;
    request.pb.content.gui_send_input_event_request.key = PB_Gui_InputKey(key);
    request.pb.content.gui_send_input_event_request.type = type;
    Message reply;
    call(client, request, reply);
    expect_ok(reply, "input");
}

constexpr const char* kInputUsage =
    "usage: input KEY [short|long|repeat|press|release]\n"
    "  KEY: up down right left ok back. Without a type, or with short, long or repeat, a whole press\n"
    "  is sent (press, that event, release); press and release alone hold and let go of the key.";

void input(RpcClient& client, const Arguments& args) {
    const size_t key = std::find(std::begin(kKeyNames), std::end(kKeyNames), args[0]) - std::begin(kKeyNames);
    const std::string type = args.size() == 2 ? args[1] : "short";
    const size_t index = std::find(std::begin(kTypeNames), std::end(kTypeNames), type) - std::begin(kTypeNames);
    if(key == std::size(kKeyNames) || index == std::size(kTypeNames)) throw UsageError(kInputUsage);
    const PB_Gui_InputType event = PB_Gui_InputType(index);
    if(event == PB_Gui_InputType_PRESS || event == PB_Gui_InputType_RELEASE) return send_input(client, key, event);
    for(const PB_Gui_InputType part : {PB_Gui_InputType_PRESS, event, PB_Gui_InputType_RELEASE}) {
        send_input(client, key, part);
    }
}

// The device restarts at once: no answer comes, and the line closes (the session with it).
void reboot(RpcClient& client, const Arguments& args) {
    static constexpr std::pair<const char*, PB_System_RebootRequest_RebootMode> kModes[] = {
        {"os", PB_System_RebootRequest_RebootMode_OS}, {"dfu", PB_System_RebootRequest_RebootMode_DFU},
        {"update", PB_System_RebootRequest_RebootMode_UPDATE}};
    const std::string mode = args.empty() ? "os" : args[0];
    const auto found = std::find_if(std::begin(kModes), std::end(kModes), [&](const auto& m) { return mode == m.first; });
    if(found == std::end(kModes)) throw UsageError("usage: reboot [os|dfu|update]");
    Message request;
    request.pb.which_content = PB_Main_system_reboot_request_tag;
    request.pb.content.system_reboot_request.mode = found->second;
    request.pb.command_id = client.next_id();
    client.send(request.pb);
    if(!client.wait_for_hang_up(kRebootTimeoutMs)) throw Failure("reboot: the device did not restart");
}

void app_start(RpcClient& client, const Arguments& args) {
    if(args.size() < 2) throw UsageError("usage: app start NAME [ARGS]");
    Message request;
    request.pb.which_content = PB_Main_app_start_request_tag;
    request.pb.content.app_start_request.name = message_string(args[1]);
    if(args.size() == 3) request.pb.content.app_start_request.args = message_string(args[2]);
    Message reply;
    call(client, request, reply);
    expect_ok(reply, "app " + args[1]);
}

void app_lock(RpcClient& client) {
    Message request;
    request.pb.which_content = PB_Main_app_lock_status_request_tag;
    Message reply;
    call(client, request, reply);
    expect_content(reply, PB_Main_app_lock_status_response_tag, "app lock");
    puts(reply.pb.content.app_lock_status_response.locked ? "locked" : "unlocked");
}

// Asks the application attached to this session to exit.
void app_exit(RpcClient& client) {
    Message request;
    request.pb.which_content = PB_Main_app_exit_request_tag;
    Message reply;
    call(client, request, reply);
    expect_ok(reply, "app exit");
}

// The package goes to /ext/apps under its own file name, with the write's progress bar.
void app_install(RpcClient& client, const Arguments& args) {
    if(args.size() != 2) throw UsageError("usage: app install FILE.kap");
    Message reply;
    path_call(client, PB_Main_storage_mkdir_request_tag, "/ext/apps", reply);
    if(reply.pb.command_status != PB_CommandStatus_ERROR_STORAGE_EXIST) expect_ok(reply, "/ext/apps");
    write(client, {args[1], "/ext/apps/" + std::filesystem::path(args[1]).filename().string()});
}

// app start NAME [ARGS] | app install FILE.kap | app lock | app exit
void app(RpcClient& client, const Arguments& args) {
    if(args[0] == "start") return app_start(client, args);
    if(args[0] == "install") return app_install(client, args);
    if(args.size() == 1 && args[0] == "lock") return app_lock(client);
    if(args.size() == 1 && args[0] == "exit") return app_exit(client);
    throw UsageError("usage: app start NAME [ARGS] | app install FILE.kap | app lock | app exit");
}

} // namespace

const std::vector<Command> commands = {
    {"ping", "ping", ping, 0, 0},
    {"info", "info [PATH]", info, 0, 1},
    {"ls", "ls [-R] PATH", ls, 1, 2},
    {"stat", "stat PATH", stat, 1, 1},
    {"read", "read REMOTE LOCAL|-", read, 2, 2},
    {"write", "write LOCAL REMOTE", write, 2, 2},
    {"rm", "rm [-r] PATH", rm, 1, 2},
    {"mkdir", "mkdir PATH", mkdir, 1, 1},
    {"mv", "mv OLD NEW", mv, 2, 2},
    {"md5", "md5 PATH", md5, 1, 1},
    {"date", "date [YYYY-MM-DD HH:MM:SS WEEKDAY]", date, 0, 3},
    {"screen", "screen OUT.png [SCALE] | screen stream OUT.gif|OUT%03d.png [SECONDS] [SCALE]", screen, 1, 4},
    {"input", "input up|down|right|left|ok|back [short|long|repeat|press|release]", input, 1, 2},
    {"reboot", "reboot [os|dfu|update]", reboot, 0, 1},
    {"app", "app start NAME [ARGS] | app install FILE.kap | app lock | app exit", app, 1, 3},
};
