#include "tools/installer.h"

#include "lib/not_available.h"

namespace lumaro {

void to_json(Json& json, const YtdlpUpdateResult& result) {
    json = Json::object();
    json["updated"] = result.updated;
    json["version"] = result.version;
}

std::expected<ToolsStatus, std::string> setup_tools(App&) {
    return std::unexpected(not_available("setup_tools"));
}

std::expected<YtdlpUpdateResult, std::string> update_ytdlp(App&) {
    return std::unexpected(not_available("update_ytdlp"));
}

}  // namespace lumaro
