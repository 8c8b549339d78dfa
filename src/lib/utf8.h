#pragma once

#include <string>
#include <string_view>

namespace lumaro {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD (the same
// substitution as the WHATWG decoder), so that child output and file names always become
// valid text for JSON.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace lumaro
