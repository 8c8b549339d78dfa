/*
 * Checks that an address is http or https and free of control characters, then starts xdg-open on
 * it and reports its exit status as French error text.
 */
#include "platform/open_uri.h"

#include <cctype>

#include "platform/process.h"

namespace lumaro {

bool is_web_address(std::string_view uri) {
    std::string lowered;
    for (const char c : uri.substr(0, 8)) {
        lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const bool web = lowered.starts_with("http://") || lowered.starts_with("https://");
    // Control characters and blanks never belong in an address handed to another program.
    for (const char c : uri) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return web && uri.size() > (lowered.starts_with("https") ? 8u : 7u);
}

std::expected<void, std::string> open_uri_with_desktop(const std::string& uri) {
    if (!is_web_address(uri)) {
        return std::unexpected("ouverture du lien refusée : adresse non web");
    }
    auto child = ChildProcess::start(ChildCommand{.program = "xdg-open",
                                                  .args = {uri},
                                                  .search_path = true,
                                                  .pipe_stdout = false,
                                                  .pipe_stderr = false});
    if (!child) {
        return std::unexpected("ouverture du lien : " + child.error());
    }
    // wait() answers 128 plus the signal for a killed xdg-open, which also ends in the non-zero
    // branch.
    const auto code = child->wait();
    if (!code) {
        return std::unexpected("ouverture du lien : " + code.error());
    }
    if (*code != 0) {
        return std::unexpected("ouverture du lien : xdg-open a échoué");
    }
    return {};
}

}  // namespace lumaro
