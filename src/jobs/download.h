#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace lumaro {

struct App;

// The arguments of start_job, as the page sends them.
struct DownloadRequest {
    std::string id;
    std::string url;
    std::string format;
    std::string dest;
    bool playlist = false;
    std::optional<std::vector<std::uint32_t>> items;
    std::optional<std::string> subs_mode;
    std::optional<std::string> subs_langs;
    std::optional<std::string> section;
    std::optional<std::string> rate_limit;
};

// Runs one download to its end on the calling (task) thread; progress and the outcome travel
// as events. Answers an error only when the job could not start.
std::expected<void, std::string> start_job(App& app, const DownloadRequest& request);

struct PlaylistEntry {
    std::uint32_t index = 0;
    std::string title;
    std::optional<double> duration;
};

struct InspectResult {
    bool is_playlist = false;
    std::string title;
    std::vector<PlaylistEntry> entries;
};
void to_json(Json& json, const InspectResult& result);

std::expected<InspectResult, std::string> inspect_url(App& app, const std::string& url);

}  // namespace lumaro
