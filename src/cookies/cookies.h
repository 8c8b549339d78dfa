#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib/json.h"

namespace lumaro {

struct CookiesStatus {
    bool present = false;
    std::optional<std::string> updated_at;  // whole seconds since 1970, as decimal text
};
void to_json(Json& json, const CookiesStatus& status);

std::expected<CookiesStatus, std::string> cookies_status();
std::expected<CookiesStatus, std::string> set_cookies_file(const std::string& source_path);
std::expected<void, std::string> clear_cookies_file();

}  // namespace lumaro
