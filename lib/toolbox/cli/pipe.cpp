// Pipe ends over two stream buffers; the shared part counts the live ends with a semaphore.
#include "pipe.h"

#include <algorithm>

#include "zarn/core/check.h"
#include "zarn/core/mutex.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/stream_buffer.h"
#include "zarn/core/thread.h"

namespace {

// Moves bytes both ways between two ends that share a pair of stream buffers. pipe_send and
// pipe_receive block in slices, so a waiting thread gets to notice that the other end is gone. The
// shared semaphore doubles as the broken flag: freeing the first end takes its single count, and
// freeing the second releases the shared part. An end can also report arriving data, freed space
// and breakage through an event loop; it has to be attached before a callback is set and detached
// before it is freed.
constexpr uint32_t kDefaultStateCheckPeriod = 100;

} // namespace

// Belongs to both ends and is deleted by the one freed last, so an end must not touch it after its
// own pipe_free.
struct PipeShared {
    // Count 1 while both ends live; the first end freed takes it.
    ZarnSemaphore* instance_count;
    // Lets one pipe_free at a time test and take the semaphore.
    ZarnMutex* state_transition;
    ZarnStreamBuffer* alice_to_bob;
    ZarnStreamBuffer* bob_to_alice;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    ZarnStreamBuffer* sending;
    ZarnStreamBuffer* receiving;
    // Null while detached. The callback setters require it to be set, and pipe_free requires it to
    // be null.
    ZarnEventLoop* event_loop;
    void* callback_context;
    // A non-null callback, here and in the next two fields, also records that its subscription
    // exists, which tells unsubscribe_if whether there is one to undo.
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
};

namespace {

PipeSide* make_side(PipeShared* shared, PipeRole role) {
    PipeSide* side = new PipeSide{};
    side->role = role;
    side->shared = shared;
    // The two roles cross over, so the buffer Alice sends into is the one Bob receives from, and
    // the reverse.
    side->sending = role == PipeRoleAlice ? shared->alice_to_bob : shared->bob_to_alice;
    side->receiving = role == PipeRoleAlice ? shared->bob_to_alice : shared->alice_to_bob;
    side->state_check_period = kDefaultStateCheckPeriod;
    return side;
}

// The loop hands back the PipeSide given at subscription. The user's context is read at call time,
// so pipe_set_callback_context takes effect without subscribing again.
void data_arrived_trampoline(ZarnEventLoopObject* object, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    side->on_data_arrived(side, side->callback_context);
}

void space_freed_trampoline(ZarnEventLoopObject* object, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    side->on_space_freed(side, side->callback_context);
}

void broken_trampoline(ZarnEventLoopObject* object, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    side->on_pipe_broken(side, side->callback_context);
}

// Callers pass the callback pointer as `subscribed`; a null pointer converts to false.
void unsubscribe_if(PipeSide* side, void* object, bool subscribed) {
    if(subscribed) zarn_event_loop_unsubscribe(side->event_loop, object);
}

void stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

} // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    return pipe_alloc_ex(capacity, trigger_level, capacity, trigger_level);
}

PipeSideBundle pipe_alloc_ex(size_t alice_capacity, size_t alice_trigger_level, size_t bob_capacity,
    size_t bob_trigger_level) {
    PipeShared* shared = new PipeShared{};
    // Initial and maximum count are both 1, so just one pipe_free can take it.
    shared->instance_count = zarn_semaphore_alloc(1, 1);
    shared->state_transition = zarn_mutex_alloc(ZarnMutexTypeNormal);
    // Each direction takes the receiver's settings: pipe_alloc_ex(64, 1, 256, 1) lets Alice send
    // into 256 bytes and receive from 64.
    shared->alice_to_bob = zarn_stream_buffer_alloc(bob_capacity, bob_trigger_level);
    shared->bob_to_alice = zarn_stream_buffer_alloc(alice_capacity, alice_trigger_level);
    return PipeSideBundle{make_side(shared, PipeRoleAlice), make_side(shared, PipeRoleBob)};
}

void pipe_free(PipeSide* pipe) {
    zarn_check(pipe);
    // The loop's subscriptions carry this pointer as their context, so they must be gone before
    // the end is deleted.
    zarn_check(!pipe->event_loop);
    PipeShared* shared = pipe->shared;
    zarn_check(zarn_mutex_acquire(shared->state_transition, ZarnWaitForever) == ZarnStatusOk);
    // With a wait of 0 this is a test: the first end gets the count, and the second finds 0 and
    // learns that it is the last. The count is not given back, so a broken pipe stays broken.
    const bool first = zarn_semaphore_acquire(shared->instance_count, 0) == ZarnStatusOk;
    zarn_check(zarn_mutex_release(shared->state_transition) == ZarnStatusOk);
    delete pipe;
    // The other end still uses the shared part and can go on reading bytes left in its buffer.
    if(first) return;

    zarn_stream_buffer_free(shared->alice_to_bob);
    zarn_stream_buffer_free(shared->bob_to_alice);
    zarn_semaphore_free(shared->instance_count);
    zarn_mutex_free(shared->state_transition);
    delete shared;
}

