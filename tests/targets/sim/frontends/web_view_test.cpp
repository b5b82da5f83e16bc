// The web view over real HTTP on the loopback interface, against a board of the test's own.
#include <arpa/inet.h>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "targets/sim/frontends/web_state.h"
#include "targets/sim/frontends/web_view.h"

namespace {

using nlohmann::json;

// A board whose state the test sets; it records every key change it is given.
class FakeBoard {
public:
    FakeBoard() {
        screen_.width = 128;
        screen_.height = 64;
        screen_.pixels.assign(128 * 64, 0);
    }
    // The functions are given by position: screen, outputs, key, quit. They capture this, so the
    // board has to outlive any view started with them. The view answers while the test's own
    // thread waits in recv, so the calls arrive on another thread and each takes the lock.
    sim::FrontendBoard functions() {
        return {
            [this] { std::lock_guard lock(mutex_); return screen_; },
            [this] { std::lock_guard lock(mutex_); return outputs_; },
            [this](const std::string& key, bool pressed) {
                std::lock_guard lock(mutex_);
                keys_.push_back((pressed ? "down " : "up ") + key);
                return true;
            },
            [] {},
        };
    }
    void set_pixel(int x, int y, bool dark) {
        {
            // The lock ends with this inner block, before frontend_changed() runs. The mutex is
            // not recursive, so a reader that fetches the new state in response must find it free.
            std::lock_guard lock(mutex_);
            screen_.pixels[size_t(y * screen_.width + x)] = dark;
        }
        sim::frontend_changed();
    }
    void set_led(uint8_t r, uint8_t g, uint8_t b) {
        {
            std::lock_guard lock(mutex_);
            outputs_.led_r = r, outputs_.led_g = g, outputs_.led_b = b;
        }
        sim::frontend_changed();
    }
    std::vector<std::string> keys() {
        // The copy is made under the lock, so a test can compare it while requests are still being
        // served.
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    std::mutex mutex_;
    sim::ScreenImage screen_;
    sim::FrontendOutputs outputs_;
    std::vector<std::string> keys_;
};

// Gathers six bits per character and gives out a byte whenever eight or more are waiting; count is
// the number of bits not yet given out. For "AQ==", A is 0 and Q is 16, which makes 12 bits with
// value 16; shifting right by 4 gives the byte 1, and the 4 bits left over are dropped at the
// padding. Older bits run off the top of the unsigned word or are cut by the cast to uint8_t.
std::vector<uint8_t> from_base64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for(char c : text) {
        if(c == '=') break;
        const size_t value = kAlphabet.find(c);
        EXPECT_NE(value, std::string::npos) << "not base64: " << c;
        bits = bits << 6 | uint32_t(value);
        count += 6;
        if(count >= 8) {
            count -= 8;
            bytes.push_back(uint8_t(bits >> count));
        }
    }
    return bytes;
}

// The dark pixels of a state object, as (x, y) pairs.
std::vector<std::pair<int, int>> dark_pixels(const json& state) {
    const int width = state["width"], height = state["height"];
    const std::vector<uint8_t> bits = from_base64(state["pixels"]);
    // The bit count is rounded up to whole bytes: 3 x 3 pixels are 9 bits and need (9 + 7) / 8 = 2
    // bytes.
    EXPECT_EQ(bits.size(), size_t(width * height + 7) / 8);
    std::vector<std::pair<int, int>> dark;
    // The second condition keeps a payload that is too short from being read past its end, since
    // the EXPECT above reports it but does not stop the function.
    for(int i = 0; i < width * height && size_t(i / 8) < bits.size(); i++) {
        // The leftmost pixel is the highest bit of a byte, and rows follow each other without a
        // gap: at width 3, pixel (0, 1) is bit 3 of byte 0, mask 0x10. The result is ordered by
        // row and then by column, so expected lists must be written in that order.
        if(bits[size_t(i / 8)] & (0x80 >> (i % 8))) dark.emplace_back(i % width, i / width);
    }
    return dark;
}

// One HTTP/1.1 connection to the view, with a receive limit so no test can hang.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{5, 0};
        // The limit holds for each recv call, not for a whole response. A stream that keeps
        // sending can be read for longer than five seconds.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor cannot return a failure, so it is kept here and makes send_request return
        // false.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Client() { close(fd_); }

