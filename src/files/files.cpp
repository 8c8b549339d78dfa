/*
 * Carries out the application's file actions: listing a folder's media by extension, renaming a
 * file to a cleaned base name that keeps its extension, opening a file or its folder through the
 * desktop, and reading a short text list. Renames pass through clean_base_name and then
 * rename_no_replace, so an existing file is not overwritten. Failures come back as French text in
 * the unexpected branch. The std::filesystem calls made here take an error_code instead of
 * throwing.
 */
#include "files/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "convert/recipes.h"
#include "lib/unicode_space.h"
#include "lib/utf8.h"
#include "platform/desktop.h"
#include "platform/fs_ops.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// Counted in code points, not bytes.
constexpr std::size_t kMaxBaseLength = 180;
// read_text_list stops once it has kept this many non-empty lines; the rest of the file is
// ignored.
constexpr std::size_t kMaxTextListLines = 500;
// Control characters below 0x20 are refused separately, by value.
constexpr std::string_view kForbiddenNameChars = "/\\:*?\"<>|";

const std::string kMissingFile = "fichier introuvable (déplacé ou supprimé ?)";

std::string desktop_failure(const std::string& cause) {
    return "explorateur Windows : " + cause;
}

// Any error while checking, such as a permission failure, counts as absent.
bool exists_at(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The text after the last dot of a file name whose dot is not its first character.
std::optional<std::string> extension_of(const std::string& name) {
    // Example: "clip.final.mp4" gives "mp4"; ".hidden" and "README" give none. "name." gives an
    // empty string, which rename_to_base treats like no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

std::string ascii_lower(std::string text) {
    // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay as they are.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Forbidden and control characters become spaces, blank runs one space, at most 180
// characters, no trailing dot or space.
std::string clean_base_name(const std::string& base) {
    std::string replaced;
    replaced.reserve(base.size());
    // Walks code points so that a multi-byte character is copied whole; only values below 0x80 are
    // looked up in the forbidden set.
    for (std::size_t pos = 0; pos < base.size();) {
        const CodePoint cp = next_code_point(base, pos);
        const bool forbidden =
            cp.value < 0x20 ||
            (cp.value < 0x80 &&
             kForbiddenNameChars.find(static_cast<char>(cp.value)) != std::string_view::npos);
        replaced +=
            forbidden ? std::string_view(" ") : std::string_view(base).substr(pos, cp.length);
        pos += cp.length;
    }
    std::string joined;
    // Example: "AC/DC: Live" first becomes "AC DC  Live" and then joins as "AC DC Live".
    for (const auto piece : split_unicode_space(replaced)) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    std::size_t pos = 0;
    // Stops after 180 code points, so a name of 200 two-byte characters is cut at byte 360, never
    // inside a character.
    for (std::size_t count = 0; pos < joined.size() && count < kMaxBaseLength; ++count) {
        pos += next_code_point(joined, pos).length;
    }
    joined.resize(pos);
    // Runs after the cut so truncation cannot leave a trailing dot or space; an empty result is
    // reported by rename_to_base as an invalid name.
    while (!joined.empty() && (joined.back() == '.' || joined.back() == ' ')) {
        joined.pop_back();
    }
    return joined;
}

// "folder/" names the folder itself.
fs::path without_trailing_separator(fs::path path) {
    // Example: "dir/sub/" has no filename and becomes "dir/sub"; a root such as "/" has no
    // relative path and is kept.
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_media_files(const std::string& dir,
                                                                      const std::string& mode) {
    // Any mode other than "video" selects kMediaExtensions. An error while advancing ends the
    // listing with the files found so far, and the byte-wise sort fixes the order.
    const bool video = mode == "video";
    std::error_code error;
    fs::directory_iterator entries(fs::path(dir), error);
    if (error) {
        return std::unexpected("dossier illisible : " + error.message());
    }
    std::vector<std::string> files;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            break;
        }
        std::error_code entry_error;
        if (!entries->is_regular_file(entry_error)) {
            continue;
        }
        const auto extension = extension_of(entries->path().filename().native());
        if (!extension || !is_valid_utf8(*extension)) {
            continue;
        }
        // Compared after ASCII lowercasing, so "MP4" and "mp4" are treated alike.
        const std::string lower = ascii_lower(*extension);
        if (video ? list_contains(kVideoSourceExtensions, lower)
                  : list_contains(kMediaExtensions, lower)) {
            files.push_back(path_text(entries->path()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::expected<std::string, std::string> rename_file(const std::string& path,
                                                    const std::string& new_base) {
    return rename_to_base(path, new_base);
}

std::expected<std::string, std::string> rename_to_base(const std::string& path,
                                                       const std::string& new_base) {
    // Dropping the trailing separator lets "folder/" rename the folder itself, as its last
    // component.
    const fs::path old_path = without_trailing_separator(path);
    if (!exists_at(old_path)) {
        return std::unexpected(std::string("fichier introuvable"));
    }
    const std::string cleaned = clean_base_name(new_base);
    if (cleaned.empty()) {
        return std::unexpected(std::string("nom invalide"));
    }
    const auto extension = extension_of(old_path.filename().native());
    // Example: renaming "/m/Song.MP3" to "  Live|Take " gives "/m/Live Take.MP3"; the extension
    // keeps its case.
    const std::string new_name =
        extension && !extension->empty() ? cleaned + "." + *extension : cleaned;
    const fs::path new_path = old_path.parent_path() / new_name;
    // Renaming to the current name succeeds without touching the disk.
    if (new_path == old_path) {
        return path_text(new_path);
    }
    // rename_no_replace refuses to overwrite, so an existing target becomes a message that nothing
    // changed; any other failure passes its text through.
    if (auto renamed = rename_no_replace(old_path, new_path); !renamed) {
        if (is_exists_error(renamed.error())) {
            return std::unexpected(
                std::string("ce nom est déjà utilisé dans le dossier : rien n'a été modifié"));
        }
        return std::unexpected(renamed.error());
    }
    return path_text(new_path);
}

std::expected<void, std::string> open_file(const std::string& path) {
    std::error_code ignored;
    // A folder or a missing path both give the missing-file message.
    if (!fs::is_regular_file(fs::path(path), ignored)) {
        return std::unexpected(kMissingFile);
    }
    if (auto opened = open_with_desktop(path); !opened) {
        return std::unexpected(desktop_failure(opened.error()));
    }
    return {};
}

std::expected<void, std::string> show_in_folder(const std::string& path) {
    if (!exists_at(path)) {
        return std::unexpected(kMissingFile);
    }
    if (show_item_in_file_manager(path)) {
        return {};
    }
    // Fallback when the file manager cannot show the item: open its parent folder. Making the path
    // absolute gives a bare "a.mp4" a parent; if that fails and the parent is empty, the current
    // folder is opened.
    std::error_code ignored;
    fs::path parent =
        without_trailing_separator(fs::absolute(fs::path(path), ignored)).parent_path();
    if (parent.empty())
        parent = ".";
    if (auto opened = open_with_desktop(parent.native()); !opened) {
        return std::unexpected(desktop_failure(opened.error()));
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> read_text_list(const std::string& path) {
    auto content = read_file_bytes(path);
    if (!content) {
        return std::unexpected("lecture impossible : " + content.error());
    }
    // One invalid sequence anywhere rejects the whole file. Lines split on LF are trimmed of
    // Unicode blanks, and blank ones are dropped.
    if (!is_valid_utf8(*content)) {
        return std::unexpected(
            std::string("lecture impossible : stream did not contain valid UTF-8"));
    }
    std::vector<std::string> lines;
    std::string_view rest(*content);
    while (!rest.empty() && lines.size() < kMaxTextListLines) {
        const auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        line = trim_unicode_space(line);
        if (!line.empty()) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

}  // namespace lumaro
