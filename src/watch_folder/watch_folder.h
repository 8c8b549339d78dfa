#pragma once

#include <expected>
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
};
void to_json(Json& json, const WatchConfig& config);

// Never fails once the module is built: unreadable settings give the defaults.
std::expected<WatchConfig, std::string> get_watch_config();
std::expected<void, std::string> set_watch_config(App& app, const WatchConfig& config);

// Called once at startup, after the shared states exist: restarts the watch when the saved
// settings ask for it.
void start_watch_from_saved_settings(App& app);

}  // namespace lumaro
