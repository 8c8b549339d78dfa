#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumaro {

// Unicode White_Space (tab, line feed, no-break space, ideographic space…), the notion of
// "blank" used wherever user or tool text is trimmed.
bool is_unicode_space(char32_t code_point);

// One code point of UTF-8 text: its value and its length in bytes. A byte that does not
// start a valid sequence is returned alone (as U+FFFD, length 1), so any text can be walked.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};
CodePoint next_code_point(std::string_view text, std::size_t pos);

std::string_view trim_unicode_space(std::string_view text);

// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace lumaro
