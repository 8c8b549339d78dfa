/*
 * Classifies code points as Unicode white space and builds trimming on splitting.
 * split_unicode_space walks the text one decoded code point at a time and cuts at each space, and
 * trim_unicode_space keeps the span from the first piece to the last.
 */
#include "lib/unicode_space.h"

#include <cstdint>

namespace lumaro {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    const auto pieces = split_unicode_space(text);
    if (pieces.empty()) {
        // Empty or all-space text gives an empty view at the start of text.
        return text.substr(0, 0);
    }
    const auto begin = static_cast<std::size_t>(pieces.front().data() - text.data());
    const auto end =
        static_cast<std::size_t>(pieces.back().data() + pieces.back().size() - text.data());
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint cp = next_code_point(text, pos);
        // Invalid bytes decode as U+FFFD, which is not a space, so they stay inside pieces.
        if (is_unicode_space(cp.value)) {
            // Adjacent spaces leave pos equal to start, so "a  b" yields "a" and "b" with no empty
            // piece.
            if (pos > start) {
                pieces.push_back(text.substr(start, pos - start));
            }
            start = pos + cp.length;
        }
        pos += cp.length;
    }
    if (pos > start) {
        pieces.push_back(text.substr(start, pos - start));
    }
    return pieces;
}

}  // namespace lumaro