PipeRole pipe_role(PipeSide* pipe) {
    zarn_check(pipe);
    return pipe->role;
}

PipeState pipe_state(PipeSide* pipe) {
    zarn_check(pipe);
    return zarn_semaphore_get_count(pipe->shared->instance_count) == 0 ? PipeStateBroken : PipeStateOpen;
}

// The thread's callbacks get this pointer as their context, so they have to be cleared before the
// end is freed, as cli_shell_detach_pipe does.
void pipe_install_as_stdio(PipeSide* pipe) {
    zarn_check(pipe);
    zarn_thread_set_stdout_callback(stdout_write, pipe);
    zarn_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_set_state_check_period(PipeSide* pipe, uint32_t check_period) {
    zarn_check(pipe);
    pipe->state_check_period = check_period;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    zarn_check(pipe);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t moved = 0;
    while(moved < length) {
        // One slice may take only part of the data, so offset and remainder advance by what was
        // moved. For 10 bytes, slices of 4, 0 and 6 complete the call if the pipe is still open at
        // the empty one.
        const size_t slice =
            zarn_stream_buffer_send(pipe->sending, bytes + moved, length - moved, pipe->state_check_period);
        moved += slice;
        if(slice == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return moved;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    zarn_check(pipe);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t moved = 0;
    while(moved < length) {
        const size_t slice =
            zarn_stream_buffer_receive(pipe->receiving, bytes + moved, length - moved, pipe->state_check_period);
        moved += slice;
        // Breakage alone does not end the read: bytes sent before the other end was freed still
        // come in as non-empty slices. An empty slice on an open pipe just starts another wait.
        if(slice == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return moved;
}

size_t pipe_discard_until_quiet(PipeSide* pipe, size_t limit, uint32_t quiet_ms) {
    zarn_check(pipe);
    uint8_t scrap[64];
    size_t dropped = 0;
    while(dropped < limit) {
        const size_t slice = zarn_stream_buffer_receive(
            pipe->receiving, scrap, std::min(sizeof(scrap), limit - dropped), quiet_ms);
        if(slice == 0) break;
        dropped += slice;
    }
    return dropped;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    zarn_check(pipe);
    return zarn_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    zarn_check(pipe);
    return zarn_stream_buffer_spaces_available(pipe->sending);
}

void pipe_attach_to_event_loop(PipeSide* pipe, ZarnEventLoop* event_loop) {
    zarn_check(pipe);
    zarn_check(event_loop);
    zarn_check(!pipe->event_loop);
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    zarn_check(pipe);
    zarn_check(pipe->event_loop);
    // These calls come before the fields are cleared, because unsubscribe_if needs the loop
    // pointer and the callbacks.
    unsubscribe_if(pipe, pipe->receiving, pipe->on_data_arrived);
    unsubscribe_if(pipe, pipe->sending, pipe->on_space_freed);
    unsubscribe_if(pipe, pipe->shared->instance_count, pipe->on_pipe_broken);
    pipe->on_data_arrived = nullptr;
    pipe->on_space_freed = nullptr;
    pipe->on_pipe_broken = nullptr;
    // With this cleared, the end can be freed or attached to another loop.
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    zarn_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, ZarnEventLoopEvent event) {
    zarn_check(pipe);
    zarn_check(pipe->event_loop);
    // The caller may pass flags only; the setter itself chooses In or Out, so bits of that mask
    // are rejected.
    zarn_check(!(event & ZarnEventLoopEventMask));
    // The old subscription goes first, so replacing a callback does not leave two on the same
    // buffer.
    unsubscribe_if(pipe, pipe->receiving, pipe->on_data_arrived);
    pipe->on_data_arrived = callback;
    if(!callback) return;
    zarn_event_loop_subscribe_stream_buffer(
        pipe->event_loop, pipe->receiving, ZarnEventLoopEventIn | event, data_arrived_trampoline, pipe);
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, ZarnEventLoopEvent event) {
    zarn_check(pipe);
    zarn_check(pipe->event_loop);
    zarn_check(!(event & ZarnEventLoopEventMask));
    unsubscribe_if(pipe, pipe->sending, pipe->on_space_freed);
    pipe->on_space_freed = callback;
    if(!callback) return;
    // Watches the buffer this end sends into, where space appears when the other end reads.
    zarn_event_loop_subscribe_stream_buffer(
        pipe->event_loop, pipe->sending, ZarnEventLoopEventOut | event, space_freed_trampoline, pipe);
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, ZarnEventLoopEvent event) {
    zarn_check(pipe);
    zarn_check(pipe->event_loop);
    zarn_check(!(event & ZarnEventLoopEventMask));
    unsubscribe_if(pipe, pipe->shared->instance_count, pipe->on_pipe_broken);
    pipe->on_pipe_broken = callback;
    if(!callback) return;
    // The semaphore gains space when an end takes it, that is when the pipe breaks.
    zarn_event_loop_subscribe_semaphore(pipe->event_loop, pipe->shared->instance_count,
        ZarnEventLoopEventOut | event, broken_trampoline, pipe);
}
