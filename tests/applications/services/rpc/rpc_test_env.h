// RPC test helpers: the services a session needs, started once per process, and a session driven
// like a transport drives it, with its replies decoded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "applications/services/gui/gui.h"
#include "applications/services/rpc/rpc_i.h"
#include "applications/services/storage/storage.h"
#include "zarn/core/mutex.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/thread.h"

// From a firmware thread: storage on a formatted card, the GUI, a plain "input_events" pubsub, the
// command-line registry and the RPC service. Returns the "rpc" record (keep it open).
Rpc* rpc_test_start();
Storage* rpc_test_storage();
Gui* rpc_test_gui();
ZarnPubSub* rpc_test_input_events();

// A decoded reply; its allocated fields are freed with it.
struct Reply {
    PB_Main pb = PB_Main_init_zero;
    ~Reply();
};

// The bytes of one length-delimited frame.
std::vector<uint8_t> encode_frame(const PB_Main& message);

// A request with `tag` as its content and `id` as its command id.
PB_Main make_request(pb_size_t tag, uint32_t id);

// A string field for a request that is only encoded, never released.
char* text(const char* value);

// Bytes for a request field; must outlive the encoding.
class Bytes {
public:
    explicit Bytes(const std::string& data);
    pb_bytes_array_t* get();

private:
    std::vector<uint8_t> storage_;
};

// A session as a transport sees it: what it sends is decoded frame by frame, close requests are
// counted, and destruction closes it and waits until it is freed.
class TestSession {
public:
    explicit TestSession(RpcOwner owner = RpcOwnerUnknown);
    ~TestSession();
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

    // Feeds every byte (in pieces of at most `piece` bytes), waiting for room as needed.
    void feed(const std::vector<uint8_t>& bytes, size_t piece = SIZE_MAX);
    void send(const PB_Main& message);
    // The next reply, or null when none came within a few seconds.
    std::unique_ptr<Reply> next();
    // send, then next.
    std::unique_ptr<Reply> call(const PB_Main& message);
    // The status of the reply to `message`, or -1 without a reply.
    int status_of(const PB_Main& message);
    // Replies received and not taken yet.
    size_t pending_replies();
    // Returns once the worker has taken every byte fed so far; false if it did not within a few
    // seconds. Bytes taken are decoded, so what an earlier frame did is done by the time the worker
    // takes a later one.
    bool wait_drained();
    // Waits (bounded) for the next close request the session makes (stop request, decode error).
    bool wait_close_request();
    // Close requests made so far.
    size_t close_requests();
    // Closes the session and waits until it reports it was freed.
    bool close_and_wait();
    RpcSession* get() { return session_; }
    // The context the RPC system allocated by `alloc` keeps for this session.
    void* system_context(RpcSystemAlloc alloc);

private:
    static void on_bytes(void* context, uint8_t* bytes, size_t size);
    static void on_empty(void* context);
    static void on_close(void* context);
    static void on_terminated(void* context);
    void parse();

    RpcSession* session_;
    bool closed_ = false;
    ZarnMutex* mutex_;
    ZarnSemaphore* replies_ready_;
    ZarnSemaphore* drained_;
    // The thread waiting in close_and_wait; the terminated callback sets a flag on it.
    ZarnThreadId closer_ = nullptr;
    ZarnSemaphore* close_requested_;
    std::vector<uint8_t> received_;
    std::deque<std::unique_ptr<Reply>> replies_;
    size_t close_requests_ = 0;
};
