#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumaro::url {

// A parsed URL following the WHATWG URL Standard. Components are stored as the standard's
// URL record; the accessors give the serialisations the standard's API exposes.
struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised host (domain, IPv4, [IPv6], opaque or "")
    std::optional<std::uint16_t> port;
    bool opaque_path = false;
    std::vector<std::string> path;  // segments; with opaque_path, exactly one element
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string href() const;
    std::string origin() const;
    std::string protocol() const;   // scheme + ":"
    std::string host_text() const;  // host and ":port" when there is a port
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;  // "?" + query, or "" when the query is empty or absent
    std::string hash() const;    // "#" + fragment, or "" when empty or absent
};

// Parses `input` against an optional base; empty on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded, as URLSearchParams reads and writes it.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const QueryPairs& pairs);

// Domain to ASCII (UTS #46, via libidn2) as the URL host parser applies it; empty on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

namespace detail {
// UTF-8 helpers shared by the parser and the domain code. Decoding replaces each malformed
// sequence with U+FFFD.
std::u32string utf8_decode(std::string_view in);
std::string utf8_encode(std::u32string_view in);
}  // namespace detail

}  // namespace lumaro::url