    bool send_request(const std::string& method, const std::string& path, const std::string& body = "",
        const std::vector<std::string>& headers = {}) {
        std::string request = method + " " + path + " HTTP/1.1\r\n";
        for(const std::string& header : headers) request += header + "\r\n";
        // Asking for the connection to be closed lets read_all end as soon as the answer is
        // complete, instead of waiting for the receive limit.
        request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the whole test program. A partly sent request counts as failed.
        return connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }
    // Reads until `marker` has arrived after what was taken before; false at the end or the limit.
    bool read_until(const std::string& marker) {
        // Each round searches again from taken_, so a marker split between two received chunks is
        // still found.
        while(received_.find(marker, taken_) == std::string::npos) {
            char chunk[4096];
            const ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
            if(got <= 0) return false;
            received_.append(chunk, size_t(got));
        }
        return true;
    }
    // The text up to and including `marker`, which read_until found.
    std::string take(const std::string& marker) {
        // Needs a read_until for the same marker that returned true. Without the marker, find
        // gives npos and the sum wraps round to a wrong end.
        const size_t end = received_.find(marker, taken_) + marker.size();
        std::string text = received_.substr(taken_, end - taken_);
        taken_ = end;
        return text;
    }
    // Reads until the view closes the connection or the limit passes, and returns what take has
    // not yet handed out. It does not move taken_.
    std::string read_all() {
        while(true) {
            char chunk[4096];
            const ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
            if(got <= 0) break;
            received_.append(chunk, size_t(got));
        }
        return received_.substr(taken_);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
    size_t taken_ = 0;
};

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// Text that is not a complete HTTP/1.1 head, such as the empty string after a failed connection,
// gives status 0, which matches no expected status. The body is whatever follows the blank line,
// with no transfer coding undone.
Response parse(const std::string& text) {
    Response response;
    const size_t end = text.find("\r\n\r\n");
    if(text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return response;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    response.status = std::stoi(text.substr(9, 3));
    response.head = text.substr(0, end);
    response.body = text.substr(end + 4);
    return response;
}

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system choose a free port, so test programs running side by side do not
        // collide. port() then gives the real one for requests and Host headers.
        view_ = sim::WebView::start(board_.functions(), 0, error);
        ASSERT_NE(view_, nullptr) << error;
        host_ = "Host: 127.0.0.1:" + std::to_string(view_->port());
    }

    Response request(const std::string& method, const std::string& path, const std::string& body = "",
        std::vector<std::string> headers = {}) {
        Client client(view_->port());
        // The usual Host header is added only when no headers are given. A test that passes its
        // own list has to include host_ if it wants it.
        if(headers.empty()) headers.push_back(host_);
        EXPECT_TRUE(client.send_request(method, path, body, headers));
        return parse(client.read_all());
    }

    // Declared before view_ so that it is destroyed after it: the view holds functions that point
    // into this board.
    FakeBoard board_;
    std::unique_ptr<sim::WebView> view_;
    std::string host_;
};

TEST_F(WebViewTest, ServesThePageAndTheStateAndNothingElse) {
    const Response page = request("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.body.find("<canvas id=\"display\""), std::string::npos);

    board_.set_pixel(5, 1, true);
    const Response state = request("GET", "/state");
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(dark_pixels(json::parse(state.body)), (std::vector<std::pair<int, int>>{{5, 1}}));

    // An unknown path gives 404, while a known path asked for with the wrong method gives 405.
    EXPECT_EQ(request("GET", "/favicon.ico").status, 404);
    EXPECT_EQ(request("GET", "/key").status, 405);
    EXPECT_EQ(request("POST", "/state").status, 405);
}

