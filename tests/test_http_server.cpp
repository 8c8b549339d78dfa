#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace lumaro::test {
namespace {

// send may write only part of the data, so this loops over the rest. MSG_NOSIGNAL turns a closed
// peer into an error return instead of SIGPIPE. An error or a zero-byte send returns false.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The unsigned char parameter keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads until the blank line that ends the headers, then parses the request line and headers and
// reads the body up to Content-Length. Returns nullopt if the peer closes or errors before the
// headers are complete.
std::optional<HttpRequest> read_request(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t header_end = std::string::npos;
    // One recv may also bring part of the body. Those bytes stay in data and are taken up below.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    const std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    // For example, "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b".
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // Header lines start after the request line's CRLF. If head holds only the request line, pos
    // equals head.size() and the loop is skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Names are lower-cased so lookups such as "content-length" match whatever case was
            // sent. A repeated name keeps its last value, and only leading spaces are trimmed from
            // the value.
            request.headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    std::size_t length = 0;
    if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
        length = std::stoul(found->second);
    }
    // Adding 4 skips the CRLFCRLF; whatever arrived after it is the start of the body.
    std::string body = data.substr(header_end + 4);
    // If the peer closes early, the body is kept as far as it got rather than failing the request.
    while (body.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    request.raw = head + "\r\n\r\n" + body;
    request.body = std::move(body);
    return request;
}

}  // namespace

TestHttpServer::TestHttpServer() {
    // With SOCK_CLOEXEC the socket is closed in any program the test process execs, so children
    // started by tests do not hold it open.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname below reads back which one.
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        throw std::runtime_error("test http server: cannot listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The thread starts last, so accept_loop sees listen_fd_ and port_ already set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The acceptor is joined first, so connections_ can no longer grow. The joins happen
        // outside the lock so finishing handlers, which take mutex_, can complete.
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
}

std::string TestHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::route(const std::string& path, HttpHandler handler) {
    std::lock_guard lock(mutex_);
    // Routing the same path again replaces its handler.
    routes_[path] = std::move(handler);
}

void TestHttpServer::serve(const std::string& path, std::string body, std::string content_type) {
    // Body and content type are captured by value, so every request to this path gets the same
    // answer.
    route(path, [body = std::move(body), content_type](const HttpRequest&) {
        HttpResponse response;
        response.headers = {{"Content-Type", content_type}};
        response.body = body;
        return response;
    });
}

void TestHttpServer::redirect(const std::string& path, const std::string& location, int status) {
    route(path, [location, status](const HttpRequest&) {
        HttpResponse response;
        response.status = status;
        // Any status other than 301 gets the reason "Found".
        response.reason = status == 301 ? "Moved Permanently" : "Found";
        response.headers = {{"Location", location}};
        return response;
    });
}

std::vector<HttpRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can inspect it while connections keep appending.
    return requests_;
}

void TestHttpServer::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // accept also fails after shutdown, and stopping_ tells that case apart from a passing
            // failure, which is retried.
            if (stopping_) return;
            continue;
        }
        // The lock is held while the thread is added, so the destructor's swap cannot miss it.
        std::lock_guard lock(mutex_);
        // The thread owns fd and closes it once handle returns, by whatever path handle left.
        connections_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

void TestHttpServer::handle(int fd) {
    auto request = read_request(fd);
    if (!request) return;
    HttpHandler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
        // The query is dropped for matching, so "/file?x=1" uses the "/file" route while the
        // recorded target keeps the query.
        const std::string path = request->target.substr(0, request->target.find('?'));
        // The handler is copied out so it can run after the lock is released.
        if (auto found = routes_.find(path); found != routes_.end()) handler = found->second;
    }
    HttpResponse response;
    if (handler) {
        response = handler(*request);
    } else {
        response.status = 404;
        response.reason = "Not Found";
        response.body = "not found";
    }
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);

    std::string body = std::move(response.body);
    std::string range_header;
    // Example: body "0123456789" with "bytes=2-4" gives from 2 and to min(9, 4) = 4. The body
    // becomes "234", Content-Range is "bytes 2-4/10" and the status is 206.
    if (auto range = request->headers.find("range");
        response.ranges && response.status == 200 && range != request->headers.end() &&
        range->second.starts_with("bytes=")) {
        const std::string spec = range->second.substr(6);
        const auto dash = spec.find('-');
        const std::size_t from = std::stoul(spec.substr(0, dash));
        std::size_t to = body.empty() ? 0 : body.size() - 1;
        // An open end such as "bytes=5-" leaves to at the last byte.
        if (dash + 1 < spec.size()) to = std::min(to, std::stoul(spec.substr(dash + 1)));
        // A start at or past the end of the body leaves the whole body and status 200.
        if (from < body.size()) {
            range_header = "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                           std::to_string(body.size());
            body = body.substr(from, to - from + 1);
            response.status = 206;
            response.reason = "Partial Content";
        }
    }

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                       "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (!range_header.empty()) head += "Content-Range: " + range_header + "\r\n";
    if (response.ranges) head += "Accept-Ranges: bytes\r\n";
    if (response.chunked) {
        // The body goes out in 16384-byte pieces, each prefixed by its size in hex plus CRLF and
        // followed by CRLF; a zero-size chunk ends it. For 40000 bytes the sizes are 4000, 4000
        // and 1c40 in hex.
        head += "Transfer-Encoding: chunked\r\n\r\n";
        if (!send_all(fd, head)) return;
        constexpr std::size_t kChunk = 16384;
        for (std::size_t pos = 0; pos < body.size(); pos += kChunk) {
            const std::string_view piece = std::string_view(body).substr(pos, kChunk);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!send_all(fd, size) || !send_all(fd, piece) || !send_all(fd, "\r\n")) return;
        }
        send_all(fd, "0\r\n\r\n");
        return;
    }
    // Content-Length always states the full, possibly ranged, body. With break_after the client
    // therefore receives fewer bytes than announced.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!send_all(fd, head)) return;
    // A HEAD request gets the headers, including the body's length, but no body.
    if (request->method == "HEAD") return;
    const std::size_t sent = response.break_after ? std::min(*response.break_after, body.size())
                                                  : body.size();
    send_all(fd, std::string_view(body).substr(0, sent));
    if (response.break_after) {
        // A reset, not an orderly end: the client must see a broken transfer.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
}

}  // namespace lumaro::test
