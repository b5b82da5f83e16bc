// Event groups: 24 usable bits; a set wakes every waiter it satisfies.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelEventGroup* EventGroupHandle_t;
typedef TickType_t EventBits_t;

// The top 8 bits are the kernel's own; bits 0..23 are usable.
#define eventGROUP_USABLE_BITS ((EventBits_t)0x00FFFFFFu)

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
// Waiters still blocked are released with the value 0.
void vEventGroupDelete(EventGroupHandle_t xEventGroup);

// Returns the bits as they were when the wait ended, before any clear on exit.
EventBits_t xEventGroupWaitBits(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToWaitFor,
    const BaseType_t xClearOnExit,
    const BaseType_t xWaitForAllBits,
    TickType_t xTicksToWait);
// Returns the bits after the set and the clears of the waiters it released.
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);
// Returns the bits before clearing.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
#define xEventGroupGetBits(eg) xEventGroupClearBits((eg), 0)
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);

// From an interrupt the change is deferred to the timer task; pdFAIL when its queue is full.
BaseType_t xEventGroupSetBitsFromISR(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);

// The deferred operations, run by the timer task.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear);

#ifdef __cplusplus
}
#endif
