#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumaro {

// Trims an address, repairs YouTube Mix addresses and accepts only absolute http and https
// addresses; otherwise answers the French message. Used by downloads, inspection and the
// clipboard watch.
std::expected<std::string, std::string> normalize_url(std::string_view text);

}  // namespace lumaro