TEST_F(WebViewTest, KeyRequestsReachTheBoardAndBadOnesDoNot) {
    struct Case {
        const char* body;
        int status;
        const char* reaches; // the key change the board sees, or nullptr
    };
    // The words, their single space and the absence of anything after them are all checked, as the
    // row with a trailing space shows. The last body is 42 bytes long and is refused for its size
    // with 413, while the 13 bytes of "down sideways" are still parsed and get 400.
    const Case cases[] = {
        {"down ok", 204, "down ok"},
        {"up ok", 204, "up ok"},
        {"down back", 204, "down back"},
        {"up right", 204, "up right"},
        {"press ok", 400, nullptr},
        {"down", 400, nullptr},
        {"down sideways", 400, nullptr},
        {"down ok ", 400, nullptr},
        {"", 400, nullptr},
        {"down okdown okdown okdown okdown okdown ok", 413, nullptr},
    };
    // The board keeps its record across all rows, so the full list is compared each time: a
    // refused request must leave it exactly as the row before did.
    std::vector<std::string> expected;
    for(const Case& c : cases) {
        EXPECT_EQ(request("POST", "/key", c.body).status, c.status) << '"' << c.body << '"';
        if(c.reaches) expected.push_back(c.reaches);
        EXPECT_EQ(board_.keys(), expected) << '"' << c.body << '"';
    }
}

TEST_F(WebViewTest, RequestsFromOtherSitesAreRefused) {
    const std::string port = std::to_string(view_->port());
    struct Case {
        std::vector<std::string> headers;
        int status;
    };
    const Case cases[] = {
        {{"Host: localhost:" + port}, 204},
        {{host_, "Origin: http://127.0.0.1:" + port}, 204},
        {{host_, "Origin: http://localhost:" + port}, 204},
        // A name that another site made point at this machine.
        {{"Host: rebound.example:" + port}, 403},
        {{"Host: 127.0.0.1:1"}, 403},
        {{"Host: 127.0.0.1"}, 403},
        {{host_, "Origin: http://elsewhere.example"}, 403},
        {{host_, "Origin: null"}, 403},
        {{host_, "Origin: https://127.0.0.1:" + port}, 403},
    };
    size_t reached = 0;
    for(const Case& c : cases) {
        // In each row the last header is the one that decides the outcome, so it is the one to
        // print.
        EXPECT_EQ(request("POST", "/key", "down up", c.headers).status, c.status) << c.headers.back();
        if(c.status == 204) reached++;
        EXPECT_EQ(board_.keys().size(), reached) << c.headers.back();
    }
}

TEST_F(WebViewTest, EventStreamSendsTheStateAtOnceAndEachChange) {
    Client stream(view_->port());
    ASSERT_TRUE(stream.send_request("GET", "/events", "", {host_}));
    ASSERT_TRUE(stream.read_until("\r\n\r\n"));
    const std::string head = stream.take("\r\n\r\n");
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);

    // Skips the retry field and keep-alive comments.
    auto next_state = [&stream] {
        // An event ends at an empty line. Parsing ignores the line feeds still attached to the
        // data, and blocks that do not begin with "data: " are passed over.
        while(stream.read_until("\n\n")) {
            const std::string event = stream.take("\n\n");
            if(event.rfind("data: ", 0) == 0) return json::parse(event.substr(6));
        }
        ADD_FAILURE() << "the event stream ended";
        // These fields let dark_pixels work on the substitute without a second failure: no pixels,
        // and zero bytes both expected and decoded.
        return json::object({{"width", 0}, {"height", 0}, {"pixels", ""}});
    };
    // This event comes without any change being made. It has to be taken before set_pixel, or the
    // next read would return this older state instead of the new one.
    EXPECT_TRUE(dark_pixels(next_state()).empty());

    // The last pixel of the display, bit 8191, is the lowest bit of byte 1023, so the picture has
    // to arrive whole.
    board_.set_pixel(127, 63, true);
    EXPECT_EQ(dark_pixels(next_state()), (std::vector<std::pair<int, int>>{{127, 63}}));

    board_.set_led(0, 255, 0);
    const json state = next_state();
    EXPECT_EQ(state["led"], json::array({0, 255, 0}));
    // Each event carries the full state, so the pixel from the earlier change is still there after
    // the LED changes.
    EXPECT_EQ(dark_pixels(state), (std::vector<std::pair<int, int>>{{127, 63}}));
}

