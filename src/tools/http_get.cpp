/*
 * Downloads one URL with libcurl and streams a successful body into a caller's sink. http_get
 * configures an easy handle that follows redirects over http or https. curl_easy_perform then
 * calls on_header and on_body on this thread with one shared Transfer. on_header tracks each
 * answer's status line and, at the blank line ending a 2xx header block, calls on_start; on_body
 * passes chunks to on_chunk. Either callback aborts by returning a short count after storing a
 * failure, which http_get reports ahead of curl's own result code. http_status_text turns a status
 * number into text.
 */
#include "tools/http_get.h"

#include "lib/curl_handle.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

namespace lumaro {
namespace {

// Per-transfer state shared by the libcurl callbacks, which run inside curl_easy_perform on
// the calling thread.
struct Transfer {
    CURL* handle = nullptr;
    const HttpBodySink* sink = nullptr;
    long header_status = 0;  // status line of the answer whose headers are being read
    bool started = false;    // a 2xx answer's headers are complete: its body is ours
    // The first failure a callback records. It takes precedence in http_get over curl's result
    // code, which would only say that a callback aborted.
    std::optional<HttpFailure> failure;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Each answer in the chain, redirects included, opens with a status line, so header_status is
    // reset and reparsed every time. "HTTP/1.1 302 Found" gives 302, and "HTTP/2 200" gives 200.
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        transfer.header_status = 0;
        // Digits are read from just after the first space up to the first non-digit; a line with
        // no space leaves 0.
        for (std::size_t i = space + 1;
             space != std::string_view::npos && i < line.size() && line[i] >= '0' && line[i] <= '9';
             ++i) {
            transfer.header_status = transfer.header_status * 10 + (line[i] - '0');
        }
        return line.size();
    }
    // Only the blank line that closes a 2xx header block starts the body. A redirect's block fails
    // the status test, and started keeps on_start from running twice.
    const bool end_of_headers = line == "\r\n" || line == "\n";
    if (end_of_headers && !transfer.started && transfer.header_status >= 200 &&
        transfer.header_status <= 299) {
        transfer.started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The sink receives 0 when the length is unknown (curl reports -1) and also for an
        // announced length of zero.
        auto started = transfer.sink->on_start(length > 0 ? static_cast<std::uint64_t>(length) : 0);
        if (!started) {
            transfer.failure =
                HttpFailure{.kind = HttpFailure::Kind::body, .cause = std::move(started.error())};
            // Returning a count other than the line length makes curl abort the transfer.
            return 0;
        }
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Returning 0 here aborts the transfer, so the body of a non-2xx answer never reaches the
    // sink.
    if (!transfer.started) {
        // A final answer outside 2xx that carries a body: its status is the whole story.
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.failure = HttpFailure{.kind = HttpFailure::Kind::status, .status = status};
        return 0;
    }
    // For an empty chunk, 0 equals the length, so curl continues and the sink is never given an
    // empty chunk.
    if (length == 0) {
        return 0;
    }
    auto written = transfer.sink->on_chunk(std::string_view(data, length));
    if (!written) {
        transfer.failure =
            HttpFailure{.kind = HttpFailure::Kind::body, .cause = std::move(written.error())};
        return 0;
    }
    return length;
}

// curl's error buffer is usually more specific; when it is empty, the generic text for the code is
// used instead.
HttpFailure curl_failure(HttpFailure::Kind kind, CURLcode code, const char* detail) {
    return HttpFailure{.kind = kind,
                       .cause = detail != nullptr && *detail != '\0' ? std::string(detail)
                                                                     : curl_easy_strerror(code)};
}

}  // namespace

std::expected<void, HttpFailure> http_get(const std::string& url, const HttpBodySink& sink) {
    CurlHandle handle = new_curl_handle();
    if (!handle) {
        return std::unexpected(HttpFailure{.cause = "initialisation du client HTTP impossible"});
    }
    CURL* curl = handle.get();
    Transfer transfer{.handle = curl, .sink = &sink};
    // Zero-filled so that it reads as an empty string if curl writes no message.
    std::array<char, CURL_ERROR_SIZE> error{};

    std::string scheme = url.substr(0, url.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool secure = scheme == "https";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
    // Keeps libcurl from using signals, which it needs when transfers run off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails the transfer; it is reported as no_response because no 2xx header
    // block began.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download that starts on HTTPS never falls back to clear text through a redirect.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // A receive buffer of 256 × 1024 = 262,144 bytes, so the sink gets larger chunks.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(curl);
    if (transfer.failure) {
        return std::unexpected(std::move(*transfer.failure));
    }
    if (result != CURLE_OK) {
        // Once a 2xx body has begun, an error means the body was cut short; before that, no usable
        // answer arrived.
        return std::unexpected(curl_failure(
            transfer.started ? HttpFailure::Kind::body : HttpFailure::Kind::no_response, result,
            error.data()));
    }
    // curl succeeded without any 2xx header block, for example a 404 with an empty body where
    // on_body was never called, so the status is read here.
    if (!transfer.started) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return std::unexpected(HttpFailure{.kind = HttpFailure::Kind::status, .status = status});
    }
    return {};
}

// Linear search of the table: 404 gives "404 Not Found", while 299 gives "299 <unknown status
// code>".
std::string http_status_text(long status) {
    struct Phrase {
        long code;
        const char* text;
    };
    static constexpr Phrase kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& phrase : kPhrases) {
        if (phrase.code == status) {
            return std::to_string(status) + " " + phrase.text;
        }
    }
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace lumaro
