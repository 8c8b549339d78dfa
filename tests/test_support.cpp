/*
 * Shared test helpers. They provide a temporary folder removed with its contents when its owner
 * goes, and an environment variable override undone at scope exit. They also provide small file
 * read and write helpers, a polling wait, and process checks that read /proc. The fake tool and
 * application paths come from the LUMARO_FAKE_TOOL and LUMARO_APP_BINARY macros.
 */
#include "test_support.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace lumaro::test {

TempDir::TempDir() {
    std::random_device random;
    // Random names are retried until create_directory reports a new folder, so a name that already
    // exists is never reused.
    for (;;) {
        path_ = std::filesystem::temp_directory_path() /
                ("lumaro-test-" + std::to_string(random()) + std::to_string(random()));
        if (std::filesystem::create_directory(path_)) {
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are restored on the top folder first, in case a test removed them. Errors
    // are ignored so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // Saves the previous value, or nothing if unset, so the destructor restores exactly that
    // state.
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::filesystem::path fake_tool_path() { return LUMARO_FAKE_TOOL; }
std::filesystem::path app_binary_path() { return LUMARO_APP_BINARY; }

void write_text(const std::filesystem::path& path, const std::string& text) {
    // The file is truncated first, and no error is reported if it cannot be opened.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Polls every 10 ms. A final check after the deadline still counts a condition that became true
// during the last sleep.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool process_alive(std::uint32_t pid) {
    // Signal 0 delivers nothing; kill only reports whether the pid can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return false;
    }
    // A zombie still answers kill(); its state letter in /proc tells it apart.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter follows the last ") ", after the command name in parentheses. If the line
    // cannot be parsed, the process counts as alive.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

std::optional<std::uint32_t> read_pid_file(const std::filesystem::path& path) {
    std::optional<std::uint32_t> pid;
    wait_until([&] {
        const std::string text = read_text(path);
        // Empty text means the file is not written yet, so polling continues. If the limit passes,
        // pid stays nullopt.
        if (text.empty()) return false;
        pid = static_cast<std::uint32_t>(std::stoul(text));
        return true;
    });
    return pid;
}

}  // namespace lumaro::test
