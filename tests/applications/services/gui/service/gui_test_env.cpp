// Test helpers: the GUI service on the board, published keys, frame and delivery records.
#include "gui_test_env.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "applications/services/gui/view_port_i.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_spi_config.h"
#include "tests/support/fw_test.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/semaphore.h"

namespace {

// Runs one GUI service for the whole test process and lets tests drive it from outside. Key events
// go in through the "input_events" pubsub, and what comes back is captured in three ways:
// committed frames, events delivered to a test view port, and log text. Draw callbacks add names
// to a shared frame record, and the commit callback moves those names and the pixels into a queue
// that the test thread reads. The record is shared across the process, so each FrameLog empties it
// before it starts listening.
constexpr uint32_t kWaitTicks = 2000;
constexpr uint32_t kInputRecordSize = 16;
// Bounds both the frame queue and the semaphore that counts it, so the two can't drift apart.
constexpr uint32_t kFrameQueueLimit = 64;
// A source no publisher uses, so barrier events are told apart in the log.
constexpr uint32_t kBarrierSource = 3;

struct Service {
    Gui* gui;
    ZarnPubSub* input_events;
};

// Starts out zeroed; start_service fills both pointers before with_gui lets a body run.
Service& service() {
    static Service instance{};
    return instance;
}

// What the draw pass in progress has drawn, and the frames committed so far.
struct FrameRecord {
    ZarnMutex* mutex;
    ZarnSemaphore* frames_ready;
    std::vector<std::string> drawn;
    std::deque<Frame> frames;
};

// Allocated on first use and never freed, so the mutex and queue stay valid for the GUI thread,
// which lives as long as the process.
FrameRecord& frame_record() {
    static FrameRecord* record = [] {
        FrameRecord* r = new FrameRecord{};
        r->mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
        r->frames_ready = zarn_semaphore_alloc(kFrameQueueLimit, 0);
        return r;
    }();
    return *record;
}

class RecordLock {
public:
    RecordLock() {
        zarn_check(zarn_mutex_acquire(frame_record().mutex, ZarnWaitForever) == ZarnStatusOk);
    }
    ~RecordLock() {
        zarn_check(zarn_mutex_release(frame_record().mutex) == ZarnStatusOk);
    }
};

// The order matters: the frame record and the "input_events" record both exist before the GUI
// thread starts, and the GUI record is opened only after that.
void start_service() {
    fw_test_run([] {
        zarn_hal_resources_init_early();
        zarn_hal_spi_config_init_early();
        frame_record();
        service().input_events = zarn_pubsub_alloc();
        zarn_record_create(RECORD_INPUT_EVENTS, service().input_events);
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", 2048, gui_srv, nullptr));
        service().gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    });
}

} // namespace

void with_gui(const std::function<void(Gui* gui)>& body) {
    static std::once_flag started;
    // Start-up gets a firmware thread run of its own that has finished before the body gets one;
    // later calls go straight to the body.
    std::call_once(started, start_service);
    fw_test_run([&body] { body(service().gui); });
}

void gui_test_publish(InputKey key, InputType type, uint32_t source) {
    InputEvent event{};
    event.sequence_source = source;
    event.key = key;
    event.type = type;
    zarn_pubsub_publish(service().input_events, &event);
}

void gui_test_input_barrier() {
    static uint32_t barrier_count;
    // A new counter for each barrier makes its sequence, and so its log line, differ from those of
    // earlier barriers.
    const uint32_t counter = ++barrier_count;
    // Capturing has to begin before the publish, or the line could be logged before anyone
    // listens.
    LogCapture capture;
    InputEvent event{};
    event.sequence_source = kBarrierSource;
    event.sequence_counter = counter;
    event.key = InputKeyBack;
    event.type = InputTypeShort;
    zarn_pubsub_publish(service().input_events, &event);
    char text[96];
    // The sequence is printed with %p to match the pointer form in the expected log line.
    snprintf(text, sizeof(text), "discarding key: Back type: Short, sequence: %p",
        reinterpret_cast<void*>(uintptr_t(event.sequence)));
    zarn_check(capture.wait_for(text));
}

