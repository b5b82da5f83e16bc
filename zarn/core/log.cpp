// Log: one global level, a recursive mutex serialising whole lines, and a list of output handlers.
#include "log.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <forward_list>

#include "check.h"
#include "kernel.h"
#include "log_i.h"
#include "mutex.h"
#include "zarn_string.h"

namespace {

// Filters messages by one global level, formats them and passes the bytes to the registered
// handlers. A print call tests its level first, takes the mutex, builds the text in a temporary
// string and sends it through zarn_log_puts to zarn_log_tx, which takes the same mutex again; that
// nesting is why the mutex is recursive. Level, mutex and handler list sit in one shared object,
// and zarn_log_init has to allocate the mutex before anything locks it. The unlocked output path
// skips both level and mutex.
struct LevelInfo {
    ZarnLogLevel level;
    const char* name;
    const char* letter;
    const char* colour;
};

constexpr LevelInfo kLevels[] = {
    {ZarnLogLevelDefault, "default", " ", "\e[0m"},
    {ZarnLogLevelNone, "none", " ", "\e[0m"},
    {ZarnLogLevelError, "error", "E", "\e[0;31m"},
    {ZarnLogLevelWarn, "warn", "W", "\e[0;33m"},
    {ZarnLogLevelInfo, "info", "I", "\e[0;32m"},
    {ZarnLogLevelDebug, "debug", "D", "\e[0;34m"},
    {ZarnLogLevelTrace, "trace", "T", "\e[0;35m"},
};

// The result points into the static table, so it stays valid; a value outside the table gives
// nullptr.
const LevelInfo* find_level(ZarnLogLevel level) {
    for(const auto& info : kLevels) {
        if(info.level == level) return &info;
    }
    return nullptr;
}

struct ZarnLogParams {
    ZarnLogLevel log_level = ZarnLogLevelInfo;
    ZarnMutex* mutex = nullptr;
    std::forward_list<ZarnLogHandler> tx_handlers;
};

ZarnLogParams zarn_log;

// Captures the handler by value because the returned predicate outlives the parameter. One
// callback registered with two contexts counts as two handlers.
auto same_as(ZarnLogHandler handler) {
    return [handler](const ZarnLogHandler& other) {
        return other.callback == handler.callback && other.context == handler.context;
    };
}

// Runs the most recently added handler first, since additions go to the head. Takes no lock
// itself.
void call_handlers(const uint8_t* data, size_t size) {
    for(const auto& handler : zarn_log.tx_handlers) handler.callback(data, size, handler.context);
}

// While the kernel runs a line waits for the mutex; before that it is tried once. In an interrupt
// the mutex cannot be taken, so the line is dropped.
bool acquire_for_line() {
    const uint32_t timeout = zarn_kernel_is_running() ? uint32_t(ZarnWaitForever) : 0;
    return zarn_mutex_acquire(zarn_log.mutex, timeout) == ZarnStatusOk;
}

void release() {
    zarn_check(zarn_mutex_release(zarn_log.mutex) == ZarnStatusOk);
}

} // namespace

void zarn_log_init(void) {
    zarn_log.log_level = ZarnLogLevelInfo;
    zarn_log.mutex = zarn_mutex_alloc(ZarnMutexTypeRecursive);
    zarn_log.tx_handlers.clear();
}

bool zarn_log_add_handler(ZarnLogHandler handler) {
    zarn_check(zarn_mutex_acquire(zarn_log.mutex, ZarnWaitForever) == ZarnStatusOk);
    auto& handlers = zarn_log.tx_handlers;
    // Search and insertion share one hold of the mutex, so two threads adding equal handlers
    // cannot both succeed.
    const bool added = std::none_of(handlers.begin(), handlers.end(), same_as(handler));
    if(added) handlers.push_front(handler);
    release();
    return added;
}

bool zarn_log_remove_handler(ZarnLogHandler handler) {
    zarn_check(zarn_mutex_acquire(zarn_log.mutex, ZarnWaitForever) == ZarnStatusOk);
    const bool removed = zarn_log.tx_handlers.remove_if(same_as(handler)) > 0;
    release();
    return removed;
}

void zarn_log_tx(const uint8_t* data, size_t size) {
    if(!zarn_kernel_is_irq_or_masked()) {
        zarn_check(zarn_mutex_acquire(zarn_log.mutex, ZarnWaitForever) == ZarnStatusOk);
        call_handlers(data, size);
        release();
    } else if(zarn_mutex_get_owner(zarn_log.mutex) == nullptr) {
        // Nobody can take the mutex while this runs: the handlers are safe to call directly.
        call_handlers(data, size);
    }
}

void zarn_log_puts(const char* data) {
    zarn_check(data);
    zarn_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

void zarn_log_puts_unlocked(const char* text) {
    call_handlers(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void zarn_log_print_format(ZarnLogLevel level, const char* tag, const char* format, ...) {
    // Higher numbers are more verbose: with the level at Warn (3), Info (4) is dropped and Error
    // (2) passes. Testing before the lock spares a filtered line the wait and the formatting.
    if(level > zarn_log.log_level) return;
    if(!acquire_for_line()) return;

    const LevelInfo* info = find_level(level);
    const bool coloured = info && level >= ZarnLogLevelError;
    // At tick 1234, Info with tag "app" gives "1234 ", the green escape, "[I][app] " and the reset
    // escape. Levels below Error get a blank letter and the reset escape in place of a colour.
    ZarnString* line = zarn_string_alloc_printf(
        "%" PRIu32 " %s[%s][%s] \e[0m",
        zarn_get_tick(),
        coloured ? info->colour : "\e[0m",
        coloured ? info->letter : " ",
        tag);
    va_list args;
    va_start(args, format);
    zarn_string_cat_vprintf(line, format, args);
    va_end(args);
    zarn_string_cat_str(line, "\r\n");
    zarn_log_puts(zarn_string_get_cstr(line));
    zarn_string_free(line);

    release();
}

void zarn_log_print_raw_format(ZarnLogLevel level, const char* format, ...) {
    if(level > zarn_log.log_level) return;
    if(zarn_mutex_acquire(zarn_log.mutex, ZarnWaitForever) != ZarnStatusOk) return;

    va_list args;
    va_start(args, format);
    ZarnString* text = zarn_string_alloc_vprintf(format, args);
    va_end(args);
    zarn_log_puts(zarn_string_get_cstr(text));
    zarn_string_free(text);

    release();
}

void zarn_log_set_level(ZarnLogLevel level) {
    zarn_check(level <= ZarnLogLevelTrace);
    // Default is replaced before it is stored: a stored 0 would make the filter drop even errors
    // (2 > 0).
    zarn_log.log_level = level == ZarnLogLevelDefault ? ZarnLogLevelInfo : level;
}

ZarnLogLevel zarn_log_get_level(void) {
    return zarn_log.log_level;
}

bool zarn_log_level_to_string(ZarnLogLevel level, const char** str) {
    const LevelInfo* info = find_level(level);
    if(!info) return false;
    *str = info->name;
    return true;
}

// The name "default" yields Default itself, which zarn_log_set_level then turns into Info. On
// failure the output is left untouched.
bool zarn_log_level_from_string(const char* str, ZarnLogLevel* level) {
    for(const auto& info : kLevels) {
        if(strcmp(info.name, str) == 0) {
            *level = info.level;
            return true;
        }
    }
    return false;
}
