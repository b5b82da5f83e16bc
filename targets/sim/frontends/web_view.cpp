// The web view over civetweb, listening on 127.0.0.1 only. Requests:
//   GET  /        the page (web_page.cpp)
//   GET  /state   the board's state now, as JSON (web_state.h)
//   GET  /events  a server-sent event stream: one "data:" event with that JSON at once and after each
//                 change (at most one every kFrameGap), a comment line as keep-alive while idle
//   POST /key     body "down KEY" or "up KEY" with KEY one of up down left right ok back: 204
//   POST /record  body "start": 204, the board starts recording the screen; "stop": 200 with the
//                 recording as an animated GIF (image/gif); 409 when that is not possible now
// Other pages cannot reach it: a request whose Host is not this server's loopback address, or whose
// Origin is another site, is refused (a page elsewhere could otherwise press keys or read the screen).
#include "web_view.h"

#include <array>
#include <chrono>
#include <civetweb.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <string_view>
#include <thread>

#include "web_page.h"
#include "web_state.h"

namespace sim {

namespace {

// Worker threads: each open page holds one for its event stream, and key requests need one more.
constexpr const char* kWorkerThreads = "12";
// Longest quiet time on an event stream; a write then also notices a page that went away.
constexpr auto kKeepAlive = std::chrono::seconds(10);
// Shortest time between two pictures on one stream: a burst of changes is shown as one (60 per second).
constexpr auto kFrameGap = std::chrono::milliseconds(16);
// Longest key or record request body: "down right" is 10 bytes.
constexpr size_t kMaxKeyBody = 32;
// Image pixels per panel pixel in a recording made from the page.
constexpr unsigned kRecordScale = 4;

int reply(mg_connection* connection, int status, const char* type, std::string_view body) {
    mg_printf(connection,
        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n",
        status, mg_get_response_code_text(connection, status), type, body.size());
    if(!body.empty()) mg_write(connection, body.data(), body.size());
    return status;
}

int reply_text(mg_connection* connection, int status, std::string_view text) {
    return reply(connection, status, "text/plain; charset=utf-8", text);
}

bool send_event(mg_connection* connection, const std::string& json) {
    const std::string event = "data: " + json + "\n\n";
    return mg_write(connection, event.data(), event.size()) == int(event.size());
}

bool loopback_host(std::string_view host, uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::once_flag library_started;

} // namespace

WebView::WebView(FrontendBoard board) : board_(std::move(board)), recorder_(board_.screen) {}

std::unique_ptr<WebView> WebView::start(FrontendBoard board, uint16_t port, std::string& error) {
    std::call_once(library_started, [] { mg_init_library(0); });
    std::unique_ptr<WebView> view(new WebView(std::move(board)));

    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", kWorkerThreads,
        "enable_directory_listing", "no", nullptr};
    mg_callbacks callbacks{};
    // civetweb's own messages would go to standard output, which carries the firmware's console.
    callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
    mg_init_data init{&callbacks, view.get(), options};
    std::array<char, 256> text{};
    unsigned code = 0;
    mg_error_data failure{&code, text.data(), text.size()};
    view->context_ = mg_start2(&init, &failure);
    if(!view->context_) {
        error = "web view: cannot listen on " + listen + ": " + (text[0] ? text.data() : "unknown error");
        return nullptr;
    }
    mg_server_port ports[1] = {};
    if(mg_get_server_ports(view->context_, 1, ports) == 1) view->port_ = uint16_t(ports[0].port);
    mg_set_request_handler(view->context_, "**", handle, view.get());
    return view;
}

WebView::~WebView() {
    stopping_ = true;
    frontend_changed();
    if(context_) mg_stop(context_);
}

bool WebView::trusted(mg_connection* connection) const {
    const char* host = mg_get_header(connection, "Host");
    if(!host || !loopback_host(host, port_)) return false;
    const char* origin = mg_get_header(connection, "Origin");
    if(!origin) return true;
    const std::string_view from = origin;
    return from.starts_with("http://") && loopback_host(from.substr(7), port_);
}

int WebView::handle(mg_connection* connection, void* self) {
    auto* view = static_cast<WebView*>(self);
    const mg_request_info* request = mg_get_request_info(connection);
    if(!view->trusted(connection)) return reply_text(connection, 403, "forbidden\n");
    const std::string_view uri = request->local_uri ? request->local_uri : "";
    const std::string_view method = request->request_method ? request->request_method : "";
    const bool get = method == "GET";
    if(uri == "/" && get) return reply(connection, 200, "text/html; charset=utf-8", web_page_html());
    if(uri == "/state" && get) {
        return reply(connection, 200, "application/json", web_state_json(frontend_snapshot(view->board_)));
    }
    if(uri == "/events" && get) return view->stream_events(connection);
    if(uri == "/key" && method == "POST") return view->take_key(connection);
    if(uri == "/record" && method == "POST") return view->record(connection);
    if(uri == "/" || uri == "/state" || uri == "/events" || uri == "/key" || uri == "/record") {
        return reply_text(connection, 405, "method not allowed\n");
    }
    return reply_text(connection, 404, "not found\n");
}

int WebView::stream_events(mg_connection* connection) {
    mg_printf(connection,
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\nretry: 500\n\n");
    using Clock = std::chrono::steady_clock;
    std::string shown;
    Clock::time_point last_sent{};
    // The change count is read before each snapshot, so a change made while it is taken is not lost.
    uint64_t seen = frontend_generation();
    while(!stopping_) {
        std::string json = web_state_json(frontend_snapshot(board_));
        if(json != shown) {
            if(!send_event(connection, json)) break;
            shown = std::move(json);
            last_sent = Clock::now();
        }
        const uint64_t now = frontend_wait_change(seen, kKeepAlive);
        if(stopping_) break;
        if(now == seen) {
            if(mg_write(connection, ":\n\n", 3) != 3) break;
            continue;
        }
        std::this_thread::sleep_until(last_sent + kFrameGap);
        seen = frontend_generation();
    }
    return 200;
}

int WebView::take_key(mg_connection* connection) {
    std::array<char, kMaxKeyBody + 1> body{};
    size_t length = 0;
    while(length < body.size()) {
        const int got = mg_read(connection, body.data() + length, body.size() - length);
        if(got <= 0) break;
        length += size_t(got);
    }
    if(length > kMaxKeyBody) return reply_text(connection, 413, "key request too long\n");
    const std::string_view text(body.data(), length);
    const size_t space = text.find(' ');
    const std::string_view action = text.substr(0, space);
    const std::string_view key = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if(action != "down" && action != "up") return reply_text(connection, 400, "expected \"down KEY\" or \"up KEY\"\n");
    bool known = false;
    for(std::string_view name : kFrontendKeys) known = known || name == key;
    if(!known || !board_.key || !board_.key(std::string(key), action == "down")) {
        return reply_text(connection, 400, "unknown key\n");
    }
    mg_printf(connection, "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    return 204;
}

int WebView::record(mg_connection* connection) {
    std::array<char, kMaxKeyBody + 1> body{};
    const int got = mg_read(connection, body.data(), body.size() - 1);
    const std::string_view action(body.data(), got > 0 ? size_t(got) : 0);
    std::string error;
    if(action == "start") {
        char path[] = "/tmp/korvex-web-recording-XXXXXX";
        const int fd = mkstemp(path);
        if(fd < 0) return reply_text(connection, 409, "cannot make a file for the recording\n");
        close(fd);
        if(!recorder_.start(path, kRecordScale, error)) {
            unlink(path);
            return reply_text(connection, 409, error + "\n");
        }
        mg_printf(connection, "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
        return 204;
    }
    if(action == "stop") {
        ScreenRecorder::Result result;
        const bool finished = recorder_.stop(result, error);
        std::ifstream file(result.path, std::ios::binary);
        const std::string gif((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if(!result.path.empty()) unlink(result.path.c_str());
        if(!finished) return reply_text(connection, 409, error + "\n");
        return reply(connection, 200, "image/gif", gif);
    }
    return reply_text(connection, 400, "expected \"start\" or \"stop\"\n");
}

} // namespace sim
