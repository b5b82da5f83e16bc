// Application handlers: starts through the loader with their refusals, and the commands relayed to an
// application attached with "RPC", answered only once it confirms.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/loader/loader_i.h"
#include "applications/services/rpc/rpc_app.h"
#include "rpc_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/semaphore.h"

namespace {

// Plays the host of an RPC session against a small application that the loader really starts, and
// checks both the replies and the events the application saw. A command sent through TestSession
// reaches tester_callback, which queues a copy; tester_app takes it on its own thread and
// tester_handle confirms it, which lets the session answer. Both sides share one Tester, with a
// mutex for its data and semaphores for the order of steps. A test that starts the application has
// to wait for `running`, then end it and wait for `ended` and an idle loader, or the next start
// finds the loader locked.
constexpr uint32_t kWaitMs = 5000;
// A load-file path the tester answers with false, and one it holds unconfirmed until released.
constexpr const char* kRefusedPath = "/ext/refused.txt";
constexpr const char* kHeldPath = "/ext/held.txt";
// The host does not get this code with the refusal itself; it asks for it afterwards with a
// separate error request.
constexpr uint32_t kRefusedCode = 42;

// What the tester saw of one event.
struct Seen {
    RpcAppSystemEventType type;
    RpcAppSystemEventDataType data_type;
    // Holds either a string or raw bytes; data_type tells which.
    std::string text;
    // Stays 0 unless the event carried an integer.
    int32_t i32;
    // Memberwise equality lets a test compare the whole list of events in one check.
    bool operator==(const Seen&) const = default;
};

// The test application's shared record; events go from the session's callback to its thread.
struct Tester {
    // Guards args, attached, queue and seen, which the session's worker, the application's thread
    // and the test all touch. The semaphore pointers are set before the record is first handed out
    // and do not change, so they need no lock.
    std::mutex mutex;
    std::string args;
    // Tells whether the last start named a live session; it is not cleared when the application
    // detaches.
    bool attached = false;
    // Gains an entry before each permit of event_ready, which is what allows the reader to take
    // the front without checking for an empty queue.
    std::deque<Seen> queue;
    // Cleared at the start of a run and not at its end, so a test can still read it after the
    // application has gone.
    std::vector<Seen> seen;
    ZarnSemaphore* event_ready;
    // Released once per run, after args and attached are filled in.
    ZarnSemaphore* running;
    // Released as the last step of a run. The loader may still be locked for a moment after it.
    ZarnSemaphore* ended;
    // Serves two waits: the held load-file event, and a run started without a session.
    ZarnSemaphore* release_held;
};

Tester& tester() {
    // Created on first use and kept for the life of the process, so the worker and application
    // threads can reach it at any point.
    static Tester* instance = [] {
        Tester* created = new Tester();
        // Starts without permits, so the application sleeps until the first event has been queued.
        created->event_ready = zarn_semaphore_alloc(64, 0);
        created->running = zarn_semaphore_alloc(8, 0);
        created->ended = zarn_semaphore_alloc(8, 0);
        created->release_held = zarn_semaphore_alloc(8, 0);
        return created;
    }();
    return *instance;
}

// In the session's worker: copies the event for the application's thread.
void tester_callback(const RpcAppSystemEvent* event, void* context) {
    // Empty text and 0 are the neutral values, so an event without data equals an expected row
    // written as "", 0.
    Seen seen{event->type, event->data.type, "", 0};
    // Text is copied while the callback runs, so the application's thread does not depend on how
    // long the event's pointer stays valid.
    if(event->data.type == RpcAppSystemEventDataTypeString) seen.text = event->data.string;
    if(event->data.type == RpcAppSystemEventDataTypeInt32) seen.i32 = event->data.i32;
    if(event->data.type == RpcAppSystemEventDataTypeBytes) {
        // The size is passed explicitly, so a zero byte inside the payload would not cut it short.
        seen.text.assign(reinterpret_cast<const char*>(event->data.bytes.ptr), event->data.bytes.size);
    }
    {
        // The inner scope drops the lock before the semaphore is released, so the woken thread
        // does not run straight into a held mutex.
        std::lock_guard lock(tester().mutex);
        tester().queue.push_back(seen);
    }
    // Must follow the push: a permit given earlier could wake the application on an empty queue.
    zarn_semaphore_release(tester().event_ready);
}

// Answers one event in the application's thread; false once it has detached.
bool tester_handle(RpcAppSystem* rpc_app, const Seen& event) {
    switch(event.type) {
    case RpcAppEventTypeSessionClose: rpc_system_app_set_callback(rpc_app, nullptr, nullptr); return false;
    case RpcAppEventTypeAppExit:
        rpc_system_app_confirm(rpc_app, true);
        rpc_system_app_send_exited(rpc_app);
        rpc_system_app_set_callback(rpc_app, nullptr, nullptr);
        return false;
    case RpcAppEventTypeLoadFile:
        if(event.text == kHeldPath) {
            EXPECT_EQ(zarn_semaphore_acquire(tester().release_held, kWaitMs), ZarnStatusOk);
        }
        if(event.text == kRefusedPath) {
            rpc_system_app_set_error_code(rpc_app, kRefusedCode);
            rpc_system_app_set_error_text(rpc_app, "cannot open");
            rpc_system_app_confirm(rpc_app, false);
            return true;
        }
        break;
    case RpcAppEventTypeDataExchange: {
        const std::string echo = "echo:" + event.text;
        rpc_system_app_exchange_data(rpc_app, reinterpret_cast<const uint8_t*>(echo.data()), echo.size());
        break;
    }
    default: break;
    }
    rpc_system_app_confirm(rpc_app, true);
    return true;
}

// "Tester": attaches when its argument names a session, answers events until the session or the
// host ends it. Without a session it waits to be released.
int32_t tester_app(void* args) {
    Tester& record = tester();
    RpcAppSystem* rpc_app = rpc_system_app_from_args(static_cast<const char*>(args));
    {
        std::lock_guard lock(record.mutex);
        record.args = args ? static_cast<const char*>(args) : "";
        record.attached = rpc_app != nullptr;
        record.seen.clear();
    }
    if(rpc_app) {
        rpc_system_app_set_callback(rpc_app, tester_callback, nullptr);
        rpc_system_app_send_started(rpc_app);
    }
    zarn_semaphore_release(record.running);
    if(!rpc_app) {
        EXPECT_EQ(zarn_semaphore_acquire(record.release_held, kWaitMs), ZarnStatusOk);
    } else {
        for(bool attached = true; attached;) {
            if(zarn_semaphore_acquire(record.event_ready, kWaitMs) != ZarnStatusOk) {
                rpc_system_app_set_callback(rpc_app, nullptr, nullptr);
                break;
            }
            Seen event;
            {
                std::lock_guard lock(record.mutex);
                event = record.queue.front();
                record.queue.pop_front();
                record.seen.push_back(event);
            }
            attached = tester_handle(rpc_app, event);
        }
    }
    zarn_semaphore_release(record.ended);
    return 0;
}

// The name "Tester" is what the start requests ask for. The entry count in kTables has to match
// this array.
const KorvexInternalApplication kApps[] = {
    {tester_app, "Tester", "tester", 4096, nullptr, KorvexInternalApplicationFlagDefault},
};

void no_hooks() {}

// Only the first table has an entry; the others are null with a count of 0, and an empty function
// takes the hook's place.
const LoaderTables kTables = {kApps, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, no_hooks, ""};

// The RPC services, then a loader over the tester's table.
Loader* loader() {
    static Loader* instance = [] {
        // The RPC services come first, then the loader thread. Both are started once and shared by
        // all tests in this process.
        rpc_test_start();
        // The cast only fits the thread's untyped argument. The loader gets the address of
        // kTables, which is static and so outlives the thread.
        zarn_thread_start(zarn_thread_alloc_service("LoaderSrv", 2048, loader_srv, const_cast<LoaderTables*>(&kTables)));
        return static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    }();
    return instance;
}

// The id lets the host match the answer to this request; a null args stands for a start without
// arguments.
PB_Main start_request(uint32_t id, const char* name, const char* args) {
    PB_Main request = make_request(PB_Main_app_start_request_tag, id);
    request.content.app_start_request.name = text(name);
    request.content.app_start_request.args = text(args);
    return request;
}

// Waits until the loader has nothing running.
bool wait_loader_idle() {
    // Polls every 5 ms and adds up the delays, giving up once the sum passes 5000. Needed because
    // `ended` is released before the application's thread has returned to the loader.
    for(uint32_t waited = 0; loader_is_locked(loader()); waited += 5) {
        if(waited > kWaitMs) return false;
        zarn_delay_ms(5);
    }
    return true;
}

// The next message the session sent, skipping none; its content tag must be `tag`.
std::unique_ptr<Reply> expect_next(TestSession& session, pb_size_t tag, uint32_t id) {
    // A message with the wrong tag or id fails the test but is still returned; null means that
    // nothing arrived.
    std::unique_ptr<Reply> reply = session.next();
    EXPECT_TRUE(reply);
    if(!reply) return reply;
    EXPECT_EQ(reply->pb.which_content, tag);
    EXPECT_EQ(reply->pb.command_id, id);
    return reply;
}

// Starts "Tester" attached to `session`: the start's answer and the application's started message
// may come in either order.
void start_attached(TestSession& session) {
    // The bare word "RPC" asks for the sending session; the application then receives it with that
    // session's address added.
    session.send(start_request(1, "Tester", "RPC"));
    ASSERT_EQ(zarn_semaphore_acquire(tester().running, kWaitMs), ZarnStatusOk);
    bool answered = false;
    bool started = false;
    // Exactly two messages are read. Two of the same kind leave one flag false and fail the check
    // at the end.
    for(int i = 0; i < 2; i++) {
        std::unique_ptr<Reply> reply = session.next();
        ASSERT_TRUE(reply);
        if(reply->pb.which_content == PB_Main_app_state_response_tag) {
            // Id 0 marks a message the session sends by itself and not as an answer to a command.
            EXPECT_EQ(reply->pb.command_id, 0u);
            EXPECT_EQ(reply->pb.content.app_state_response.state, PB_App_AppState_APP_STARTED);
            started = true;
        } else {
            EXPECT_EQ(reply->pb.command_id, 1u);
            EXPECT_EQ(reply->pb.command_status, PB_CommandStatus_OK);
            answered = true;
        }
    }
    EXPECT_TRUE(answered && started);
}

// Exits the attached tester through the host and waits until the loader is free.
void exit_attached(TestSession& session) {
    // This OK comes from the application's own confirmation; the closed state follows as a
    // separate message with id 0.
    EXPECT_EQ(session.status_of(make_request(PB_Main_app_exit_request_tag, 90)), PB_CommandStatus_OK);
    std::unique_ptr<Reply> closed = expect_next(session, PB_Main_app_state_response_tag, 0);
    if(closed) {
        EXPECT_EQ(closed->pb.content.app_state_response.state, PB_App_AppState_APP_CLOSED);
    }
    EXPECT_EQ(zarn_semaphore_acquire(tester().ended, kWaitMs), ZarnStatusOk);
    EXPECT_TRUE(wait_loader_idle());
}

bool lock_status(TestSession& session) {
    std::unique_ptr<Reply> reply = session.call(make_request(PB_Main_app_lock_status_request_tag, 5));
    EXPECT_TRUE(reply && reply->pb.which_content == PB_Main_app_lock_status_response_tag);
    // Without a reply this returns false, but the check above has then already failed the test.
    return reply && reply->pb.content.app_lock_status_response.locked;
}

std::vector<Seen> tester_seen() {
    // Returns a copy made under the lock, so the caller can walk it while the application runs on.
    std::lock_guard lock(tester().mutex);
    return tester().seen;
}

TEST(RpcApp, StartHandsTheApplicationItsSessionAndMapsLoaderOutcomes) {
    fw_test_run([] {
        loader();
        TestSession session;
        EXPECT_FALSE(lock_status(session));
        start_attached(session);
        {
            std::lock_guard lock(tester().mutex);
            EXPECT_TRUE(tester().attached);
            char expected[32];
            snprintf(expected, sizeof(expected), "RPC %08" PRIXPTR, uintptr_t(session.system_context(rpc_system_app_alloc)));
            EXPECT_EQ(tester().args, expected);
        }
        EXPECT_TRUE(lock_status(session));
        EXPECT_EQ(session.status_of(start_request(2, "Tester", nullptr)), PB_CommandStatus_ERROR_APP_SYSTEM_LOCKED);
        exit_attached(session);
        EXPECT_FALSE(lock_status(session));

        PB_Main nameless = make_request(PB_Main_app_start_request_tag, 3);
        EXPECT_EQ(session.status_of(nameless), PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        EXPECT_EQ(session.status_of(start_request(4, "nope", nullptr)), PB_CommandStatus_ERROR_INVALID_PARAMETERS);

        // A file that is there but does not load.
        File* file = storage_file_alloc(rpc_test_storage());
        ASSERT_TRUE(storage_file_open(file, "/ext/broken.kap", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_TRUE(storage_file_close(file));
        storage_file_free(file);
        EXPECT_EQ(session.status_of(start_request(5, "/ext/broken.kap", nullptr)), PB_CommandStatus_ERROR_APP_CANT_START);
        EXPECT_FALSE(lock_status(session));
    });
}

TEST(RpcApp, ArgumentsNamingASessionAreRefusedFromTheHost) {
    fw_test_run([] {
        loader();
        TestSession session;
        char own[32];
        // Even the session's true address is refused when the host writes it out; only the bare
        // "RPC" may attach an application.
        snprintf(own, sizeof(own), "RPC %" PRIXPTR, uintptr_t(session.system_context(rpc_system_app_alloc)));
        // Further spellings that a lenient number parser might accept: no space, two spaces with a
        // 0x prefix, and a negative number.
        for(const char* forged : {"RPC 1234", "RPC1234", "RPC  0x1234", "RPC -1", static_cast<const char*>(own)}) {
            EXPECT_EQ(session.status_of(start_request(1, "Tester", forged)), PB_CommandStatus_ERROR_INVALID_PARAMETERS)
                << forged;
        }
        EXPECT_FALSE(lock_status(session));

        // Other texts are handed over as they are.
        EXPECT_EQ(session.status_of(start_request(2, "Tester", "RPC mode")), PB_CommandStatus_OK);
        // Without a session there is no started message, so this semaphore is the only sign that
        // the application runs.
        ASSERT_EQ(zarn_semaphore_acquire(tester().running, kWaitMs), ZarnStatusOk);
        {
            std::lock_guard lock(tester().mutex);
            EXPECT_EQ(tester().args, "RPC mode");
            EXPECT_FALSE(tester().attached);
        }
        // Ends the wait of the run without a session, so the application can return and free the
        // loader.
        zarn_semaphore_release(tester().release_held);
        EXPECT_EQ(zarn_semaphore_acquire(tester().ended, kWaitMs), ZarnStatusOk);
        EXPECT_TRUE(wait_loader_idle());
    });
}

TEST(RpcApp, CommandsWithoutAnAttachedApplicationAreAnsweredAtOnce) {
    fw_test_run([] {
        loader();
        TestSession session;
        // With nobody attached there is no confirmation to wait for, so each of these commands
        // must be refused directly.
        for(pb_size_t tag : {PB_Main_app_exit_request_tag, PB_Main_app_load_file_request_tag,
                PB_Main_app_button_press_request_tag, PB_Main_app_button_release_request_tag,
                PB_Main_app_button_press_release_request_tag, PB_Main_app_data_exchange_request_tag}) {
            EXPECT_EQ(session.status_of(make_request(tag, 7)), PB_CommandStatus_ERROR_APP_NOT_RUNNING) << tag;
        }
    });
}

TEST(RpcApp, CommandsReachTheApplicationAndAreAnsweredWhenItConfirms) {
    fw_test_run([] {
        loader();
        TestSession session;
        start_attached(session);

        PB_Main by_index = make_request(PB_Main_app_button_press_request_tag, 10);
        by_index.content.app_button_press_request.args = text("");
        // With empty text the index is what counts, and the application sees an integer event with
        // the value 3.
        by_index.content.app_button_press_request.index = 3;
        EXPECT_EQ(session.status_of(by_index), PB_CommandStatus_OK);
        PB_Main by_name = make_request(PB_Main_app_button_press_release_request_tag, 11);
        by_name.content.app_button_press_release_request.args = text("left");
        EXPECT_EQ(session.status_of(by_name), PB_CommandStatus_OK);
        // Neither text nor index is set, so the event arrives without data.
        EXPECT_EQ(session.status_of(make_request(PB_Main_app_button_release_request_tag, 12)), PB_CommandStatus_OK);

        // Command id 0 is used here on purpose: such a command is still passed on and answered.
        PB_Main load = make_request(PB_Main_app_load_file_request_tag, 0);
        load.content.app_load_file_request.path = text("/ext/a.txt");
        EXPECT_EQ(session.status_of(load), PB_CommandStatus_OK);

        // Five bytes: the hex escape ends at 'p', which is not a hex digit. The leading 0x01 shows
        // that the data is carried as bytes and not only as printable text.
        Bytes payload("\x01ping");
        PB_Main exchange = make_request(PB_Main_app_data_exchange_request_tag, 13);
        exchange.content.app_data_exchange_request.data = payload.get();
        session.send(exchange);
        // The echo comes before the command's own answer and carries id 0, because the application
        // sent it on its own account.
        std::unique_ptr<Reply> echo = expect_next(session, PB_Main_app_data_exchange_request_tag, 0);
        ASSERT_TRUE(echo);
        const pb_bytes_array_t* echoed = echo->pb.content.app_data_exchange_request.data;
        ASSERT_TRUE(echoed);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(echoed->bytes), echoed->size), "echo:\x01ping");
        std::unique_ptr<Reply> exchanged = expect_next(session, PB_Main_empty_tag, 13);
        ASSERT_TRUE(exchanged);
        EXPECT_EQ(exchanged->pb.command_status, PB_CommandStatus_OK);

        // A refusal carries the application's error, which the host reads afterwards.
        load.command_id = 14;
        load.content.app_load_file_request.path = text(kRefusedPath);
        EXPECT_EQ(session.status_of(load), PB_CommandStatus_ERROR_APP_CMD_ERROR);
        std::unique_ptr<Reply> error = session.call(make_request(PB_Main_app_get_error_request_tag, 15));
        ASSERT_TRUE(error);
        ASSERT_EQ(error->pb.which_content, PB_Main_app_get_error_response_tag);
        EXPECT_EQ(error->pb.content.app_get_error_response.code, kRefusedCode);
        ASSERT_TRUE(error->pb.content.app_get_error_response.text);
        EXPECT_STREQ(error->pb.content.app_get_error_response.text, "cannot open");
        exit_attached(session);

        // Events in the order the commands were sent. The exit is the last entry, because an event
        // is recorded before it is handled.
        const std::vector<Seen> expected = {
            {RpcAppEventTypeButtonPress, RpcAppSystemEventDataTypeInt32, "", 3},
            {RpcAppEventTypeButtonPressRelease, RpcAppSystemEventDataTypeString, "left", 0},
            {RpcAppEventTypeButtonRelease, RpcAppSystemEventDataTypeNone, "", 0},
            {RpcAppEventTypeLoadFile, RpcAppSystemEventDataTypeString, "/ext/a.txt", 0},
            {RpcAppEventTypeDataExchange, RpcAppSystemEventDataTypeBytes, "\x01ping", 0},
            {RpcAppEventTypeLoadFile, RpcAppSystemEventDataTypeString, kRefusedPath, 0},
            {RpcAppEventTypeAppExit, RpcAppSystemEventDataTypeNone, "", 0},
        };
        EXPECT_EQ(tester_seen(), expected);
    });
}

TEST(RpcApp, ACommandWhileOneAwaitsConfirmationIsBusyAndTheFirstStillAnswers) {
    fw_test_run([] {
        loader();
        TestSession session;
        start_attached(session);
        PB_Main held = make_request(PB_Main_app_load_file_request_tag, 20);
        held.content.app_load_file_request.path = text(kHeldPath);
        // Only sent and not waited for, since no answer can come until the application is
        // released.
        session.send(held);
        EXPECT_EQ(session.status_of(make_request(PB_Main_app_button_release_request_tag, 21)), PB_CommandStatus_ERROR_BUSY);
        zarn_semaphore_release(tester().release_held);
        // The refused second command must not have displaced the first, which still gets its
        // answer under id 20.
        std::unique_ptr<Reply> answered = expect_next(session, PB_Main_empty_tag, 20);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->pb.command_status, PB_CommandStatus_OK);
        exit_attached(session);
    });
}

TEST(RpcApp, ClosingTheSessionDetachesTheApplication) {
    fw_test_run([] {
        loader();
        {
            TestSession session;
            start_attached(session);
            // The session is closed explicitly while the application is attached; no exit command
            // is sent, so the close event alone has to end the run.
            ASSERT_TRUE(session.close_and_wait());
        }
        EXPECT_EQ(zarn_semaphore_acquire(tester().ended, kWaitMs), ZarnStatusOk);
        ASSERT_FALSE(tester_seen().empty());
        EXPECT_EQ(tester_seen().back().type, RpcAppEventTypeSessionClose);
        EXPECT_TRUE(wait_loader_idle());
    });
}

TEST(RpcApp, PointersNamingNoSessionAreRefusedWithoutHarm) {
    fw_test_run([] {
        loader();
        // A made-up address that belongs to no session. The calls below must recognise this
        // without reading through it.
        RpcAppSystem* forged = reinterpret_cast<RpcAppSystem*>(uintptr_t(0x1234));
        EXPECT_EQ(rpc_system_app_from_args("RPC 1234"), nullptr);
        EXPECT_EQ(rpc_system_app_from_args("RPC"), nullptr);
        EXPECT_EQ(rpc_system_app_from_args(nullptr), nullptr);
        rpc_system_app_set_callback(forged, tester_callback, nullptr);
        rpc_system_app_send_started(forged);
        rpc_system_app_confirm(forged, true);
        rpc_system_app_set_error_text(forged, "x");
        rpc_system_app_exchange_data(forged, reinterpret_cast<const uint8_t*>("x"), 1);

        TestSession session;
        char own[32];
        snprintf(own, sizeof(own), "RPC %" PRIXPTR, uintptr_t(session.system_context(rpc_system_app_alloc)));
        // Called from the device's side the same text is accepted, whereas a host that sends it in
        // a start request is refused.
        EXPECT_EQ(rpc_system_app_from_args(own), session.system_context(rpc_system_app_alloc));
        // Nothing was sent to the live session by the calls above.
        EXPECT_EQ(session.pending_replies(), 0u);
    });
}

TEST(RpcApp, APinLockedDeviceRefusesFilesApplicationsKeysRestartsAndUnlocking) {
    fw_test_run([] {
        loader();
        TestSession session;
        // Puts 4 in the top four bits, giving 0x40000000. Flag and a nonzero PIN value are both
        // needed for the refusals below.
        const uint32_t four_keys = 4u << 28;
        zarn_hal_rtc_set_pin_value(four_keys);
        zarn_hal_rtc_set_flag(ZarnHalRtcFlagLock);

        PB_Main read = make_request(PB_Main_storage_read_request_tag, 2);
        read.content.storage_read_request.path = text("/int/.bt.keys");
        PB_Main mkdir = make_request(PB_Main_storage_mkdir_request_tag, 3);
        mkdir.content.storage_mkdir_request.path = text("/ext/locked");
        PB_Main key = make_request(PB_Main_gui_send_input_event_request_tag, 4);
        key.content.gui_send_input_event_request.key = PB_Gui_InputKey_OK;
        // Refused for the lock and nothing else: the exit request would otherwise answer "not
        // running", as it does at the end of this test.
        const PB_Main refused[] = {start_request(1, "Tester", "RPC"), read, mkdir, key,
            make_request(PB_Main_app_exit_request_tag, 5), make_request(PB_Main_system_reboot_request_tag, 6),
            make_request(PB_Main_system_factory_reset_request_tag, 7),
            make_request(PB_Main_desktop_unlock_request_tag, 10)};
        for(const PB_Main& request : refused) {
            EXPECT_EQ(session.status_of(request), PB_CommandStatus_ERROR_APP_SYSTEM_LOCKED) << request.which_content;
        }
        // The refusal has to come before the work is done, so no directory may have appeared.
        EXPECT_FALSE(storage_dir_exists(rpc_test_storage(), "/ext/locked"));
        // Health and lock status still answer.
        EXPECT_EQ(session.status_of(make_request(PB_Main_system_protobuf_version_request_tag, 8)), PB_CommandStatus_OK);
        EXPECT_FALSE(lock_status(session));

        // The lock alone, without a PIN, refuses nothing.
        zarn_hal_rtc_set_pin_value(0);
        // "Not running" is the exit handler's own answer, which shows that the request got past
        // the lock.
        EXPECT_EQ(session.status_of(make_request(PB_Main_app_exit_request_tag, 9)), PB_CommandStatus_ERROR_APP_NOT_RUNNING);
        // The flag lies outside the session, so it is cleared here for the tests that follow.
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagLock);
    });
}

} // namespace
