// Name generator: word lists and the clock.
#include "name_generator.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "targets/zarn_hal/zarn_hal_rtc.h"

namespace {

// Builds default names in a caller's buffer, either from two random words or from a prefix with
// the current date and time. A clock flag picks the style in the automatic variant, and the prefix
// is used only by the dated one.
constexpr const char* kAdjectives[] = {
    "ancient", "hollow", "strange", "disappeared", "unknown", "unthinkable", "unnameable", "nameless", "my",
    "concealed", "forgotten", "hidden", "mysterious", "obscure", "random", "remote", "uncharted", "undefined",
    "untraveled", "untold",
};

constexpr const char* kNouns[] = {
    "door", "entrance", "doorway", "entry", "portal", "entree", "opening", "crack", "access", "corridor", "passage",
    "port",
};

} // namespace

void name_generator_make_auto(char* name, size_t max_name_size, const char* prefix) {
    if(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDetailedFilename)) {
        name_generator_make_detailed(name, max_name_size, prefix);
    } else {
        name_generator_make_random(name, max_name_size);
    }
}

void name_generator_make_random(char* name, size_t max_name_size) {
    const char* adjective = kAdjectives[rand() % std::size(kAdjectives)];
    const char* noun = kNouns[rand() % std::size(kNouns)];
    // Cuts the name to fit and still terminates it, for any size above 0.
    snprintf(name, max_name_size, "%s_%s", adjective, noun);
    // With size 0 nothing was written, so name[0] must not be touched. Example result:
    // "Hidden_door".
    if(max_name_size > 0) name[0] = char(toupper(static_cast<unsigned char>(name[0])));
}

void name_generator_make_detailed(char* name, size_t max_name_size, const char* prefix) {
    DateTime now;
    zarn_hal_rtc_get_datetime(&now);
    // Prefix "X" on 7 March 2024 at 09:05 gives "X-2024_03_07-09_05". Zero padding makes names
    // with the same prefix sort by time; within one minute they are equal.
    snprintf(name, max_name_size, "%s-%.4d_%.2d_%.2d-%.2d_%.2d", prefix, int(now.year), int(now.month), int(now.day),
        int(now.hour), int(now.minute));
}
