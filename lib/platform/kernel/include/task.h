// Tasks: static creation, deletion, delays, priorities, scheduler control, notifications, statistics.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelTask* TaskHandle_t;
typedef void (*TaskFunction_t)(void* pvParameters);

typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    eDeleted,
    eInvalid,
} eTaskState;

typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite,
} eNotifyAction;

typedef struct {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    configRUN_TIME_COUNTER_TYPE ulRunTimeCounter;
    StackType_t* pxStackBase;
    StackType_t* pxEndOfStack;
    configSTACK_DEPTH_TYPE usStackHighWaterMark;
} TaskStatus_t;

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// Creates a task in caller-supplied memory; before vTaskStartScheduler it is held until the start.
// ulStackDepth is in StackType_t words. Returns the handle (the address of pxTaskBuffer).
TaskHandle_t xTaskCreateStatic(
    TaskFunction_t pxTaskCode,
    const char* pcName,
    uint32_t ulStackDepth,
    void* pvParameters,
    UBaseType_t uxPriority,
    StackType_t* puxStackBuffer,
    StaticTask_t* pxTaskBuffer);

// Deletes a task (NULL: the caller, which does not return). Deleting another task returns only once
// that task has stopped running, so its memory may be reused at once.
void vTaskDelete(TaskHandle_t xTaskToDelete);

void vTaskDelay(TickType_t xTicksToDelay);
// Blocks until *pxPreviousWakeTime + xTimeIncrement and advances *pxPreviousWakeTime by the increment.
// Returns pdFALSE when that time had already passed (no delay).
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);

void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
// Returns pdTRUE when the resumed task should run before the interrupted one.
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

// Creates the idle and timer tasks, releases every task and blocks until vTaskEndScheduler.
void vTaskStartScheduler(void);
// Ends every task and makes vTaskStartScheduler return; called from a task, it does not return.
void vTaskEndScheduler(void);
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);

// Smallest number of stack words that stayed free since the task started.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

// Fills up to uxArraySize records; returns 0 when the array is too small. *pulTotalRunTime (may be
// NULL) receives the run-time counter total.
UBaseType_t uxTaskGetSystemState(
    TaskStatus_t* pxTaskStatusArray,
    UBaseType_t uxArraySize,
    configRUN_TIME_COUNTER_TYPE* pulTotalRunTime);

// Notifications: every index has a value and a pending state of its own.
BaseType_t xTaskGenericNotify(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue,
    BaseType_t* pxHigherPriorityTaskWoken);
void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTaskGenericNotifyWait(
    UBaseType_t uxIndexToWaitOn,
    uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit,
    uint32_t* pulNotificationValue,
    TickType_t xTicksToWait);
uint32_t ulTaskGenericNotifyTake(
    UBaseType_t uxIndexToWaitOn,
    BaseType_t xClearCountOnExit,
    TickType_t xTicksToWait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(
    TaskHandle_t xTask,
    UBaseType_t uxIndexToClear,
    uint32_t ulBitsToClear);

#define tskDEFAULT_INDEX_TO_NOTIFY 0

#define xTaskNotifyIndexed(task, index, value, action)                                             \
    xTaskGenericNotify((task), (index), (value), (action), NULL)
#define xTaskNotify(task, value, action)                                                           \
    xTaskNotifyIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY, (value), (action))
#define xTaskNotifyAndQueryIndexed(task, index, value, action, previous)                           \
    xTaskGenericNotify((task), (index), (value), (action), (previous))
#define xTaskNotifyAndQuery(task, value, action, previous)                                         \
    xTaskNotifyAndQueryIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY, (value), (action), (previous))
#define xTaskNotifyIndexedFromISR(task, index, value, action, woken)                               \
    xTaskGenericNotifyFromISR((task), (index), (value), (action), NULL, (woken))
#define xTaskNotifyFromISR(task, value, action, woken)                                             \
    xTaskNotifyIndexedFromISR((task), tskDEFAULT_INDEX_TO_NOTIFY, (value), (action), (woken))
#define xTaskNotifyAndQueryIndexedFromISR(task, index, value, action, previous, woken)             \
    xTaskGenericNotifyFromISR((task), (index), (value), (action), (previous), (woken))
#define xTaskNotifyAndQueryFromISR(task, value, action, previous, woken)                           \
    xTaskNotifyAndQueryIndexedFromISR(                                                             \
        (task), tskDEFAULT_INDEX_TO_NOTIFY, (value), (action), (previous), (woken))
#define xTaskNotifyGiveIndexed(task, index) xTaskGenericNotify((task), (index), 0, eIncrement, NULL)
#define xTaskNotifyGive(task) xTaskNotifyGiveIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY)
#define vTaskNotifyGiveIndexedFromISR(task, index, woken)                                          \
    vTaskGenericNotifyGiveFromISR((task), (index), (woken))
#define vTaskNotifyGiveFromISR(task, woken)                                                        \
    vTaskNotifyGiveIndexedFromISR((task), tskDEFAULT_INDEX_TO_NOTIFY, (woken))
#define xTaskNotifyWaitIndexed(index, clear_entry, clear_exit, value, ticks)                       \
    xTaskGenericNotifyWait((index), (clear_entry), (clear_exit), (value), (ticks))
#define xTaskNotifyWait(clear_entry, clear_exit, value, ticks)                                     \
    xTaskNotifyWaitIndexed(tskDEFAULT_INDEX_TO_NOTIFY, (clear_entry), (clear_exit), (value), (ticks))
#define ulTaskNotifyTakeIndexed(index, clear, ticks) ulTaskGenericNotifyTake((index), (clear), (ticks))
#define ulTaskNotifyTake(clear, ticks)                                                             \
    ulTaskNotifyTakeIndexed(tskDEFAULT_INDEX_TO_NOTIFY, (clear), (ticks))
#define xTaskNotifyStateClearIndexed(task, index) xTaskGenericNotifyStateClear((task), (index))
#define xTaskNotifyStateClear(task) xTaskNotifyStateClearIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY)
#define ulTaskNotifyValueClearIndexed(task, index, bits)                                           \
    ulTaskGenericNotifyValueClear((task), (index), (bits))
#define ulTaskNotifyValueClear(task, bits)                                                         \
    ulTaskNotifyValueClearIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY, (bits))

#ifdef __cplusplus
}
#endif
