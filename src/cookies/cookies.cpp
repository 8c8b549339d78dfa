/*
 * Validates a user-supplied Netscape cookies file, stores it in the app data folder and reports
 * whether it exists and when it last changed. set_cookies_file reads the source under a size cap
 * and checks its UTF-8, its trimmed size, the absence of NUL and a header or cookie line. It then
 * writes the original untrimmed bytes through write_private_file. cookies_path resolves the target
 * file and creates its folder. status_of derives the presence and the time that both
 * cookies_status and set_cookies_file answer.
 */
#include "cookies/cookies.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/unicode_space.h"
#include "lib/utf8.h"
#include "platform/fs_ops.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

// Measured after trimming white space at both ends, not on the raw bytes.
constexpr std::size_t kMaxCookiesBytes = 524288;  // 512 KiB of trimmed text
// Reading stops past this size: such a file cannot trim down to 512 KiB short of being almost
// all white space, and an endless source (a device) must not exhaust memory.
constexpr std::size_t kMaxReadBytes = 64u << 20;
// The header is searched for only in the first five lines, each with its leading white space
// removed.
constexpr std::size_t kHeaderWindowLines = 5;
// Seven tab-separated fields means exactly six tabs on a line.
constexpr std::size_t kNetscapeFields = 7;

// The text without its leading white space.
std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The text has already been checked as UTF-8, so each step decodes one whole code point.
        const CodePoint code_point = next_code_point(text, pos);
        if (!is_unicode_space(code_point.value)) {
            break;
        }
        pos += code_point.length;
    }
    return text.substr(pos);
}

// Lines split at line feeds, each without the carriage return before its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A carriage return is removed only before a line feed: "a\r\nb" gives "a" and "b", and a
        // final "b\r" keeps its CR. Empty text gives one empty line.
        if (newline != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (newline == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(newline + 1);
    }
}

bool has_header(const std::vector<std::string_view>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < kHeaderWindowLines; ++i) {
        const std::string_view line = trim_start(lines[i]);
        if (line.starts_with("# Netscape") || line.starts_with("# HTTP Cookie File")) {
            return true;
        }
    }
    return false;
}

bool has_cookie_line(const std::vector<std::string_view>& lines) {
    for (const auto line : lines) {
        // A line needs exactly six tabs; a line with seven does not count.
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1 ==
            kNetscapeFields) {
            return true;
        }
    }
    return false;
}

CookiesStatus status_of(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A path that cannot be examined, or that does not exist, reports not present and no time.
    if (error || !std::filesystem::exists(status)) {
        return {};
    }
    CookiesStatus result{.present = true};
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) {
        return result;
    }
    // The file clock is converted to system time and floored to whole seconds; updated_at is the
    // decimal count of Unix seconds, and a time before the epoch leaves it empty.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(modified).time_since_epoch());
    if (seconds.count() >= 0) {
        result.updated_at = std::to_string(seconds.count());
    }
    return result;
}

}  // namespace

void to_json(Json& json, const CookiesStatus& status) {
    json = Json::object();
    json["present"] = status.present;
    json["updated_at"] = status.updated_at ? Json(*status.updated_at) : Json(nullptr);
}

std::expected<std::filesystem::path, std::string> cookies_path() {
    std::filesystem::path folder;
    try {
        folder = app_data_dir();
    } catch (const std::runtime_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    std::error_code ignored;
    // Failure here is ignored; writing the file later reports the folder's error.
    std::filesystem::create_directories(folder, ignored);
    return folder / "cookies.txt";
}

std::expected<CookiesStatus, std::string> cookies_status() {
    const auto path = cookies_path();
    if (!path) {
        return std::unexpected(path.error());
    }
    return status_of(*path);
}

std::expected<CookiesStatus, std::string> set_cookies_file(const std::string& source_path) {
    auto text = read_file_bytes(source_path, kMaxReadBytes);
    if (!text) {
        return std::unexpected("lecture impossible : " + text.error());
    }
    // Text longer than the read cap is refused with the same message as an oversized trimmed text.
    if (text->size() > kMaxReadBytes) {
        return std::unexpected(std::string("fichier trop volumineux (512 Ko max)"));
    }
    if (!is_valid_utf8(*text)) {
        return std::unexpected(std::string("lecture impossible : contenu non UTF-8"));
    }
    // The trimmed view serves only the checks; the original bytes are what gets written.
    const std::string_view trimmed = trim_unicode_space(*text);
    if (trimmed.empty()) {
        return std::unexpected(std::string("fichier vide"));
    }
    if (trimmed.size() > kMaxCookiesBytes) {
        return std::unexpected(std::string("fichier trop volumineux (512 Ko max)"));
    }
    if (trimmed.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("fichier binaire, cookies.txt attendu"));
    }
    const auto lines = lines_of(trimmed);
    // Either a header in the window or a single line with seven fields is enough.
    if (!has_header(lines) && !has_cookie_line(lines)) {
        return std::unexpected(std::string("format cookies.txt (Netscape) non reconnu"));
    }
    const auto path = cookies_path();
    if (!path) {
        return std::unexpected(path.error());
    }
    if (auto written = write_private_file(*path, *text); !written) {
        return std::unexpected("écriture impossible : " + written.error());
    }
    // The answer is read back from the stored file, so its time is the new write time.
    return status_of(*path);
}

std::expected<void, std::string> clear_cookies_file() {
    const auto path = cookies_path();
    if (!path) {
        return std::unexpected(path.error());
    }
    std::error_code error;
    // symlink_status makes a link count as present, so the link itself is removed rather than its
    // target. Nothing at the path counts as success.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*path, error))) {
        return {};
    }
    // remove answers false without an error when the entry has already gone, which also counts as
    // success.
    if (!std::filesystem::remove(*path, error) && error) {
        return std::unexpected(error.message());
    }
    return {};
}

}  // namespace lumaro
