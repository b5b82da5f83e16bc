// The build record, filled from the source tree's state when the build was configured.
#include "version.h"

#include "version_info.h"

// Keeps one constant record of the build and hands out its fields through getters. version_get
// returns the address of that static record, so callers must not free it. The getters that read
// the record also accept null and then answer with a default.
struct Version {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
};

namespace {

constexpr uint16_t kVersionMagic = 0xBE40;
constexpr uint8_t kTarget = 18;

// Values are matched by position, so they must follow the member order of Version.
const Version kVersion = {
    kVersionMagic, 1, 0, KORVEX_GIT_HASH, KORVEX_GIT_BRANCH, KORVEX_BUILD_DATE, KORVEX_VERSION,
    kTarget, KORVEX_BUILD_DIRTY, "Official", KORVEX_GIT_ORIGIN,
};

} // namespace

const Version* version_get(void) {
    return &kVersion;
}

const char* version_get_githash(const Version* v) {
    return v ? v->git_hash : KORVEX_GIT_HASH;
}

// The null default is the fixed text "dev", whereas the hash falls back to the build's own value.
const char* version_get_gitbranch(const Version* v) {
    return v ? v->git_branch : "dev";
}

// The record has no branch number, so the answer is "0" for whatever is passed.
const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return v ? v->build_date : KORVEX_BUILD_DATE;
}

const char* version_get_version(const Version* v) {
    return v ? v->version : "unknown";
}

uint8_t version_get_target(const Version* v) {
    return v ? v->target : kTarget;
}

bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* v) {
    return v ? v->firmware_origin : "Official";
}

const char* version_get_git_origin(const Version* v) {
    return v ? v->git_origin : KORVEX_GIT_ORIGIN;
}
