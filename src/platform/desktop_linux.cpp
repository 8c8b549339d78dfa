#include <filesystem>
#include <thread>

#include "platform/desktop.h"
#include "platform/process.h"

namespace lumaro {
namespace {

// A file:// URI for an absolute path: every byte but the unreserved ones and "/" is
// percent-encoded, so the URI is also safe inside a quoted D-Bus text literal.
std::string file_uri(const std::string& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty())
        absolute = path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : absolute.native()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}

}  // namespace

std::expected<void, std::string> open_with_desktop(const std::string& target) {
    auto child = ChildProcess::start(ChildCommand{.program = "xdg-open",
                                                  .args = {target},
                                                  .search_path = true,
                                                  .pipe_stdout = false,
                                                  .pipe_stderr = false,
                                                  .stdout_to_null = true});
    if (!child) {
        return std::unexpected(child.error());
    }
    // The helper may live as long as the program it opens; it is only reaped here.
    std::thread([helper = std::move(*child)]() mutable {
        (void)helper.wait();
        helper.reap();
    }).detach();
    return {};
}

bool show_item_in_file_manager(const std::string& item) {
    auto call = ChildProcess::start(
        ChildCommand{.program = "gdbus",
                     .args = {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                              "--object-path", "/org/freedesktop/FileManager1", "--method",
                              "org.freedesktop.FileManager1.ShowItems", "--timeout", "5",
                              "['" + file_uri(item) + "']", "''"},
                     .search_path = true,
                     .pipe_stdout = false,
                     .stdout_to_null = true});
    if (!call) {
        return false;
    }
    // Its complaint when no file manager is there is expected, not a diagnostic.
    UniqueFd errors = call->take_stderr();
    (void)read_all(errors.get());
    const auto exit_code = call->wait();
    return exit_code && *exit_code == 0;
}

}  // namespace lumaro
