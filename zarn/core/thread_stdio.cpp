// Standard input and output per thread. The port routes the C library's stdio calls to them on
// firmware threads (port/*/).
#include <cstring>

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
