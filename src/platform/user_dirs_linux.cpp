/*
 * Resolves per-user folders by the XDG rules: absolute environment values first, then the home
 * folder from HOME or the password database. The download folder is read from user-dirs.dirs in
 * the configuration folder, line by line, with each line parsed by parse_user_dir. No fallback
 * folder is made up: any missing or unusable piece gives nullopt.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/user_dirs.h"

namespace lumaro {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty both count as absent.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;  // the XDG rules say relative values are to be ignored
    }
    return path;
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) {
        return home;
    }
    // Used only when HOME is unset or relative; a lookup error, including a buffer too small for
    // the entry, gives nullopt.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

// Reads one XDG_<NAME>_DIR line of user-dirs.dirs: a quoted value that is "$HOME/…" or an
// absolute path, with backslash escapes, as xdg-user-dirs writes it.
std::optional<std::filesystem::path> parse_user_dir(const std::string& line,
                                                    const std::string& key,
                                                    const std::filesystem::path& home) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // After the key only blanks may come before =, so a longer name such as XDG_DOWNLOAD_DIR2 does
    // not match.
    if (!text.starts_with(key)) return std::nullopt;
    text.remove_prefix(key.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with('=')) return std::nullopt;
    text.remove_prefix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with('"')) return std::nullopt;
    text.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash keeps the next byte, so \" adds a quote instead of closing the value; text
        // after the closing quote is ignored.
        if (text[i] == '\\' && i + 1 < text.size()) {
            value.push_back(text[++i]);
        } else if (text[i] == '"') {
            closed = true;
            break;
        } else {
            value.push_back(text[i]);
        }
    }
    if (!closed) return std::nullopt;
    std::filesystem::path resolved;
    if (value.starts_with("$HOME")) {
        std::string rest = value.substr(5);
        // Example: "$HOME/Downloads" gives home/Downloads, "$HOME//Music" gives home/Music, and
        // "$HOMEx" is refused.
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (rest.empty()) return std::nullopt;  // set to the home folder: "disabled"
        resolved = home / rest;
    } else if (value.starts_with('/')) {
        resolved = value;
    } else {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() {
    if (auto data_home = absolute_env("XDG_DATA_HOME")) {
        return data_home;
    }
    if (auto home = home_dir()) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_download_dir() {
    const auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    // XDG_CONFIG_HOME replaces ~/.config only when it is absolute.
    std::filesystem::path config = *home / ".config";
    if (auto config_home = absolute_env("XDG_CONFIG_HOME")) {
        config = *config_home;
    }
    // A missing file reads no lines, so the result is nullopt rather than a default such as
    // ~/Downloads.
    std::ifstream file(config / "user-dirs.dirs");
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(file, line)) {
        if (auto dir = parse_user_dir(line, "XDG_DOWNLOAD_DIR", *home)) {
            found = dir;  // the last assignment wins, as when the shell sources the file
        }
    }
    return found;
}

}  // namespace lumaro
