#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace lumaro {

// Renames `from` to `to` only when nothing exists at `to`; never replaces. On failure answers
// the system's error text; the text of EEXIST (see is_exists_error) means the target exists.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

// True for the error text rename_no_replace answers when the target already exists.
bool is_exists_error(const std::string& error);

// Creates an empty file at `path`, failing with std::errc::file_exists when anything (a file,
// a folder, even a dangling link) is already there.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path);

// The whole content of a file; the system's error text when it cannot be opened or read.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace lumaro
