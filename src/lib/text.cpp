/*
 * Trims Unicode white space from both ends of UTF-8 text by peeling one character at a time:
 * either a single ASCII space byte or one of the listed multi-byte encodings. The result is a view
 * into the caller's text.
 */
#include "lib/text.h"

#include <array>
#include <string>

namespace lumaro {
namespace {

// The multi-byte White_Space characters, UTF-8 encoded.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Space plus the ASCII control range from tab through carriage return (0x09 to 0x0D).
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_prefix(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.front())) return 1;
    for (auto space : kWideSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t space_suffix(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.back())) return 1;
    for (auto space : kWideSpaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    while (const std::size_t n = space_prefix(text)) text.remove_prefix(n);
    while (const std::size_t n = space_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace lumaro