TEST_F(WebViewTest, StopsWithAStreamOpen) {
    Client stream(view_->port());
    ASSERT_TRUE(stream.send_request("GET", "/events", "", {host_}));
    // Waiting for the first state makes sure the view is busy with this stream when it is
    // destroyed. The reset below has to return although the client has not closed its end.
    ASSERT_TRUE(stream.read_until("data: "));
    view_.reset();
    stream.read_all();
}

TEST(WebViewStart, PortInUseIsReported) {
    FakeBoard board;
    std::string error;
    const auto first = sim::WebView::start(board.functions(), 0, error);
    ASSERT_NE(first, nullptr) << error;
    // The first view must still be alive here, since it is what holds the port.
    const auto second = sim::WebView::start(board.functions(), first->port(), error);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first->port())), std::string::npos) << error;
}

TEST(WebState, PixelsPackRowAfterRowWithPadding) {
    struct Case {
        int width, height;
        std::vector<std::pair<int, int>> dark;
    };
    // The points sit at the places where packing could slip: (7, 0) and (8, 0) on either side of a
    // byte boundary, (127, 0) and (0, 1) on either side of a row end. In the 3 x 3 image bits 2, 3
    // and 8 are set, which gives bytes 0x30 0x80 and the text "MIA=".
    const Case cases[] = {
        {128, 64, {{0, 0}, {7, 0}, {8, 0}, {127, 0}, {0, 1}, {64, 32}, {127, 63}}},
        {3, 3, {{2, 0}, {0, 1}, {2, 2}}}, // 9 bits: two bytes, base64 padded
        {5, 1, {{4, 0}}},
        {0, 0, {}},
    };
    for(const Case& c : cases) {
        sim::FrontendState state;
        state.screen.width = c.width;
        state.screen.height = c.height;
        state.screen.pixels.assign(size_t(c.width * c.height), 0);
        for(auto [x, y] : c.dark) state.screen.pixels[size_t(y * c.width + x)] = 1;
        EXPECT_EQ(dark_pixels(json::parse(sim::web_state_json(state))), c.dark) << c.width << "x" << c.height;
    }
}

TEST(WebState, OutputsAndSilence) {
    struct Case {
        float frequency, volume;
        json speaker;
    };
    // Volume is capped at 1, so 3.0 comes out as 1.0. A zero frequency or volume gives null, and
    // so does a value that is not finite: an infinite volume counts as silence and is not capped.
    const Case cases[] = {
        {440, 0.5f, {{"frequency", 440.0}, {"volume", 0.5}}},
        {2000, 3.0f, {{"frequency", 2000.0}, {"volume", 1.0}}},
        {0, 1.0f, nullptr},
        {440, 0, nullptr},
        {NAN, 1.0f, nullptr},
        {440, INFINITY, nullptr},
    };
    for(const Case& c : cases) {
        sim::FrontendState state;
        state.screen.width = 1;
        state.screen.height = 1;
        state.screen.pixels = {0};
        // Only red is set, so the 255s expected for green and blue below are the defaults of the
        // screen image.
        state.screen.backlight_r = 200;
        state.outputs = {255, 128, 0, true, c.frequency, c.volume, 40};
        const json parsed = json::parse(sim::web_state_json(state));
        EXPECT_EQ(parsed["speaker"], c.speaker) << c.frequency << " Hz at " << c.volume;
        EXPECT_EQ(parsed["led"], json::array({255, 128, 0}));
        EXPECT_EQ(parsed["backlight"], json::array({200, 255, 255}));
        EXPECT_EQ(parsed["vibro"], true);
        EXPECT_EQ(parsed["brightness"], 40);
    }
}

} // namespace
