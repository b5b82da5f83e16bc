// Input service: the six keys as a stream of InputEvents on the pubsub record "input_events".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT_EVENTS "input_events"

typedef enum __attribute__((__packed__)) {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyMAX = 6,
} InputKey;

typedef enum __attribute__((__packed__)) {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

// Who published an event: the low two bits of its sequence word. Only hardware keys are remapped by
// view-port orientation.
typedef enum {
    InputSequenceSourceHardware = 0,
    InputSequenceSourceRpc = 1,
    InputSequenceSourceCli = 2,
} InputSequenceSource;

// Copied by value through the pubsub and queues. Every event of one press-to-release interaction
// carries the same sequence counter.
typedef struct {
    union {
        uint32_t sequence;
        struct {
            uint32_t sequence_source : 2;
            uint32_t sequence_counter : 30;
        };
    };
    InputKey key;
    InputType type;
} InputEvent;

// "Up", "Down", "Right", "Left", "OK", "Back"; "Unknown" for any other value.
const char* input_get_key_name(InputKey key);

// "Press", "Release", "Short", "Long", "Repeat"; "Unknown" for any other value.
const char* input_get_type_name(InputType type);

// Edge interrupt of every key pin: wakes the input thread, whose id is `context`.
void input_isr(void* context);

// The service thread ("InputSrv"): creates "input_events" and never returns.
int32_t input_srv(void* p);

#ifdef __cplusplus
}

static_assert(sizeof(InputEvent) == 8, "InputEvent travels as 8 bytes");
#endif
