#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/json.h"
#include "lib/stop_signal.h"

namespace lumaro {

struct App;

// The watch folder's runtime state: at most one running watch's stop signal.
struct WatchState {
    StopSlot slot;
};

struct WatchConfig {
    bool enabled = false;
    std::string folder;
    std::string kind;
    std::string target;
    bool loudnorm = false;

    bool operator==(const WatchConfig&) const = default;
};
void to_json(Json& json, const WatchConfig& config);

// Reads a saved settings document. Any layout of the object, members in any order and
// unknown members are accepted, and so is the array form [enabled, folder, kind, target,
// loudnorm]; a missing, ill-typed or repeated member, or text after the document, is not.
std::optional<WatchConfig> parse_watch_config(std::string_view document);

std::filesystem::path watch_config_path();

// Never fails: unreadable settings give the defaults (watch off).
std::expected<WatchConfig, std::string> get_watch_config();

// Stops the running watch, then (when enabled) validates, saves and restarts. Main thread.
std::expected<void, std::string> set_watch_config(App& app, const WatchConfig& config);

// Called once at startup, after the shared states exist: restarts the watch when the saved
// settings ask for it. Main thread.
void start_watch_from_saved_settings(App& app);

// How often the worker looks at its stop signal, and how a dropped file's size is watched
// until it settles. Tests shorten them; the product uses the defaults.
struct WatchTimings {
    std::chrono::milliseconds turn{500};
    std::chrono::milliseconds size_check{500};
    int size_checks = 40;
};
void set_watch_timings_for_tests(const WatchTimings& timings);

}  // namespace lumaro
