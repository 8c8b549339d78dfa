#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.h"

namespace lumaro {

// Unicode White_Space (tab, line feed, no-break space, ideographic space…), the notion of
// "blank" used wherever user or tool text is trimmed.
bool is_unicode_space(char32_t code_point);

std::string_view trim_unicode_space(std::string_view text);

// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace lumaro
