#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumaro {

enum class RenameOutcome { moved, target_exists, failed };

// Moves `from` to `to` in one step that never replaces: when something already exists at `to`
// (even if it appeared a moment ago, from another thread or process), nothing moves and the
// answer is target_exists. Both paths must lie on the same volume.
RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts `bytes` at `path` readable and writable by the owner only. The bytes go to a fresh
// private file in the same folder which then replaces `path` at once, so no other user can
// ever read a partial or earlier-permission copy. Fails with the system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes);

}  // namespace lumaro
