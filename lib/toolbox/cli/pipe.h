// Bidirectional byte pipe between two threads: two stream buffers, two ends, broken once either end
// is freed, with event-loop callbacks and standard-I/O installation.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// Both directions with the same capacity and trigger level.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

// Alice's settings size the buffer she receives from, Bob's the one he receives from.
PipeSideBundle pipe_alloc_ex(size_t alice_capacity, size_t alice_trigger_level, size_t bob_capacity,
    size_t bob_trigger_level);

// The first end freed marks the pipe broken; the second releases everything. The end must not be
// attached to an event loop.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);

PipeState pipe_state(PipeSide* pipe);

// Routes the calling thread's standard output to pipe_send and standard input to pipe_receive.
void pipe_install_as_stdio(PipeSide* pipe);

// Wait slice of pipe_send and pipe_receive (default 100 ticks).
void pipe_set_state_check_period(PipeSide* pipe, uint32_t check_period);

// Move all `length` bytes, returning early with the count moved when a slice moves nothing and the
// pipe is broken.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

// Throws away what arrives, up to `limit` bytes, until nothing has come for `quiet_ms` or the pipe
// is broken and drained; the count thrown away. For input meant for something that has ended.
size_t pipe_discard_until_quiet(PipeSide* pipe, size_t limit, uint32_t quiet_ms);

size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

// The loop must belong to the calling thread. Only one end of a pipe may set a broken callback.
void pipe_attach_to_event_loop(PipeSide* pipe, ZarnEventLoop* event_loop);

// Unsubscribes every callback set on this end.
void pipe_detach_from_event_loop(PipeSide* pipe);

void pipe_set_callback_context(PipeSide* pipe, void* context);

// `event` is 0 (level-triggered) or ZarnEventLoopEventFlagEdge; a NULL callback unsubscribes.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, ZarnEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, ZarnEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, ZarnEventLoopEvent event);

#ifdef __cplusplus
}
#endif