void gui_test_click(InputKey key, bool with_short) {
    gui_test_publish(key, InputTypePress);
    if(with_short) gui_test_publish(key, InputTypeShort);
    gui_test_publish(key, InputTypeRelease);
}

// Both bounds are inclusive, and an empty range (from > to) counts as blank.
bool Frame::rows_blank(int from, int to) const {
    for(int y = from; y <= to; y++) {
        for(int x = 0; x < 128; x++) {
            if(pixel(x, y)) return false;
        }
    }
    return true;
}

// With pixels 3, 4, 5 and 9 set the result is "3-5,9"; a blank row gives an empty string. A run
// that goes on past `to` is cut off there.
std::string Frame::runs(int y, int from, int to) const {
    std::string text;
    for(int x = from; x <= to; x++) {
        if(!pixel(x, y)) continue;
        int end = x;
        while(end + 1 <= to && pixel(end + 1, y)) end++;
        if(!text.empty()) text += ",";
        text += end == x ? std::to_string(x) : std::to_string(x) + "-" + std::to_string(end);
        // The pixel after `end` is unset or out of range, so the loop's own increment may skip it.
        x = end;
    }
    return text;
}

FrameLog::FrameLog(Gui* gui) : gui_(gui) {
    {
        RecordLock lock;
        frame_record().frames.clear();
        frame_record().drawn.clear();
    }
    // Takes back the counts left by frames that were just cleared; otherwise next() would find the
    // semaphore raised and the queue empty. The callback is added only after this, so both start
    // at zero.
    while(zarn_semaphore_acquire(frame_record().frames_ready, 0) == ZarnStatusOk) {
    }
    gui_add_framebuffer_callback(gui_, on_commit, this);
}

FrameLog::~FrameLog() {
    gui_remove_framebuffer_callback(gui_, on_commit, this);
}

void FrameLog::on_commit(uint8_t* data, size_t size, CanvasOrientation orientation, void* context) {
    zarn_check(size == kFrameBytes);
    FrameRecord& record = frame_record();
    {
        RecordLock lock;
        Frame frame{};
        memcpy(frame.pixels.data(), data, size);
        // Hands over the names noted since the last commit and leaves an empty list for the next
        // pass, even when the frame itself is dropped below.
        frame.drawn.swap(record.drawn);
        frame.orientation = orientation;
        // With 64 frames unread the new one is dropped, and returning here also skips the release,
        // so the count still matches the queue.
        if(record.frames.size() >= kFrameQueueLimit) return;
        record.frames.push_back(std::move(frame));
    }
    // Released after the push and outside the lock, so a woken reader finds its frame and needn't
    // wait for this thread to let go of the mutex.
    zarn_semaphore_release(record.frames_ready);
}

void FrameLog::note_drawn(const std::string& name) {
    RecordLock lock;
    frame_record().drawn.push_back(name);
}

std::optional<Frame> FrameLog::next() {
    // One count stands for one queued frame, so front() below can't meet an empty queue.
    if(zarn_semaphore_acquire(frame_record().frames_ready, kWaitTicks) != ZarnStatusOk) return std::nullopt;
    RecordLock lock;
    Frame frame = std::move(frame_record().frames.front());
    frame_record().frames.pop_front();
    return frame;
}

// Rejected frames are consumed. The timeout starts again for each frame, so a steady flow of
// unwanted ones can make the total wait longer than two seconds.
std::optional<Frame> FrameLog::wait_for(const std::function<bool(const Frame&)>& accept) {
    for(std::optional<Frame> frame = next(); frame; frame = next()) {
        if(accept(*frame)) return frame;
    }
    return std::nullopt;
}

// The whole list must match, in drawing order.
std::optional<Frame> FrameLog::wait_for_drawn(const std::vector<std::string>& drawn) {
    return wait_for([&drawn](const Frame& frame) { return frame.drawn == drawn; });
}

std::string drawn_as(const std::string& name, int width, int height) {
    return name + "@" + std::to_string(width) + "x" + std::to_string(height);
}

