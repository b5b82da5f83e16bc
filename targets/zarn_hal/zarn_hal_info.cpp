// Device information walk: every pair in a fixed order, keys joined by the caller's separator.
#include "zarn_hal_info.h"

#include <cinttypes>
#include <cstdarg>

#include "lib/toolbox/version.h"
#include "zarn_hal_rtc.h"
#include "zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/zarn_string.h"

namespace {

// One walk: the receiver, the separator that joins key parts, and the scratch strings of a pair.
struct InfoWalk {
    ZarnHalInfoValueCallback callback;
    char sep;
    void* context;
    // Stays false until the walk reaches its final pair; out() hands it to the receiver with each
    // pair.
    bool last;
    // Both strings are reused for each pair and freed when the walk ends, so a receiver that wants
    // to keep a key or value has to copy it during the callback.
    ZarnString* key;
    ZarnString* value;
};

// Hands one pair to the receiver: the key is the `parts_count` const char* arguments joined by the
// separator, the value is `format` applied to the arguments after the parts.
void out(InfoWalk* walk, const char* format, unsigned parts_count, ...) {
    // The key parts and the value arguments share one argument list. The loop takes exactly
    // parts_count strings, which leaves the list at the first value argument for the format. With
    // '_', the parts "hardware", "otp", "ver" and the value 1 under "%d" give "hardware_otp_ver"
    // and "1". A wrong count would make a key part be read as a value, or a value as a string
    // pointer.
    va_list args;
    va_start(args, parts_count);
    // The key is built by appending, so the previous pair's key has to be cleared first.
    zarn_string_reset(walk->key);
    for(unsigned i = 0; i < parts_count; i++) {
        // The separator goes before each part but the first, so a key neither starts nor ends with
        // one.
        if(i > 0) zarn_string_push_back(walk->key, walk->sep);
        zarn_string_cat_str(walk->key, va_arg(args, const char*));
    }
    zarn_string_vprintf(walk->value, format, args);
    va_end(args);
    walk->callback(zarn_string_get_cstr(walk->key), zarn_string_get_cstr(walk->value), walk->last, walk->context);
}

// These two feed both the public version getter and the firmware api pairs of the walk, so the two
// cannot disagree.
constexpr uint16_t kApiVersionMajor = 88;
constexpr uint16_t kApiVersionMinor = 4;
constexpr unsigned kProtobufVersionMajor = 0;
constexpr unsigned kProtobufVersionMinor = 25;
// The name shown while no radio region record is provisioned; this board has no way to provision one.
constexpr const char* kRegionNotProvisioned = "--";

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

unsigned flag(ZarnHalRtcFlag which) {
    return zarn_hal_rtc_is_flag_set(which) ? 1 : 0;
}

// The version of the key format depends on the key style: '.' reports 3.3 under "format", while
// any other separator, not just '_', reports 2.4 under "device", "info". A change to the keys of
// one style concerns only that style's numbers.
void out_header(InfoWalk* walk) {
    if(walk->sep == '.') {
        out(walk, "3", 2, "format", "major");
        out(walk, "3", 2, "format", "minor");
    } else {
        out(walk, "2", 3, "device", "info", "major");
        out(walk, "4", 3, "device", "info", "minor");
    }
}

void out_hardware(InfoWalk* walk) {
    const bool tree = walk->sep == '.';
    out(walk, "%s", 2, "hardware", "model", zarn_hal_version_get_model_name());

    // The id is gathered in a string of its own because out() overwrites walk->value while it
    // reads its arguments. Each byte becomes two upper-case hex digits in memory order, so 0x0A,
    // 0xFF gives "0AFF".
    ZarnString* uid = zarn_string_alloc();
    const uint8_t* uid_bytes = zarn_hal_version_uid();
    for(size_t i = 0; i < zarn_hal_version_uid_size(); i++) {
        zarn_string_cat_printf(uid, "%02X", uid_bytes[i]);
    }
    out(walk, "%s", 2, "hardware", "uid", zarn_string_get_cstr(uid));
    // Freed only once out() has returned, because the formatting reads this text.
    zarn_string_free(uid);

    // The casts here and below make each argument an int, as "%d" requires; variable arguments are
    // not converted to suit the format.
    out(walk, "%d", 3, "hardware", "otp", "ver", int(zarn_hal_version_get_otp_version()));
    out(walk, "%" PRIu32, 2, "hardware", "timestamp", zarn_hal_version_get_hw_timestamp());
    out(walk, "%d", 2, "hardware", "ver", int(zarn_hal_version_get_hw_version()));
    out(walk, "%d", 2, "hardware", "target", int(zarn_hal_version_get_hw_target()));
    out(walk, "%d", 2, "hardware", "body", int(zarn_hal_version_get_hw_body()));
    out(walk, "%d", 2, "hardware", "connect", int(zarn_hal_version_get_hw_connect()));
    out(walk, "%d", 2, "hardware", "display", int(zarn_hal_version_get_hw_display()));
    out(walk, "%d", 2, "hardware", "color", int(zarn_hal_version_get_hw_color()));
    const int region = int(zarn_hal_version_get_hw_region());
    // In the '.' style the value moves down to "hardware.region.builtin", because
    // "hardware.region" is already the parent of "provisioned" and a tree node would otherwise be
    // both a value and a branch. Flat keys have no such clash.
    if(tree) {
        out(walk, "%d", 3, "hardware", "region", "builtin", region);
    } else {
        out(walk, "%d", 2, "hardware", "region", region);
    }
    out(walk, "%s", 3, "hardware", "region", "provisioned", kRegionNotProvisioned);
    const char* name = zarn_hal_version_get_name_ptr();
    // Without a name the pair is left out, not sent empty, so receivers must not count on a fixed
    // number of pairs.
    if(name) out(walk, "%s", 2, "hardware", "name", name);
}

void out_firmware(InfoWalk* walk, const Version* version) {
    const bool tree = walk->sep == '.';
    // The commit and the branch each have a second pair below them ("dirty", "num"), so the '.'
    // style gives the hash and the branch name leaves of their own, as with the hardware region.
    if(tree) {
        out(walk, "%s", 3, "firmware", "commit", "hash", version_get_githash(version));
    } else {
        out(walk, "%s", 2, "firmware", "commit", version_get_githash(version));
    }
    out(walk, "%s", 3, "firmware", "commit", "dirty", bool_text(version_get_dirty_flag(version)));
    if(tree) {
        out(walk, "%s", 3, "firmware", "branch", "name", version_get_gitbranch(version));
    } else {
        out(walk, "%s", 2, "firmware", "branch", version_get_gitbranch(version));
    }
    out(walk, "%s", 3, "firmware", "branch", "num", version_get_gitbranchnum(version));
    out(walk, "%s", 2, "firmware", "version", version_get_version(version));
    out(walk, "%s", 3, "firmware", "build", "date", version_get_builddate(version));
    out(walk, "%d", 2, "firmware", "target", int(version_get_target(version)));
    uint16_t api_major, api_minor;
    zarn_hal_info_get_api_version(&api_major, &api_minor);
    out(walk, "%d", 3, "firmware", "api", "major", int(api_major));
    out(walk, "%d", 3, "firmware", "api", "minor", int(api_minor));
    out(walk, "%s", 3, "firmware", "origin", "fork", version_get_firmware_origin(version));
    out(walk, "%s", 3, "firmware", "origin", "git", version_get_git_origin(version));
}

// The radio co-processor is not brought up on this board, so its stack and enclave details, which
// only a live radio core reports, are absent.
void out_radio(InfoWalk* walk) {
    out(walk, "%s", 2, "radio", "alive", bool_text(false));
}

// Flags are sent as 0 or 1 and settings as their bare enum numbers, so renumbering one of those
// enums changes what receivers see.
void out_system(InfoWalk* walk) {
    out(walk, "%u", 2, "system", "debug", flag(ZarnHalRtcFlagDebug));
    out(walk, "%u", 2, "system", "lock", flag(ZarnHalRtcFlagLock));
    out(walk, "%u", 2, "system", "orient", flag(ZarnHalRtcFlagHandOrient));
    out(walk, "%u", 3, "system", "sleep", "legacy", flag(ZarnHalRtcFlagLegacySleep));
    out(walk, "%u", 2, "system", "stealth", flag(ZarnHalRtcFlagStealthMode));
    out(walk, "%u", 3, "system", "heap", "track", unsigned(zarn_hal_rtc_get_heap_track_mode()));
    out(walk, "%u", 2, "system", "boot", unsigned(zarn_hal_rtc_get_boot_mode()));
    out(walk, "%u", 3, "system", "locale", "time", unsigned(zarn_hal_rtc_get_locale_timeformat()));
    out(walk, "%u", 3, "system", "locale", "date", unsigned(zarn_hal_rtc_get_locale_dateformat()));
    out(walk, "%u", 3, "system", "locale", "unit", unsigned(zarn_hal_rtc_get_locale_units()));
    out(walk, "%u", 3, "system", "log", "level", unsigned(zarn_hal_rtc_get_log_level()));
}

void out_protobuf(InfoWalk* walk) {
    out(walk, "%u", 3, "protobuf", "version", "major", kProtobufVersionMajor);
    // Has to be set between these two pairs: out() passes the flag on as it stands, so the minor
    // version is the one pair marked last. A pair added after it would reach the receiver after
    // the end was announced.
    walk->last = true;
    out(walk, "%u", 3, "protobuf", "version", "minor", kProtobufVersionMinor);
}

} // namespace

void zarn_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    // Both results are required; a caller that wants only one still has to pass two valid
    // pointers.
    zarn_check(major && minor);
    *major = kApiVersionMajor;
    *minor = kApiVersionMinor;
}

void zarn_hal_info_get(ZarnHalInfoValueCallback callback, char sep, void* context) {
    zarn_check(callback);
    // The walk lives on this stack frame and the callback runs inside this call, so the context
    // need only outlive the call.
    InfoWalk walk = {callback, sep, context, false, zarn_string_alloc(), zarn_string_alloc()};
    out_header(&walk);
    out_hardware(&walk);
    const Version* version = zarn_hal_version_get_firmware_version();
    // A missing version record drops the whole firmware group. The closing protobuf group does not
    // depend on it, so the receiver still gets its last pair.
    if(version) out_firmware(&walk, version);
    out_radio(&walk);
    out_system(&walk);
    out_protobuf(&walk);
    zarn_string_free(walk.key);
    zarn_string_free(walk.value);
}
