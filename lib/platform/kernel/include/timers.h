// Software timers and pended calls, all run by the timer task in the order of its command queue.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelTimer* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
typedef void (*PendedFunction_t)(void* pvParameter1, uint32_t ulParameter2);

#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)

// A zero period is a contract violation. The timer starts dormant.
TimerHandle_t xTimerCreateStatic(
    const char* pcTimerName,
    TickType_t xTimerPeriodInTicks,
    BaseType_t xAutoReload,
    void* pvTimerID,
    TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer);

// Queues a command to the timer task. From an interrupt (pxHigherPriorityTaskWoken non-NULL variant)
// it never waits. Returns pdFAIL when the command could not be queued.
BaseType_t xTimerGenericCommand(
    TimerHandle_t xTimer,
    BaseType_t xCommandID,
    TickType_t xOptionalValue,
    BaseType_t* pxHigherPriorityTaskWoken,
    TickType_t xTicksToWait);
BaseType_t xTimerGenericCommandFromISR(
    TimerHandle_t xTimer,
    BaseType_t xCommandID,
    TickType_t xOptionalValue,
    BaseType_t* pxHigherPriorityTaskWoken);

#define xTimerStart(t, ticks)                                                                      \
    xTimerGenericCommand((t), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (ticks))
#define xTimerReset(t, ticks)                                                                      \
    xTimerGenericCommand((t), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (ticks))
#define xTimerStop(t, ticks) xTimerGenericCommand((t), tmrCOMMAND_STOP, 0, NULL, (ticks))
#define xTimerChangePeriod(t, period, ticks)                                                       \
    xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD, (period), NULL, (ticks))
#define xTimerDelete(t, ticks) xTimerGenericCommand((t), tmrCOMMAND_DELETE, 0, NULL, (ticks))
#define xTimerStartFromISR(t, woken)                                                               \
    xTimerGenericCommandFromISR((t), tmrCOMMAND_START, xTaskGetTickCountFromISR(), (woken))
#define xTimerResetFromISR(t, woken)                                                               \
    xTimerGenericCommandFromISR((t), tmrCOMMAND_RESET, xTaskGetTickCountFromISR(), (woken))
#define xTimerStopFromISR(t, woken) xTimerGenericCommandFromISR((t), tmrCOMMAND_STOP, 0, (woken))
#define xTimerChangePeriodFromISR(t, period, woken)                                                \
    xTimerGenericCommandFromISR((t), tmrCOMMAND_CHANGE_PERIOD, (period), (woken))

// Reflect the commands the timer task has processed so far.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
const char* pcTimerGetName(TimerHandle_t xTimer);
void* pvTimerGetTimerID(const TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);

// Queues one call of xFunctionToPend(pvParameter1, ulParameter2) to the timer task.
BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCallFromISR(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    BaseType_t* pxHigherPriorityTaskWoken);

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif
