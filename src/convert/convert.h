#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lib/json.h"

namespace lumaro {

struct App;

struct ProbeInfo {
    double duration = 0;  // null in JSON when not finite
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};
void to_json(Json& json, const ProbeInfo& info);

std::expected<ProbeInfo, std::string> probe_info(const std::string& path);

// The arguments of start_convert_job, as the page sends them.
struct ConvertRequest {
    std::string id;
    std::string kind;
    std::string input;
    std::optional<std::string> input2;
    std::string target;
    std::string dest;
    bool loudnorm = false;
};

// Runs one conversion or merge to its end on the calling (task) thread; progress and the
// outcome travel as events. Answers an error only when the job could not start.
std::expected<void, std::string> start_convert_job(App& app, const ConvertRequest& request);

}  // namespace lumaro
