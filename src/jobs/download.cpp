#include "jobs/download.h"

#include <cmath>

#include "lib/not_available.h"

namespace lumaro {

void to_json(Json& json, const InspectResult& result) {
    json = Json::object();
    json["is_playlist"] = result.is_playlist;
    json["title"] = result.title;
    Json entries = Json::array();
    for (const auto& entry : result.entries) {
        Json item = Json::object();
        item["index"] = entry.index;
        item["title"] = entry.title;
        item["duration"] = entry.duration && std::isfinite(*entry.duration) ? Json(*entry.duration)
                                                                             : Json(nullptr);
        entries.push_back(std::move(item));
    }
    json["entries"] = std::move(entries);
}

std::expected<void, std::string> start_job(App&, const DownloadRequest&) {
    return std::unexpected(not_available("start_job"));
}

std::expected<InspectResult, std::string> inspect_url(App&, const std::string&) {
    return std::unexpected(not_available("inspect_url"));
}

}  // namespace lumaro
