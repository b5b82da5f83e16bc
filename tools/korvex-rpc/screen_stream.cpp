// Screen frames arrive unasked (command id 0) once the stream is started; each is the display's page
// layout (eight rows per byte, lowest bit on top) and is drawn into a picture before it is written.
#include "screen_stream.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "picture.h"
#include "rpc_client.h"

namespace {

constexpr unsigned kDisplayWidth = 128;
constexpr unsigned kDisplayHeight = 64;
// A stream without a time limit runs until Ctrl-C; this is the longest one asked for.
constexpr unsigned long kMaxStreamSeconds = 24 * 3600;
// Longest wait for the next frame before the stream looks at the clock and Ctrl-C again.
constexpr int kFrameWaitMs = 100;

std::atomic<bool> interrupted{false};

picture::Frame frame_of(const pb_bytes_array_t* data) {
    if(!data || data->size != kDisplayWidth * kDisplayHeight / 8) {
        throw Failure("screen: the device sent a frame that does not fill the display");
    }
    picture::Frame frame;
    frame.width = kDisplayWidth;
    frame.height = kDisplayHeight;
    frame.dark.resize(size_t(kDisplayWidth) * kDisplayHeight);
    for(unsigned y = 0; y < kDisplayHeight; y++) {
        for(unsigned x = 0; x < kDisplayWidth; x++) {
            frame.dark[size_t(y) * kDisplayWidth + x] = data->bytes[(y / 8) * kDisplayWidth + x] >> (y % 8) & 1;
        }
    }
    return frame;
}

unsigned long parse_number(const std::string& text, unsigned long max, const char* what) {
    char* end = nullptr;
    const unsigned long value = strtoul(text.c_str(), &end, 10);
    if(text.empty() || *end || text[0] == '-' || value < 1 || value > max) {
        throw UsageError(std::string("bad ") + what + ": " + text + " (1 to " + std::to_string(max) + ")");
    }
    return value;
}

class Stream {
public:
    explicit Stream(RpcClient& client) : client_(client) {
        Message start;
        start.pb.which_content = PB_Main_gui_start_screen_stream_request_tag;
        start.pb.command_id = client.next_id();
        client.send(start.pb);
        Message started;
        client.receive_reply(start.pb.command_id, started);
        if(started.pb.command_status != PB_CommandStatus_OK) {
            throw Failure("screen: " + status_text(started.pb.command_status));
        }
    }
    ~Stream() {
        try {
            Message stop;
            stop.pb.which_content = PB_Main_gui_stop_screen_stream_request_tag;
            stop.pb.command_id = client_.next_id();
            client_.send(stop.pb);
            Message stopped;
            client_.receive_reply(stop.pb.command_id, stopped);
        } catch(const Failure&) {
            // The session ends with the program; the device stops the stream with it.
        }
    }
    // The next frame within `timeout_ms`; false when none came.
    bool next(picture::Frame& frame, int timeout_ms) {
        Message message;
        while(client_.receive_for(message, timeout_ms)) {
            if(message.pb.command_id == 0 && message.pb.which_content == PB_Main_gui_screen_frame_tag) {
                frame = frame_of(message.pb.content.gui_screen_frame.data);
                return true;
            }
        }
        return false;
    }

private:
    RpcClient& client_;
};

void write_png(const picture::Frame& frame, const std::string& path, unsigned scale) {
    std::string error;
    if(!picture::write_png(frame, path, scale, error)) throw Failure(error);
}

void snapshot(RpcClient& client, const std::string& path, unsigned scale) {
    picture::Frame frame;
    Stream stream(client);
    if(!stream.next(frame, 20000)) throw Failure("screen: the device sent no frame");
    write_png(frame, path, scale);
}

// A numbered file name: NAME%d or NAME%0Nd once, the rest as it stands (never used as a format).
struct NumberedName {
    std::string head, tail;
    unsigned width = 0;
    bool zeros = false;

    static bool parse(const std::string& pattern, NumberedName& out) {
        const size_t percent = pattern.find('%');
        if(percent == std::string::npos) return false;
        size_t at = percent + 1;
        out.zeros = at < pattern.size() && pattern[at] == '0';
        if(out.zeros) at++;
        size_t digits = at;
        while(digits < pattern.size() && isdigit(static_cast<unsigned char>(pattern[digits]))) digits++;
        if(digits >= pattern.size() || pattern[digits] != 'd' || digits - at > 2) return false;
        out.width = digits > at ? unsigned(std::stoul(pattern.substr(at, digits - at))) : 0;
        out.head = pattern.substr(0, percent);
        out.tail = pattern.substr(digits + 1);
        return out.tail.find('%') == std::string::npos;
    }
    std::string operator()(size_t number) const {
        std::string digits = std::to_string(number);
        if(digits.size() < width) digits.insert(0, width - digits.size(), zeros ? '0' : ' ');
        return head + digits + tail;
    }
};

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

// OUT.gif: one animated GIF with the frames' real timing; a name with a printf number (frame%03d.png):
// one PNG per frame. Ends after `seconds` (0: at Ctrl-C).
void stream_to(RpcClient& client, const std::string& out, unsigned long seconds, unsigned scale) {
    const bool gif = out.size() > 4 && out.compare(out.size() - 4, 4, ".gif") == 0;
    NumberedName numbered;
    if(!gif && !NumberedName::parse(out, numbered)) {
        throw UsageError("screen stream: OUT is NAME.gif or a numbered PNG name such as frame%03d.png");
    }
    picture::GifRecorder recorder;
    std::string error;
    if(gif && !recorder.open(out, kDisplayWidth, kDisplayHeight, scale, error)) throw Failure(error);

    interrupted = false;
    signal(SIGINT, [](int) { interrupted = true; });
    const uint64_t start = now_ms();
    size_t count = 0;
    {
        Stream stream(client);
        picture::Frame frame;
        while(!interrupted && (seconds == 0 || now_ms() - start < seconds * 1000)) {
            if(!stream.next(frame, kFrameWaitMs)) continue;
            if(gif) {
                if(!recorder.add(frame, now_ms(), error)) throw Failure(error);
            } else {
                write_png(frame, numbered(count), scale);
            }
            count++;
        }
    }
    signal(SIGINT, SIG_DFL);
    if(gif && !recorder.finish(now_ms(), error)) throw Failure(error);
    fprintf(stderr, "screen stream: %zu frame%s in %.1f s\n", gif ? recorder.frames() : count, count == 1 ? "" : "s",
        double(now_ms() - start) / 1000.0);
}

} // namespace

void screen(RpcClient& client, const Arguments& args) {
    if(args[0] == "stream") {
        if(args.size() < 2) throw UsageError("usage: screen stream OUT.gif|OUT%03d.png [SECONDS] [SCALE]");
        const unsigned long seconds = args.size() > 2 ? parse_number(args[2], kMaxStreamSeconds, "duration") : 0;
        const unsigned scale = args.size() > 3 ? unsigned(parse_number(args[3], picture::kMaxScale, "scale")) : 1;
        return stream_to(client, args[1], seconds, scale);
    }
    if(args.size() > 2) throw UsageError("usage: screen OUT.png [SCALE]");
    snapshot(client, args[0], args.size() == 2 ? unsigned(parse_number(args[1], picture::kMaxScale, "scale")) : 1);
}
