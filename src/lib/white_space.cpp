/*
 * Trims Unicode white space from UTF-8 text by matching whole encodings from one table at either
 * end, peeling one character per step until none matches; trim_white_space does the front, then
 * the back. Results are views into the caller's text, and all-space input becomes empty.
 */
#include "lib/white_space.h"

#include <array>

namespace lumaro {
namespace {

// The UTF-8 encodings of every White_Space character.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Length of the white-space character at the start (or end) of `text`, or 0.
std::size_t space_at_start(std::string_view text) {
    // No entry begins or ends another, so the first match is the only one; each step makes at most
    // 25 comparisons.
    for (const auto space : kSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t space_at_end(std::string_view text) {
    for (const auto space : kSpaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
    while (const std::size_t length = space_at_start(text)) {
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim_white_space_end(std::string_view text) {
    while (const std::size_t length = space_at_end(text)) {
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace lumaro
