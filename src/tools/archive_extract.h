#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace lumaro {

// Unpacks the entries whose bare file name (the part after the last `/` or `\`) is exactly
// one of `wanted` from a ZIP or tar.xz archive, flat into `folder`, as executables (0755).
// Every entry is opened, wanted or not: an encrypted entry, an unsupported method, a CRC
// mismatch or any reader warning fails the whole extraction with the reader's message.
// Each file is written under a temporary name and renamed into place only once complete, so
// a failure never leaves a truncated tool under its real name; a later duplicate wins.
// Fails with "archive inattendue : … introuvable(s) dans le zip téléchargé" naming the
// wanted names not found. Blocking; runs on the caller's thread.
std::expected<void, std::string> extract_tools(const std::filesystem::path& archive,
                                               const std::filesystem::path& folder,
                                               const std::vector<std::string>& wanted);

}  // namespace lumaro
