#pragma once

#include <string_view>

namespace lumaro {

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

}  // namespace lumaro
