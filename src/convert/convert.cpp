#include "convert/convert.h"

#include <cmath>

#include "lib/not_available.h"

namespace lumaro {

void to_json(Json& json, const ProbeInfo& info) {
    json = Json::object();
    json["duration"] = std::isfinite(info.duration) ? Json(info.duration) : Json(nullptr);
    json["width"] = info.width ? Json(*info.width) : Json(nullptr);
    json["height"] = info.height ? Json(*info.height) : Json(nullptr);
}

std::expected<ProbeInfo, std::string> probe_info(const std::string&) {
    return std::unexpected(not_available("probe_info"));
}

std::expected<void, std::string> start_convert_job(App&, const ConvertRequest&) {
    return std::unexpected(not_available("start_convert_job"));
}

}  // namespace lumaro
