#pragma once

#include <filesystem>
#include <optional>

namespace lumaro {

// The per-user folder where applications keep their data (the roaming application data
// folder on Windows, $XDG_DATA_HOME or ~/.local/share here). Empty when it cannot be known.
std::optional<std::filesystem::path> user_data_home();

// The user's download folder, as the desktop names it; empty when it cannot be resolved.
std::optional<std::filesystem::path> user_download_dir();

}  // namespace lumaro
