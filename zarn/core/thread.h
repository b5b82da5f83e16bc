// Threads: life cycle, thread flags, per-thread standard input and output, enumeration.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZarnThreadStateStopped = 0,
    ZarnThreadStateStopping = 1,
    ZarnThreadStateStarting = 2,
    ZarnThreadStateRunning = 3,
} ZarnThreadState;

typedef enum {
    ZarnThreadPriorityIdle = 0,
    ZarnThreadPriorityInit = 4,
    ZarnThreadPriorityLowest = 14,
    ZarnThreadPriorityLow = 15,
    ZarnThreadPriorityNormal = 16,
    ZarnThreadPriorityHigh = 17,
    ZarnThreadPriorityHighest = 18,
    ZarnThreadPriorityIsr = 31,
} ZarnThreadPriority;

typedef struct ZarnThread ZarnThread;

// The kernel task handle; for threads made here it is the address of their ZarnThread.
typedef void* ZarnThreadId;

typedef struct ZarnThreadList ZarnThreadList;

typedef int32_t (*ZarnThreadCallback)(void* context);

typedef void (*ZarnThreadStdoutWriteCallback)(const char* data, size_t size, void* context);

// Reads up to `size` bytes, waiting at most `timeout` ticks; returns the bytes read.
typedef size_t (*ZarnThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

typedef void (*ZarnThreadStateCallback)(ZarnThread* thread, ZarnThreadState state, void* context);

typedef bool (*ZarnThreadSignalCallback)(uint32_t signal, void* arg, void* context);

// Creates the scrub queue; called once by zarn_init.
void zarn_thread_init(void);

// Ends the kernel tasks of threads whose bodies returned; runs forever in the init thread.
void zarn_thread_scrub(void);

ZarnThread* zarn_thread_alloc(void);

ZarnThread* zarn_thread_alloc_ex(const char* name, uint32_t stack_size, ZarnThreadCallback callback, void* context);

// A never-ending thread whose block and stack come from the never-freed pool.
ZarnThread* zarn_thread_alloc_service(
    const char* name, uint32_t stack_size, ZarnThreadCallback callback, void* context);

void zarn_thread_free(ZarnThread* thread);

void zarn_thread_set_name(ZarnThread* thread, const char* name);

void zarn_thread_set_appid(ZarnThread* thread, const char* appid);

void zarn_thread_set_stack_size(ZarnThread* thread, size_t stack_size);

void zarn_thread_set_callback(ZarnThread* thread, ZarnThreadCallback callback);

void zarn_thread_set_context(ZarnThread* thread, void* context);

void zarn_thread_set_priority(ZarnThread* thread, ZarnThreadPriority priority);

ZarnThreadPriority zarn_thread_get_priority(ZarnThread* thread);

void zarn_thread_set_current_priority(ZarnThreadPriority priority);

ZarnThreadPriority zarn_thread_get_current_priority(void);

void zarn_thread_set_state_callback(ZarnThread* thread, ZarnThreadStateCallback callback);

void zarn_thread_set_state_context(ZarnThread* thread, void* context);

ZarnThreadState zarn_thread_get_state(ZarnThread* thread);

void zarn_thread_set_signal_callback(ZarnThread* thread, ZarnThreadSignalCallback callback, void* context);

ZarnThreadSignalCallback zarn_thread_get_signal_callback(const ZarnThread* thread);

// Delivers a signal through the thread's signal callback, in the caller's context.
bool zarn_thread_signal(const ZarnThread* thread, uint32_t signal, void* arg);

void zarn_thread_start(ZarnThread* thread);

// Waits until the thread is Stopped; always true.
bool zarn_thread_join(ZarnThread* thread);

ZarnThreadId zarn_thread_get_id(ZarnThread* thread);

ZarnThreadId zarn_thread_get_current_id(void);

ZarnThread* zarn_thread_get_current(void);

int32_t zarn_thread_get_return_code(ZarnThread* thread);

void zarn_thread_enable_heap_trace(ZarnThread* thread);

void zarn_thread_disable_heap_trace(ZarnThread* thread);

// Bytes the thread still held when it ended (heap tracing must be enabled).
size_t zarn_thread_get_heap_size(ZarnThread* thread);

const char* zarn_thread_get_name(ZarnThreadId thread_id);

const char* zarn_thread_get_appid(ZarnThreadId thread_id);

// Smallest free stack ever seen, in bytes.
uint32_t zarn_thread_get_stack_space(ZarnThreadId thread_id);

void zarn_thread_yield(void);

void zarn_thread_suspend(ZarnThreadId thread_id);

void zarn_thread_resume(ZarnThreadId thread_id);

bool zarn_thread_is_suspended(ZarnThreadId thread_id);

// Refreshes `thread_list` with every kernel task; false if the snapshot could not be taken.
bool zarn_thread_enumerate(ZarnThreadList* thread_list);

// Thread flags: 31 usable bits per thread (bit 31 is rejected). Results with bit 31 set are errors.
uint32_t zarn_thread_flags_set(ZarnThreadId thread_id, uint32_t flags);

uint32_t zarn_thread_flags_clear(uint32_t flags);

uint32_t zarn_thread_flags_get(void);

uint32_t zarn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Standard output and input of the calling thread.
void zarn_thread_set_stdout_callback(ZarnThreadStdoutWriteCallback callback, void* context);

void zarn_thread_get_stdout_callback(ZarnThreadStdoutWriteCallback* callback, void** context);

void zarn_thread_set_stdin_callback(ZarnThreadStdinReadCallback callback, void* context);

void zarn_thread_get_stdin_callback(ZarnThreadStdinReadCallback* callback, void** context);

size_t zarn_thread_stdout_write(const char* data, size_t size);

void zarn_thread_stdout_flush(void);

size_t zarn_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

// Pushes bytes back in front of those already pushed back.
void zarn_thread_stdin_unread(const char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
