// Kernel base types, configuration, port macros (critical sections, interrupt masks) and hooks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
// Unsigned 32-bit ticks of 1 ms wrap to 0 after about 49.7 days, so compare times by subtraction.
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
// Both queue errors have the same value as pdFAIL, so a result tells failure from success but not
// empty from full.
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_PERIOD_MS ((TickType_t)1)
#define portSTACK_GROWTH (-1)
#define portBYTE_ALIGNMENT 8
// A plain cast is enough because one tick is 1 ms. It must change together with configTICK_RATE_HZ
// and portTICK_PERIOD_MS: at 100 Hz, 50 ms would have to become 5 ticks.
#define pdMS_TO_TICKS(ms) ((TickType_t)(ms))

#define configTICK_RATE_HZ 1000u
// Valid priorities run from tskIDLE_PRIORITY, 0, up to 31.
#define configMAX_PRIORITIES 32u
// The length includes the terminator, leaving 32 characters for the name.
#define configMAX_TASK_NAME_LEN 33u
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 4
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configMINIMAL_STACK_SIZE 128u
#define configTIMER_TASK_PRIORITY 2u
#define configTIMER_TASK_STACK_DEPTH 256u
#define configIDLE_TASK_STACK_DEPTH 128u
// Each queued timer command or pended call takes one slot of 48 bytes.
#define configTIMER_QUEUE_LENGTH 64u
// BASEPRI-style level raised by ulPortSetInterruptMaskFromISR.
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x50u
#define configSTACK_DEPTH_TYPE uint32_t
#define configRUN_TIME_COUNTER_TYPE uint32_t
// With static allocation on and dynamic off, the memory for tasks, queues and timers comes from
// the caller. The kernel's own idle and timer tasks get theirs through the two memory hooks below.
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TIMERS 1
#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1
#define configUSE_IDLE_HOOK 1
#define tskIDLE_PRIORITY ((UBaseType_t)0)

// Opaque storage for the kernel objects; the kernel builds its own structures inside.
#define KORVEX_KERNEL_STORAGE(name, size)                                                          \
    typedef struct {                                                                               \
        __attribute__((aligned(16))) uint8_t ucStorage[size];                                      \
    } name

// The sizes are in bytes and must cover what the kernel builds inside. Each object lives in this
// storage, so the storage must stay in place until the object is no longer used.
KORVEX_KERNEL_STORAGE(StaticTask_t, 256);
KORVEX_KERNEL_STORAGE(StaticQueue_t, 160);
KORVEX_KERNEL_STORAGE(StaticEventGroup_t, 64);
KORVEX_KERNEL_STORAGE(StaticStreamBuffer_t, 96);
KORVEX_KERNEL_STORAGE(StaticTimer_t, 96);
// A semaphore is a kind of queue in FreeRTOS, so both share one storage type.
typedef StaticQueue_t StaticSemaphore_t;

// Hooks the firmware defines.
void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer,
    StackType_t** ppxIdleTaskStackBuffer,
    uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer,
    StackType_t** ppxTimerTaskStackBuffer,
    uint32_t* pulTimerTaskStackSize);
void vApplicationIdleHook(void);
// Called by configASSERT on a broken contract; never returns.
__attribute__((noreturn)) void vApplicationAssertHook(const char* file, int line);

#define configASSERT(x)                                                                            \
    do {                                                                                           \
        if(!(x)) vApplicationAssertHook(__FILE__, __LINE__);                                       \
    } while(0)

// The port layer: critical sections, interrupt masks, yield, interrupt context and the run-time
// counter, from the port folder the build puts on the include path (port/host or port/cortex_m4f).
#include "portmacro.h"

#ifdef __cplusplus
}
#endif
