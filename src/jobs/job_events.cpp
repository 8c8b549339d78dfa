/*
 * Serialises the job event structs to JSON objects and publishes each one under its own event name
 * through an EventEmitter. Empty optionals are written as JSON null, and so is a non-finite
 * progress value, so every key is present in each emitted object.
 */
#include "jobs/job_events.h"

#include <cmath>

#include "lib/events.h"

namespace lumaro {
namespace {

template <class T>
Json optional_json(const std::optional<T>& value) {
    // Both branches are converted to Json so the conditional has a single type; an empty optional
    // yields null rather than a missing key.
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

void to_json(Json& json, const JobMeta& meta) {
    json = Json::object();
    json["id"] = meta.id;
    json["title"] = meta.title;
    json["upload_date"] = meta.upload_date;
}

void to_json(Json& json, const JobProgress& progress) {
    json = Json::object();
    json["id"] = progress.id;
    json["progress"] = std::isfinite(progress.progress) ? Json(progress.progress) : Json(nullptr);
    json["speed"] = progress.speed;
    json["eta"] = progress.eta;
    json["item_index"] = optional_json(progress.item_index);
    json["item_count"] = optional_json(progress.item_count);
    json["item_title"] = optional_json(progress.item_title);
}

void to_json(Json& json, const JobDone& done) {
    json = Json::object();
    json["id"] = done.id;
    json["ok"] = done.ok;
    json["error"] = optional_json(done.error);
    json["files"] = done.files;
}

void emit_job_meta(EventEmitter& events, const JobMeta& meta) { events.emit("job-meta", meta); }

void emit_job_progress(EventEmitter& events, const JobProgress& progress) {
    events.emit("job-progress", progress);
}

void emit_job_done(EventEmitter& events, const JobDone& done) { events.emit("job-done", done); }

}  // namespace lumaro
