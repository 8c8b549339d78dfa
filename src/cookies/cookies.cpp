#include "cookies/cookies.h"

#include "lib/not_available.h"

namespace lumaro {

void to_json(Json& json, const CookiesStatus& status) {
    json = Json::object();
    json["present"] = status.present;
    json["updated_at"] = status.updated_at ? Json(*status.updated_at) : Json(nullptr);
}

std::expected<CookiesStatus, std::string> cookies_status() {
    return std::unexpected(not_available("cookies_status"));
}

std::expected<CookiesStatus, std::string> set_cookies_file(const std::string&) {
    return std::unexpected(not_available("set_cookies_file"));
}

std::expected<void, std::string> clear_cookies_file() {
    return std::unexpected(not_available("clear_cookies_file"));
}

}  // namespace lumaro
