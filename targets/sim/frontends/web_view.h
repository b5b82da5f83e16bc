// The web view: an HTTP server on the loopback interface with one page that shows the board (panel,
// LED, vibration, speaker) and takes its keys. See web_view.cpp for the protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "frontend.h"
#include "screen_recorder.h"

struct mg_connection;
struct mg_context;

namespace sim {

// Port the web view listens on when none is given.
inline constexpr uint16_t kWebViewDefaultPort = 8740;

class WebView {
public:
    // Serves on 127.0.0.1:`port` (0: a free port of the system's choice). Null, with the reason in
    // `error`, when the port cannot be had.
    static std::unique_ptr<WebView> start(FrontendBoard board, uint16_t port, std::string& error);
    // Ends open event streams and stops the server.
    ~WebView();

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    uint16_t port() const { return port_; }

private:
    explicit WebView(FrontendBoard board);
    static int handle(mg_connection* connection, void* self);
    bool trusted(mg_connection* connection) const;
    int stream_events(mg_connection* connection);
    int take_key(mg_connection* connection);
    int record(mg_connection* connection);

    FrontendBoard board_;
    ScreenRecorder recorder_;
    mg_context* context_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
};

} // namespace sim
