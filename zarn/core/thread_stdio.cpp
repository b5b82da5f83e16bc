// Standard input and output per thread, and the C library's stdio calls routed to them on threads.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <port_sim.h>

#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/thread_i.h"

namespace {

// Gives each thread its own line-buffered output and an input with push-back, and routes the C
// library's stdio calls to them. Output collects in the thread's buffer until a newline or a
// flush, then goes to its write callback or, without one, to the log. Input takes pushed-back
// bytes first and then asks the read callback. The replaced stdio functions each hold a Routed
// guard that decides between this path and the C library's own function. The state belongs to the
// calling thread, which must exist or the check here fails.
ZarnThread* current_thread() {
    ZarnThread* thread = zarn_thread_get_current();
    zarn_check(thread);
    return thread;
}

// The size travels with the data, so the text need not end in a null byte.
void stdout_sink(ZarnThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        zarn_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// The sink runs before the reset because it reads straight from the buffer's storage. An empty
// buffer does not reach the sink at all.
void stdout_flush(ZarnThread* thread) {
    ZarnString* buffer = thread->output.buffer;
    const size_t size = zarn_string_size(buffer);
    if(size) {
        stdout_sink(thread, zarn_string_get_cstr(buffer), size);
        // Releasing the text keeps a long partial line from counting against the thread's heap.
        zarn_string_reset(buffer);
    }
}

} // namespace

void zarn_thread_set_stdout_callback(ZarnThreadStdoutWriteCallback callback, void* context) {
    ZarnThread* thread = current_thread();
    // Text buffered so far was written for the old callback, so it is delivered there before the
    // switch.
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void zarn_thread_get_stdout_callback(ZarnThreadStdoutWriteCallback* callback, void** context) {
    zarn_check(callback);
    zarn_check(context);
    ZarnThread* thread = current_thread();
    *callback = thread->output.write_callback;
    *context = thread->output.context;
}

// Bytes already pushed back stay in place and are read before anything from the new source.
void zarn_thread_set_stdin_callback(ZarnThreadStdinReadCallback callback, void* context) {
    ZarnThread* thread = current_thread();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

void zarn_thread_get_stdin_callback(ZarnThreadStdinReadCallback* callback, void** context) {
    zarn_check(callback);
    zarn_check(context);
    ZarnThread* thread = current_thread();
    *callback = thread->input.read_callback;
    *context = thread->input.context;
}

// Splits output into lines for the sink. With an empty buffer, writing "a\nb" sends "a\n" and
// keeps "b"; a following "c\n" then sends "bc\n".
size_t zarn_thread_stdout_write(const char* data, size_t size) {
    ZarnThread* thread = current_thread();
    // A null or empty write acts as a flush request and returns 0 either way.
    if(size == 0 || data == nullptr) {
        stdout_flush(thread);
        return data ? size : 0;
    }
    ZarnString* buffer = thread->output.buffer;
    if(data[size - 1] == '\n') {
        // Nothing is pending and the data ends a line, so it goes to the sink without being
        // copied, even when it holds several lines.
        if(zarn_string_empty(buffer)) {
            stdout_sink(thread, data, size);
            return size;
        }
        // Completing a buffered line: the sink gets it in one piece rather than split at the write.
        for(size_t i = 0; i < size; i++) {
            zarn_string_push_back(buffer, data[i]);
        }
        stdout_flush(thread);
        return size;
    }
    // The data ends in a partial line: each newline inside it triggers a flush, and what follows
    // the last one stays buffered.
    for(size_t i = 0; i < size; i++) {
        zarn_string_push_back(buffer, data[i]);
        if(data[i] == '\n') {
            stdout_flush(thread);
        }
    }
    return size;
}

void zarn_thread_stdout_flush(void) {
    stdout_flush(current_thread());
}

// Pushed-back bytes come first, then the source fills the remainder. With 3 bytes pushed back and
// a size of 8, the callback is asked for 5 bytes at offset 3. Without a callback the result is
// just the pushed-back bytes, possibly 0.
size_t zarn_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    ZarnThread* thread = current_thread();
    ZarnString* unread = thread->input.unread_buffer;

    size_t taken = zarn_string_size(unread);
    if(taken > size) {
        taken = size;
    }
    if(taken) {
        memcpy(buffer, zarn_string_get_cstr(unread), taken);
        zarn_string_right(unread, taken);
    }
    // Only ask the source when space is left: a zero-byte read could still block for `timeout`.
    if(taken < size && thread->input.read_callback) {
        taken += thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    return taken;
}

void zarn_thread_stdin_unread(const char* buffer, size_t size) {
    ZarnThread* thread = current_thread();
    ZarnString* pushed = zarn_string_alloc();
    zarn_string_set_strn(pushed, buffer, size);
    // The old bytes are appended to the new ones, so pushing "ab" onto "cd" makes the next read
    // return "abcd". The swap puts the joined text in the thread's buffer and leaves the old
    // contents in the temporary to be freed.
    zarn_string_cat(pushed, thread->input.unread_buffer);
    zarn_string_swap(pushed, thread->input.unread_buffer);
    zarn_string_free(pushed);
}

// The C library's stdio entry points are replaced below. On a kernel task running firmware code they
// go to the calling thread's standard input and output; everywhere else (board and host threads,
// streams other than stdin/stdout, and calls made while one is already being routed, such as a log
// handler that prints) they go to the C library's own function.

extern "C" {
// Fortified builds call these glibc variants instead of the plain printf family, so they need
// replacing too. LIBC also takes the type of a function from its declaration, which must therefore
// come before the first use.
int __printf_chk(int flag, const char* format, ...);
int __vprintf_chk(int flag, const char* format, va_list args);
int __fprintf_chk(FILE* stream, int flag, const char* format, ...);
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);
}

namespace {

// Number of Routed guards alive on this host thread. Being thread-local, a thread blocked in a
// routed read does not affect routing on others.
thread_local int routing_depth = 0;

// Scope guard that lets only the outermost stdio call be routed. It raises the depth even when
// inactive, so calls made from inside the C library's own function are passed through as well.
// Copying is disabled because a second destructor would lower the depth twice.
class Routed {
public:
    // The decision is taken before the depth is raised; the other way round, no call would ever be
    // routed.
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

// RTLD_NEXT searches the objects after this one, which skips the replacements below; a plain
// lookup by name could find them again and recurse.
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

// Runs at load time, so a missing function aborts the program then and not in the middle of a
// later call.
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

// Formats into the stack buffer first and uses the returned length to see whether it was enough:
// 255 characters fit with their terminator, 256 need the heap. A negative length is a formatting
// error and is returned with nothing written.
int write_formatted(const char* format, va_list args) {
    char stack_buffer[kFormatStackBuffer];
    va_list copy;
    // The first vsnprintf consumes the copy, which leaves args intact for a second pass over a
    // long text.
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
    // The conversion keeps a byte such as 0xFF at 255, so that it can't be mistaken for EOF.
    return static_cast<unsigned char>(c);
}

int write_line(const char* text) {
    const size_t length = strlen(text);
    char stack_buffer[kFormatStackBuffer];
    // Text and newline go out in a single write when they fit: 255 characters plus the newline
    // fill the buffer exactly, and no terminator is needed because the length is passed along.
    if(length < sizeof(stack_buffer)) {
        memcpy(stack_buffer, text, length);
        stack_buffer[length] = '\n';
        zarn_thread_stdout_write(stack_buffer, length + 1);
    } else {
        // A long text without its own newline stays in the thread's buffer until the second write
        // completes the line.
        zarn_thread_stdout_write(text, length);
        zarn_thread_stdout_write("\n", 1);
    }
    return 1;
}

// Waits without limit, so a read of 0 bytes means that the source has ended or that there is none,
// and becomes EOF.
int read_char() {
    char byte = 0;
    if(zarn_thread_stdin_read(&byte, 1, ZarnWaitForever) == 0) {
        return EOF;
    }
    return static_cast<unsigned char>(byte);
}

// Stops after a newline, which is kept, at EOF, or with one place left for the terminator. A size
// of 4 and input "abcdef" give "abc", and the rest waits for the next read. EOF after some bytes
// still returns those bytes; EOF at once returns null and leaves the buffer untouched.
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
    // A named local keeps the depth raised until the function returns, and so throughout the
    // formatting, the sink callback or the C library call.
    Routed routed;
    return routed ? write_formatted(format, args) : LIBC(vprintf)(format, args);
}

// Takes no guard of its own: vprintf would then see a raised depth and always choose the C
// library.
int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vprintf(format, args);
    va_end(args);
    return result;
}

int __vprintf_chk(int flag, const char* format, va_list args) {
    Routed routed;
    // The flag matters only to the C library's function; the routed path formats without it.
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
    // The guard exists before the stream is compared, so output to another stream also raises the
    // depth while it runs.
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
        // An empty string becomes a zero-length write, which flushes any partial line.
        zarn_thread_stdout_write(text, strlen(text));
        return 1;
    }
    return LIBC(fputs)(text, stream);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    Routed routed;
    if(routed && stream == stdout) {
        // The thread's output takes bytes, not items: 3 items of 4 bytes are written as 12 bytes
        // and reported as 3. Write callbacks return nothing, so there is no short write to report.
        zarn_thread_stdout_write(static_cast<const char*>(data), size * count);
        return count;
    }
    return LIBC(fwrite)(data, size, count, stream);
}

int fflush(FILE* stream) {
    Routed routed;
    if(routed && stream == stdout) {
        // Sends a partial line to the sink without waiting for its newline.
        zarn_thread_stdout_flush();
        return 0;
    }
    return LIBC(fflush)(stream);
}

// Pending output is not flushed before the wait, so a prompt without a newline needs an explicit
// flush to be seen first.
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

// The guard stays active while waiting for input, so anything the read callback prints goes to the
// C library.
char* fgets(char* buffer, int size, FILE* stream) {
    Routed routed;
    return routed && stream == stdin ? read_line(buffer, size) : LIBC(fgets)(buffer, size, stream);
}

// The byte goes to the same push-back buffer that the other routed reads and
// zarn_thread_stdin_read use. Repeated calls stack up: pushing 'b' and then 'a' makes the next
// reads return 'a', then 'b'.
int ungetc(int c, FILE* stream) {
    Routed routed;
    if(routed && stream == stdin) {
        // EOF is not a byte; cast to char it would be pushed back as 0xFF and read later as data.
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
