/*
 * Declares the three job event payloads, each keyed by the job id: metadata, progress and the
 * final outcome. It also declares their JSON conversions and the helpers that emit them.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace lumaro {

class EventEmitter;

struct JobMeta {
    std::string id;
    std::string title;
    std::string upload_date;
};

struct JobProgress {
    std::string id;
    double progress = 0;  // percent of the current item; null in JSON when not finite
    std::string speed;
    std::string eta;
    // Each of the three optionals below is written as JSON null when empty, never left out of the
    // object.
    std::optional<std::uint32_t> item_index;
    std::optional<std::uint32_t> item_count;
    std::optional<std::string> item_title;
};

struct JobDone {
    std::string id;
    bool ok = false;
    std::optional<std::string> error;  // absent exactly when ok
    std::vector<std::string> files;
};

void to_json(Json& json, const JobMeta& meta);
void to_json(Json& json, const JobProgress& progress);
void to_json(Json& json, const JobDone& done);

void emit_job_meta(EventEmitter& events, const JobMeta& meta);
void emit_job_progress(EventEmitter& events, const JobProgress& progress);
void emit_job_done(EventEmitter& events, const JobDone& done);

}  // namespace lumaro
