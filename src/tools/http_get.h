#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace lumaro {

// What a streamed GET hands its caller. Both callbacks run on the thread that called
// http_get, in order: on_start once when a 2xx answer (after any redirects) has its headers,
// then on_chunk for each piece of the body as it arrives. An error text aborts the transfer.
struct HttpBodySink {
    // `total` is the exact body size from Content-Length, or 0 when it is not known.
    std::function<std::expected<void, std::string>(std::uint64_t total)> on_start;
    std::function<std::expected<void, std::string>(std::string_view chunk)> on_chunk;
};

struct HttpFailure {
    enum class Kind {
        no_response,  // client not built, connection, TLS or redirect failure
        status,       // a final answer outside 200..299: `status` holds its code
        body,         // the body broke off, or a sink callback refused it
    };
    Kind kind = Kind::no_response;
    std::string cause;
    long status = 0;
};

// GETs `url` with default client settings (redirects followed, no overall time limit, no
// header of our own) and streams the body to `sink`; the body is never held here. A
// transfer that starts on HTTPS may only be redirected to HTTPS.
std::expected<void, HttpFailure> http_get(const std::string& url, const HttpBodySink& sink);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>".
std::string http_status_text(long status);

}  // namespace lumaro
