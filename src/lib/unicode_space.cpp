#include "lib/unicode_space.h"

#include <cstdint>

namespace lumaro {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

CodePoint next_code_point(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    if (pos + length > text.size()) {
        return {0xFFFD, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(pos + k);
        if ((b & 0xC0) != 0x80) {
            return {0xFFFD, 1};
        }
        value = (value << 6) | (b & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {0xFFFD, 1};
    }
    return {value, length};
}

std::string_view trim_unicode_space(std::string_view text) {
    const auto pieces = split_unicode_space(text);
    if (pieces.empty()) {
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
        if (is_unicode_space(cp.value)) {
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
