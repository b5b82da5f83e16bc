// Levelled, tagged log whose lines go to every registered output handler.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZarnLogLevelDefault = 0,
    ZarnLogLevelNone = 1,
    ZarnLogLevelError = 2,
    ZarnLogLevelWarn = 3,
    ZarnLogLevelInfo = 4,
    ZarnLogLevelDebug = 5,
    ZarnLogLevelTrace = 6,
} ZarnLogLevel;

typedef void (*ZarnLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are equal when both fields are equal.
typedef struct {
    ZarnLogHandlerCallback callback;
    void* context;
} ZarnLogHandler;

// Level Info, a new recursive mutex, no handlers.
void zarn_log_init(void);

// False if an equal handler is already registered; otherwise adds it at the head of the list.
bool zarn_log_add_handler(ZarnLogHandler handler);

// True if an equal handler was found and removed.
bool zarn_log_remove_handler(ZarnLogHandler handler);

// Hands the bytes to every handler under the log mutex (see log.cpp for the interrupt rules).
void zarn_log_tx(const uint8_t* data, size_t size);

void zarn_log_puts(const char* data);

// One line: "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n", dropped above the level.
void zarn_log_print_format(ZarnLogLevel level, const char* tag, const char* format, ...)
    __attribute__((__format__(__printf__, 3, 4)));

// The formatted text alone, no prefix and no line end.
void zarn_log_print_raw_format(ZarnLogLevel level, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));

// ZarnLogLevelDefault sets Info.
void zarn_log_set_level(ZarnLogLevel level);

ZarnLogLevel zarn_log_get_level(void);

// Level to its name ("default" ... "trace"); false when unknown.
bool zarn_log_level_to_string(ZarnLogLevel level, const char** str);

// Exact, case-sensitive name to level; false when unknown.
bool zarn_log_level_from_string(const char* str, ZarnLogLevel* level);

#define ZARN_LOG_E(tag, format, ...) \
    zarn_log_print_format(ZarnLogLevelError, tag, format, ##__VA_ARGS__)
#define ZARN_LOG_W(tag, format, ...) \
    zarn_log_print_format(ZarnLogLevelWarn, tag, format, ##__VA_ARGS__)
#define ZARN_LOG_I(tag, format, ...) \
    zarn_log_print_format(ZarnLogLevelInfo, tag, format, ##__VA_ARGS__)
#define ZARN_LOG_D(tag, format, ...) \
    zarn_log_print_format(ZarnLogLevelDebug, tag, format, ##__VA_ARGS__)
#define ZARN_LOG_T(tag, format, ...) \
    zarn_log_print_format(ZarnLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