TestViewPort::TestViewPort(std::string name, bool fill) : name_(std::move(name)), fill_(fill) {
    view_port_ = view_port_alloc();
    inputs_ = zarn_message_queue_alloc(kInputRecordSize, sizeof(InputEvent));
    view_port_draw_callback_set(view_port_, draw, this);
    view_port_input_callback_set(view_port_, input, this);
}

TestViewPort::~TestViewPort() {
    // Leaves the GUI before the view port and the queue its input callback writes to are freed.
    remove();
    view_port_free(view_port_);
    zarn_message_queue_free(inputs_);
}

void TestViewPort::add_to(Gui* gui, GuiLayer layer) {
    gui_add_view_port(gui, view_port_, layer);
    gui_ = gui;
}

// Clearing gui_ makes a second call harmless, so a test may remove the port early and still let
// the destructor run.
void TestViewPort::remove() {
    if(gui_) gui_remove_view_port(gui_, view_port_);
    gui_ = nullptr;
}

void TestViewPort::draw(Canvas* canvas, void* context) {
    TestViewPort* self = static_cast<TestViewPort*>(context);
    const int width = int(canvas_width(canvas));
    const int height = int(canvas_height(canvas));
    if(self->fill_) {
        canvas_draw_box(canvas, 0, 0, size_t(width), size_t(height));
    } else {
        canvas_draw_dot(canvas, 0, 0);
    }
    FrameLog::note_drawn(drawn_as(self->name_, width, height));
}

void TestViewPort::input(InputEvent* event, void* context) {
    TestViewPort* self = static_cast<TestViewPort*>(context);
    // Doesn't wait for room: a test that leaves 16 events unread fails the check on the next one.
    zarn_check(zarn_message_queue_put(self->inputs_, event, 0) == ZarnStatusOk);
}

std::optional<InputEvent> TestViewPort::next_input() {
    InputEvent event;
    if(zarn_message_queue_get(inputs_, &event, kWaitTicks) != ZarnStatusOk) return std::nullopt;
    return event;
}

// Tells only about this moment; call gui_test_input_barrier first, or events already published may
// still be on their way.
bool TestViewPort::no_input_pending() {
    return zarn_message_queue_get_count(inputs_) == 0;
}

LogCapture::LogCapture() {
    // The mutex must exist before the handler is added, since on_log locks it.
    mutex_ = zarn_mutex_alloc(ZarnMutexTypeNormal);
    previous_level_ = zarn_log_get_level();
    zarn_log_set_level(ZarnLogLevelDebug);
    zarn_check(zarn_log_add_handler({on_log, this}));
}

LogCapture::~LogCapture() {
    // The handler goes first, because on_log uses the mutex freed below.
    zarn_check(zarn_log_remove_handler({on_log, this}));
    zarn_log_set_level(previous_level_);
    zarn_mutex_free(mutex_);
}

void LogCapture::on_log(const uint8_t* data, size_t size, void* context) {
    LogCapture* self = static_cast<LogCapture*>(context);
    zarn_check(zarn_mutex_acquire(self->mutex_, ZarnWaitForever) == ZarnStatusOk);
    // Pieces are joined as they come, so a line logged in several parts can still be found whole.
    self->text_.append(reinterpret_cast<const char*>(data), size);
    zarn_check(zarn_mutex_release(self->mutex_) == ZarnStatusOk);
}

bool LogCapture::contains(const std::string& text) {
    zarn_check(zarn_mutex_acquire(mutex_, ZarnWaitForever) == ZarnStatusOk);
    const bool found = text_.find(text) != std::string::npos;
    zarn_check(zarn_mutex_release(mutex_) == ZarnStatusOk);
    return found;
}

bool LogCapture::wait_for(const std::string& text) {
    for(uint32_t tick = 0; tick < kWaitTicks; tick++) {
        if(contains(text)) return true;
        zarn_delay_tick(1);
    }
    // One last look for text that came in during the final delay.
    return contains(text);
}
