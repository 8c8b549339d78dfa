#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaro {

// A decimal floating-point number filling the whole text (ordinary float syntax, an optional
// sign, no blanks around it).
std::optional<double> parse_decimal(std::string_view text);

// The source's duration in seconds from ffprobe, or 0 when it is unknown for any reason
// (ffprobe missing, failing, printing N/A). Never fails. Runs ffprobe on the calling thread.
double query_duration(const std::string& path);

}  // namespace lumaro
