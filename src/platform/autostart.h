#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumaro {

// Start at login for the current user: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/org.velantis.lumaro.desktop) that starts the program without
// arguments.
std::filesystem::path autostart_entry_path();

// True when the entry exists and the desktop is not told to skip it (Hidden=true).
bool autostart_enabled();

// Writes the entry for `program` atomically, replacing an older one.
std::expected<void, std::string> enable_autostart(const std::filesystem::path& program);

// Removes the entry; not registered is not an error.
std::expected<void, std::string> disable_autostart();

// The running program's own file, as the start entry should name it.
std::expected<std::filesystem::path, std::string> current_executable();

// Quotes one argument for the Exec key of a desktop entry, already escaped for the entry's
// string syntax, so that the desktop starts exactly `argument`.
std::string desktop_exec_argument(std::string_view argument);

}  // namespace lumaro
