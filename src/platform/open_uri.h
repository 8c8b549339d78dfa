#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumaro {

// True for an absolute http or https address: the only ones handed to the desktop, so a page
// link can never make it open a local file or run a handler for another scheme.
bool is_web_address(std::string_view uri);

// Opens a web address in the user's browser through the desktop (xdg-open) and waits for
// xdg-open to exit. Blocks: call it off the UI thread.
std::expected<void, std::string> open_uri_with_desktop(const std::string& uri);

}  // namespace lumaro
