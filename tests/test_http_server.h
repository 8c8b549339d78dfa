#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumaro::test {

struct HttpRequest {
    std::string method;
    std::string target;                          // path and query, as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;                             // the request bytes exactly as received
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;                   // no Content-Length, chunked transfer coding
    std::optional<std::size_t> break_after;  // announce the whole body, send this much, close
    std::chrono::milliseconds delay{0};      // wait before answering
    bool ranges = true;                      // honour "Range: bytes=a-b" with 206
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one thread per connection,
// each connection closed after one response. Routes match the path without its query.
// Unknown paths answer 404.
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;

    void route(const std::string& path, HttpHandler handler);
    void serve(const std::string& path, std::string body,
               std::string content_type = "application/octet-stream");
    void redirect(const std::string& path, const std::string& location, int status = 302);

    std::vector<HttpRequest> requests() const;

private:
    void accept_loop();
    void handle(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, HttpHandler> routes_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> connections_;
};

}  // namespace lumaro::test
