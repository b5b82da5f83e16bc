// The C library's stdio calls on the host, routed to the calling thread's standard input and output.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <FreeRTOS.h>
#include <port_sim.h>

#include "zarn/core/thread.h"

// The C library's stdio entry points are replaced below. On a kernel task running firmware code they
// go to the calling thread's standard input and output; everywhere else (board and host threads,
// streams other than stdin/stdout, and calls made while one is already being routed, such as a log
// handler that prints) they go to the C library's own function.

extern "C" {
int __printf_chk(int flag, const char* format, ...);
int __vprintf_chk(int flag, const char* format, va_list args);
int __fprintf_chk(FILE* stream, int flag, const char* format, ...);
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);
}

namespace {

thread_local int routing_depth = 0;

class Routed {
public:
    Routed() : active_(routing_depth == 0 && xPortSimIsTaskThread() && xPortSimIsFirmwareContext()) {
        routing_depth++;
    }
    ~Routed() { routing_depth--; }
    Routed(const Routed&) = delete;
    Routed& operator=(const Routed&) = delete;
    explicit operator bool() const { return active_; }

private:
    bool active_;
};

template <typename Function>
Function resolve_next(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if(!symbol) {
        abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// Resolved once, on first use or at load time (whichever comes first), through the next definition.
#define LIBC(name)                                                                   \
    ([]() {                                                                          \
        static const auto function = resolve_next<decltype(&::name)>(#name);         \
        return function;                                                             \
    }())

__attribute__((constructor)) void resolve_all() {
    LIBC(vprintf);
    LIBC(vfprintf);
    LIBC(__vprintf_chk);
    LIBC(__vfprintf_chk);
    LIBC(puts);
    LIBC(putchar);
    LIBC(fputc);
    LIBC(putc);
    LIBC(fputs);
    LIBC(fwrite);
    LIBC(fflush);
    LIBC(getchar);
    LIBC(fgetc);
    LIBC(getc);
    LIBC(fgets);
    LIBC(ungetc);
}

constexpr size_t kFormatStackBuffer = 256;

int write_formatted(const char* format, va_list args) {
    char stack_buffer[kFormatStackBuffer];
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
    va_end(copy);
    if(length < 0) {
        return length;
    }
    if(static_cast<size_t>(length) < sizeof(stack_buffer)) {
        zarn_thread_stdout_write(stack_buffer, length);
        return length;
    }
    char* heap_buffer = static_cast<char*>(malloc(length + 1));
    vsnprintf(heap_buffer, length + 1, format, args);
    zarn_thread_stdout_write(heap_buffer, length);
    free(heap_buffer);
    return length;
}

int write_char(int c) {
    const char byte = static_cast<char>(c);
    zarn_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(c);
}

int write_line(const char* text) {
    const size_t length = strlen(text);
    char stack_buffer[kFormatStackBuffer];
    if(length < sizeof(stack_buffer)) {
        memcpy(stack_buffer, text, length);
        stack_buffer[length] = '\n';
        zarn_thread_stdout_write(stack_buffer, length + 1);
    } else {
        zarn_thread_stdout_write(text, length);
        zarn_thread_stdout_write("\n", 1);
    }
    return 1;
}

int read_char() {
    char byte = 0;
    if(zarn_thread_stdin_read(&byte, 1, ZarnWaitForever) == 0) {
        return EOF;
    }
    return static_cast<unsigned char>(byte);
}

char* read_line(char* buffer, int size) {
    if(size <= 0) {
        return nullptr;
    }
    int length = 0;
    while(length < size - 1) {
        const int c = read_char();
        if(c == EOF) {
            break;
        }
        buffer[length++] = static_cast<char>(c);
        if(c == '\n') {
            break;
        }
    }
    if(length == 0) {
        return nullptr;
    }
    buffer[length] = '\0';
    return buffer;
}

} // namespace

extern "C" {

int vprintf(const char* format, va_list args) {
    Routed routed;
    return routed ? write_formatted(format, args) : LIBC(vprintf)(format, args);
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vprintf(format, args);
    va_end(args);
    return result;
}

int __vprintf_chk(int flag, const char* format, va_list args) {
    Routed routed;
    return routed ? write_formatted(format, args) : LIBC(__vprintf_chk)(flag, format, args);
}

int __printf_chk(int flag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = __vprintf_chk(flag, format, args);
    va_end(args);
    return result;
}

int vfprintf(FILE* stream, const char* format, va_list args) {
    Routed routed;
    return routed && stream == stdout ? write_formatted(format, args) : LIBC(vfprintf)(stream, format, args);
}

int fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vfprintf(stream, format, args);
    va_end(args);
    return result;
}

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
    Routed routed;
    return routed && stream == stdout ? write_formatted(format, args)
                                      : LIBC(__vfprintf_chk)(stream, flag, format, args);
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = __vfprintf_chk(stream, flag, format, args);
    va_end(args);
    return result;
}

int puts(const char* text) {
    Routed routed;
    return routed ? write_line(text) : LIBC(puts)(text);
}

int putchar(int c) {
    Routed routed;
    return routed ? write_char(c) : LIBC(putchar)(c);
}

int fputc(int c, FILE* stream) {
    Routed routed;
    return routed && stream == stdout ? write_char(c) : LIBC(fputc)(c, stream);
}

int putc(int c, FILE* stream) {
    Routed routed;
    return routed && stream == stdout ? write_char(c) : LIBC(putc)(c, stream);
}

int fputs(const char* text, FILE* stream) {
    Routed routed;
    if(routed && stream == stdout) {
        zarn_thread_stdout_write(text, strlen(text));
        return 1;
    }
    return LIBC(fputs)(text, stream);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    Routed routed;
    if(routed && stream == stdout) {
        zarn_thread_stdout_write(static_cast<const char*>(data), size * count);
        return count;
    }
    return LIBC(fwrite)(data, size, count, stream);
}

int fflush(FILE* stream) {
    Routed routed;
    if(routed && stream == stdout) {
        zarn_thread_stdout_flush();
        return 0;
    }
    return LIBC(fflush)(stream);
}

int getchar(void) {
    Routed routed;
    return routed ? read_char() : LIBC(getchar)();
}

int fgetc(FILE* stream) {
    Routed routed;
    return routed && stream == stdin ? read_char() : LIBC(fgetc)(stream);
}

int getc(FILE* stream) {
    Routed routed;
    return routed && stream == stdin ? read_char() : LIBC(getc)(stream);
}

char* fgets(char* buffer, int size, FILE* stream) {
    Routed routed;
    return routed && stream == stdin ? read_line(buffer, size) : LIBC(fgets)(buffer, size, stream);
}

int ungetc(int c, FILE* stream) {
    Routed routed;
    if(routed && stream == stdin) {
        if(c == EOF) {
            return EOF;
        }
        const char byte = static_cast<char>(c);
        zarn_thread_stdin_unread(&byte, 1);
        return static_cast<unsigned char>(c);
    }
    return LIBC(ungetc)(c, stream);
}

} // extern "C"
