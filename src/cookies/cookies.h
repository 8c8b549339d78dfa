#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/json.h"

namespace lumaro {

struct CookiesStatus {
    bool present = false;
    std::optional<std::string> updated_at;  // whole seconds since 1970, as decimal text
};
void to_json(Json& json, const CookiesStatus& status);

// Where the imported cookies file is kept: "cookies.txt" in the application data folder,
// which is created if missing. Fails with "app_data_dir indisponible".
std::expected<std::filesystem::path, std::string> cookies_path();

// The stored file is a secret: it is written readable by its owner only, and its content
// is never logged or shown.
std::expected<CookiesStatus, std::string> cookies_status();
std::expected<CookiesStatus, std::string> set_cookies_file(const std::string& source_path);
std::expected<void, std::string> clear_cookies_file();

}  // namespace lumaro
