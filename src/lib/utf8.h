#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumaro {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD (the same
// substitution as the WHATWG decoder), so that child output and file names always become
// valid text for JSON.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// One code point of UTF-8 text: its value and its length in bytes. A byte that does not
// start a valid sequence is returned alone (as U+FFFD, length 1), so any text can be walked.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};
CodePoint next_code_point(std::string_view text, std::size_t pos);

}  // namespace lumaro
