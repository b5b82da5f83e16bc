// Internal: the thread block shared by the thread life cycle and its standard input and output.
#pragma once

#include <FreeRTOS.h>
#include <task.h>

#include "zarn/core/thread.h"
#include "zarn/core/zarn_string.h"

typedef struct {
    ZarnThreadStdoutWriteCallback write_callback;
    ZarnString* buffer;
    void* context;
} ZarnThreadStdout;

typedef struct {
    ZarnThreadStdinReadCallback read_callback;
    ZarnString* unread_buffer;
    void* context;
} ZarnThreadStdin;

struct ZarnThread {
    // Must stay first: the task handle of a thread is then the address of its ZarnThread.
    StaticTask_t container;
    StackType_t* stack_buffer;

    volatile ZarnThreadState state;
    int32_t ret;

    ZarnThreadCallback callback;
    void* context;

    ZarnThreadStateCallback state_callback;
    void* state_context;

    ZarnThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;

    ZarnThreadPriority priority;

    size_t stack_size;
    size_t heap_size;

    ZarnThreadStdout output;
    ZarnThreadStdin input;

    bool is_service;
    bool heap_trace_enabled;
};
