// Board profile: JSON on disk, turned into the OTP record bytes the firmware reads.
#include "board_profile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

constexpr size_t kOtpSize = 1024;
// These defaults serve twice: default_profile writes them into a new board.json, and
// board_profile_load uses them for keys an existing file leaves out.
constexpr size_t kDefaultHeap = 512 * 1024;
constexpr size_t kDefaultSram2a = 48 * 1024;
constexpr size_t kDefaultSram2b = 32 * 1024;
constexpr uint64_t kDefaultSdSize = 256ull * 1024 * 1024;

nlohmann::json default_profile() {
    uint64_t uid = 0;
    // Falls back to a fixed id when the kernel does not deliver all eight bytes, so making a
    // profile never fails here.
    if(getrandom(&uid, sizeof(uid), 0) != sizeof(uid)) uid = 0x0123456789ABCDEFull;
    // Sixteen hex digits and the terminating zero. The padding keeps the width fixed: 0x1F becomes
    // 000000000000001f, which board_profile_load reads back in base 16.
    char uid_text[17];
    snprintf(uid_text, sizeof(uid_text), "%016llx", (unsigned long long)uid);
    return {
        {"otp",
            {{"version", 2}, {"timestamp", 1767225600}, {"board_version", 12}, {"target", 18},
                {"body", 9}, {"connect", 0}, {"display", 1}, {"color", 1}, {"region", 4},
                {"name", "Vexa"}}},
        {"uid", uid_text},
        {"heap_size", kDefaultHeap},
        {"sram2a_size", kDefaultSram2a},
        {"sram2b_size", kDefaultSram2b},
        {"sd_size", kDefaultSdSize},
    };
}

// Stores the value in host byte order, so on a little-endian host 0xBABE lands as BE BA. The
// caller must keep offset + sizeof(T) within `out`.
template <typename T>
void put(std::vector<uint8_t>& out, size_t offset, T value) {
    memcpy(out.data() + offset, &value, sizeof(value));
}

// Lays out the record of the given version at the start of the OTP area.
std::vector<uint8_t> otp_bytes(const nlohmann::json& otp) {
    std::vector<uint8_t> out(kOtpSize, 0xFF);
    // A missing "version" throws here, and board_profile_load turns that into its error text. The
    // other fields read as 0 or an empty name when absent.
    const auto& version = otp.at("version");
    if(version.is_string()) {
        // "empty": first eight bytes read 0x00000000FFFFFFFF; anything else: leave unprogrammed.
        if(version.get<std::string>() == "empty") put<uint64_t>(out, 0, 0x00000000FFFFFFFFull);
        // On a little-endian host "empty" starts with FF FF FF FF 00 00 00 00. With a text version
        // the other fields are not looked at.
        return out;
    }
    const int v = version.get<int>();
    const uint32_t timestamp = otp.value("timestamp", 0u);
    const uint8_t board_version = otp.value("board_version", 0), target = otp.value("target", 0),
                  body = otp.value("body", 0), connect = otp.value("connect", 0),
                  display = otp.value("display", 0), color = otp.value("color", 0),
                  region = otp.value("region", 0);
    // Zero-padded, and cut at eight bytes: "Vexa" becomes 56 65 78 61 00 00 00 00, while an
    // eight-letter name has no terminator.
    char name[8] = {};
    const std::string name_text = otp.value("name", "");
    memcpy(name, name_text.data(), std::min(name_text.size(), sizeof(name)));

    // Version 0 has no marker and takes 16 bytes; display, color and region are not stored.
    if(v == 0) {
        const uint8_t head[4] = {board_version, target, body, connect};
        memcpy(out.data(), head, 4);
        put<uint32_t>(out, 4, timestamp);
        memcpy(out.data() + 8, name, 8);
    } else if(v == 1) {
        put<uint16_t>(out, 0, 0xBABE);
        out[2] = 1;
        out[3] = 0;
        put<uint32_t>(out, 4, timestamp);
        const uint8_t board[8] = {board_version, target, body, connect, color, region, 0, 0};
        memcpy(out.data() + 8, board, 8);
        memcpy(out.data() + 16, name, 8);
    } else {
        // Every number other than 0 and 1 gets this 32-byte layout. The default profile gives 0C
        // 12 09 00 01 from byte 8, 01 04 from byte 16 and the name at byte 24.
        put<uint16_t>(out, 0, 0xBABE);
        out[2] = uint8_t(v);
        out[3] = 0;
        put<uint32_t>(out, 4, timestamp);
        const uint8_t first[8] = {board_version, target, body, connect, display, 0, 0, 0};
        memcpy(out.data() + 8, first, 8);
        const uint8_t second[8] = {color, region, 0, 0, 0, 0, 0, 0};
        memcpy(out.data() + 16, second, 8);
        memcpy(out.data() + 24, name, 8);
    }
    return out;
}

} // namespace

bool board_profile_load(const std::string& dir, BoardProfile& profile, std::string& error) {
    const std::string path = dir + "/board.json";
    nlohmann::json json;
    struct stat info;
    // Only a file that does not exist is replaced by a default. Other stat failures go to the
    // reading branch, so they cannot lead to overwriting a profile.
    if(stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        json = default_profile();
        std::ofstream out(path);
        out << json.dump(2) << "\n";
        // A failed open or write leaves the stream in a failed state, so this one check covers
        // both.
        if(!out.flush()) {
            error = "cannot write " + path;
            return false;
        }
    } else {
        std::ifstream in(path);
        if(!in) {
            error = "cannot read " + path + ": " + strerror(errno);
            return false;
        }
        json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        // With exceptions off, a syntax error yields a discarded value, which is not an object
        // either; it shares this message with valid JSON such as [].
        if(!json.is_object()) {
            error = path + " is not a JSON object; mend it, or delete it to get a default profile";
            return false;
        }
    }
    // An id generated here is not written back, so a file without "uid" gets a fresh one at each
    // load.
    const nlohmann::json defaults = default_profile();
    try {
        // The default replaces a missing "otp" as a whole and is not merged: {"version": 2} alone
        // gives target 0, not 18.
        profile.otp = otp_bytes(json.value("otp", defaults.at("otp")));
        profile.uid = std::stoull(json.value("uid", defaults.at("uid").get<std::string>()), nullptr, 16);
        profile.heap_size = json.value("heap_size", kDefaultHeap);
        profile.sram2a_size = json.value("sram2a_size", kDefaultSram2a);
        profile.sram2b_size = json.value("sram2b_size", kDefaultSram2b);
        profile.sd_size = json.value("sd_size", kDefaultSdSize);
    } catch(const std::exception& failure) {
        // Fields set before the exception keep their new values, so `profile` is usable only after
        // a true return.
        error = path + ": " + failure.what() + "; mend it, or delete it to get a default profile";
        return false;
    }
    return true;
}

} // namespace sim
