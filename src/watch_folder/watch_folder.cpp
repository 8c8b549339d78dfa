#include "watch_folder/watch_folder.h"

#include "lib/not_available.h"

namespace lumaro {

void to_json(Json& json, const WatchConfig& config) {
    json = Json::object();
    json["enabled"] = config.enabled;
    json["folder"] = config.folder;
    json["kind"] = config.kind;
    json["target"] = config.target;
    json["loudnorm"] = config.loudnorm;
}

std::expected<WatchConfig, std::string> get_watch_config() {
    return std::unexpected(not_available("get_watch_config"));
}

std::expected<void, std::string> set_watch_config(App&, const WatchConfig&) {
    return std::unexpected(not_available("set_watch_config"));
}

void start_watch_from_saved_settings(App&) {}

}  // namespace lumaro
