#pragma once

#include <expected>
#include <string>

#include "lib/json.h"
#include "tools/locations.h"

namespace lumaro {

struct App;

// Installs every missing tool into the tools folder, reporting setup-progress events.
std::expected<ToolsStatus, std::string> setup_tools(App& app);

struct YtdlpUpdateResult {
    bool updated = false;
    std::string version;
};
void to_json(Json& json, const YtdlpUpdateResult& result);

// Lets yt-dlp replace itself ("-U") and reads what it reported.
std::expected<YtdlpUpdateResult, std::string> update_ytdlp(App& app);

}  // namespace lumaro
