/*
 * Manages the per-user XDG autostart entry: the entry path comes from the configuration folder,
 * and the enable, disable and query calls all work on that one file. Enabling checks the program
 * path, writes a complete desktop entry to a sibling .tmp file and renames it over the entry, so
 * readers see either the old file or the new one. Every failure text carries the same French
 * prefix from failure().
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lumaro {
namespace {

constexpr const char* kEntryName = "org.velantis.lumaro.desktop";

// XDG_CONFIG_HOME wins only when absolute, else $HOME/.config; an empty path means neither is
// usable, and callers treat it as no location.
std::filesystem::path config_home() {
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') {
        return value;
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return {};
}

std::string failure(const std::string& cause) { return "démarrage automatique : " + cause; }

}  // namespace

std::filesystem::path autostart_entry_path() {
    const auto home = config_home();
    if (home.empty()) {
        return {};
    }
    return home / "autostart" / kEntryName;
}

bool autostart_enabled() {
    const auto path = autostart_entry_path();
    std::ifstream in(path);
    if (path.empty() || !in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Only an exact Hidden=true line disables; a line with spaces around the equals sign or in
        // another case still counts as enabled.
        if (line == "Hidden=true") {
            return false;
        }
    }
    return true;
}

// Example: a"b becomes "a\\"b" and 50% becomes "50%%", each with its surrounding quotes.
std::string desktop_exec_argument(std::string_view argument) {
    // Exec quoting: inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; a
    // literal `%` is doubled. The entry's string syntax then doubles every backslash.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '\\') {
            quoted += "\\\\\\";  // escaped for Exec, then each backslash doubled
        } else if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& program) {
    const std::string text = program.string();
    // A relative path or a line break would not give a usable Exec line, so both are refused
    // before anything is written.
    if (!program.is_absolute() || text.find_first_of("\n\r") != std::string::npos) {
        return std::unexpected(failure("chemin du programme inutilisable"));
    }
    const auto path = autostart_entry_path();
    if (path.empty()) {
        return std::unexpected(failure("dossier de configuration introuvable"));
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return std::unexpected(failure(error.message()));
    }
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Lumaro\n"
          << "Comment=Téléchargeur vidéo & audio\n"
          << "Exec=" << desktop_exec_argument(text) << "\n"
          << "Icon=org.velantis.lumaro\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << entry.str();
        out.flush();
        if (!out) {
            // errno is read before remove() so that the cleanup cannot replace the cause.
            const std::string cause = std::strerror(errno);
            std::filesystem::remove(temporary, error);
            return std::unexpected(failure(cause));
        }
    }
    // rename replaces any older entry in one step; on failure the temporary file is removed and
    // the entry is left as it was.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(failure(error.message()));
    }
    return {};
}

std::expected<void, std::string> disable_autostart() {
    const auto path = autostart_entry_path();
    if (path.empty()) {
        return {};
    }
    std::error_code error;
    // An entry that is already missing is not an error for remove, so disabling twice succeeds.
    std::filesystem::remove(path, error);
    if (error) {
        return std::unexpected(failure(error.message()));
    }
    return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(failure(error.message()));
    }
    return path;
}

}  // namespace lumaro
