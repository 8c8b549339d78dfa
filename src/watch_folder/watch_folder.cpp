/*
 * Keeps the watch-folder setting on disk and runs a background watch that converts media files
 * arriving in a folder. set_watch_config stops any running watch, validates and saves the new
 * setting, then arms a fresh stop signal and starts a watch; start_watch_from_saved_settings
 * starts one from the saved file. start_watch creates a "Converti" subfolder and hands a
 * DirWatcher to a task thread running watch_loop, which spawns one convert_when_settled task for
 * each new file. The timings are shared process-wide behind a mutex so tests can shorten them
 * before a watch starts.
 */
#include "watch_folder/watch_folder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "convert/convert.h"
#include "convert/recipes.h"
#include "lib/app.h"
#include "lib/utf8.h"
#include "platform/dir_watcher.h"
#include "tools/locations.h"
#include "watch_folder/uuid.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// Guards g_timings. The timings are copied once when watch_loop starts, so a change applies only
// to watches started afterwards.
std::mutex g_timings_mutex;
WatchTimings g_timings;

WatchTimings current_timings() {
    std::lock_guard lock(g_timings_mutex);
    return g_timings;
}

// All five members must be present with the right JSON type; one missing or mistyped member
// refuses the whole object, while extra members are ignored.
std::optional<WatchConfig> config_from_object(const Json& object) {
    WatchConfig config;
    const auto string_member = [&](const char* name, std::string& into) {
        const auto found = object.find(name);
        if (found == object.end() || !found->is_string()) return false;
        into = found->get<std::string>();
        return true;
    };
    const auto bool_member = [&](const char* name, bool& into) {
        const auto found = object.find(name);
        if (found == object.end() || !found->is_boolean()) return false;
        into = found->get<bool>();
        return true;
    };
    // The && chain stops at the first member that fails.
    if (bool_member("enabled", config.enabled) && string_member("folder", config.folder) &&
        string_member("kind", config.kind) && string_member("target", config.target) &&
        bool_member("loudnorm", config.loudnorm)) {
        return config;
    }
    return std::nullopt;
}

// The positional form [enabled, folder, kind, target, loudnorm], for example [true, "<folder>",
// "audio", "<target>", false]; any other length or type refuses it.
std::optional<WatchConfig> config_from_array(const Json& array) {
    if (array.size() != 5 || !array[0].is_boolean() || !array[1].is_string() ||
        !array[2].is_string() || !array[3].is_string() || !array[4].is_boolean()) {
        return std::nullopt;
    }
    return WatchConfig{array[0].get<bool>(), array[1].get<std::string>(),
                       array[2].get<std::string>(), array[3].get<std::string>(),
                       array[4].get<bool>()};
}

// An empty string means valid. The kind and target are checked before the folder, so a bad kind is
// reported first.
std::string validate(const WatchConfig& config) {
    if (config.kind == "audio") {
        if (!list_contains(kAudioTargets, config.target)) return "format cible invalide";
    } else if (config.kind == "convert-video") {
        if (!list_contains(kVideoTargets, config.target)) return "format cible invalide";
    } else {
        return "type de traitement invalide";
    }
    std::error_code error;
    // With an error_code, an unreadable path counts as a missing folder.
    if (!fs::is_directory(config.folder, error)) return "dossier introuvable";
    return {};
}

// The whole file is replaced through a temporary name, so a crash mid-write never leaves a
// torn document that would silently switch the watch off at the next start.
void save_config(const WatchConfig& config) {
    const fs::path path = watch_config_path();
    // The temporary file sits in the same folder, so the rename replaces the document in one step.
    const fs::path temporary = path.parent_path() / ".watch_folder.json.tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << Json(config).dump();
        // On a failed write, the temporary file is removed and the old document stays; the caller
        // is not told.
        if (!file.flush()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return;
        }
    }
    std::error_code ignored;
    // A failed rename is ignored as well.
    fs::rename(temporary, path, ignored);
}

// Compares non-empty path components, so a trailing separator does not matter: "/m/in/" and
// "/m/in" are the same folder.
bool same_folder(const fs::path& a, const fs::path& b) {
    const auto components = [](const fs::path& path) {
        std::vector<fs::path> parts;
        for (const auto& part : path) {
            if (!part.empty()) parts.push_back(part);
        }
        return parts;
    };
    return components(a) == components(b);
}

bool has_media_extension(const fs::path& path) {
    // ".MKV" becomes "mkv" once the dot is dropped and the letters are lowered; an extension that
    // is not valid UTF-8 is refused.
    std::string extension = path.extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    if (!is_valid_utf8(extension)) return false;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return list_contains(kMediaExtensions, extension);
}

// Runs on its own task thread: waits for the file to stop growing, then converts it.
void convert_when_settled(App& app, const WatchConfig& config, const fs::path& file,
                          const fs::path& output, const WatchTimings& timings) {
    bool have_previous = false;
    std::uintmax_t previous = 0;
    // Up to size_checks probes. The loop stops when two readable sizes in a row are equal;
    // otherwise the file is converted after the last probe anyway.
    for (int check = 0; check < timings.size_checks; ++check) {
        std::this_thread::sleep_for(timings.size_check);
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (error) {
            have_previous = false;  // an unreadable size starts the comparison over
            continue;
        }
        // Sizes 10, 20, 20 stop the loop at the third probe.
        if (have_previous && previous == size) break;
        previous = size;
        have_previous = true;
    }
    std::error_code error;
    // A file that has vanished, or is no longer a regular file, is dropped silently.
    if (!fs::is_regular_file(file, error)) return;
    ConvertRequest request{.id = new_uuid_v4(),
                           .kind = config.kind,
                           .input = path_text(file),
                           .input2 = std::nullopt,
                           .target = config.target,
                           .dest = path_text(output),
                           .loudnorm = config.loudnorm};
    (void)start_convert_job(app, request);  // failures are silent; the job's events stand
}

// Runs on a task thread until its stop signal fires or the watcher fails.
void watch_loop(App& app, DirWatcher watcher, std::shared_ptr<StopSignal> stop,
                WatchConfig config, fs::path output) {
    // The timings are copied once, for the whole life of this loop.
    const WatchTimings timings = current_timings();
    const fs::path folder(config.folder);
    // Holds every path already handed to a converter, so repeated change events for a growing file
    // start only one job. A path stays in the set for the rest of this watch, so a file re-created
    // under the same name is not converted again.
    std::set<fs::path> handed_over;
    while (!stop->stop_requested()) {
        const auto changed = watcher.wait(timings.turn);
        // wait returns after at most timings.turn, so the stop signal is checked at least that
        // often; a closed watcher ends the loop.
        if (watcher.closed()) break;
        for (const auto& path : changed) {
            std::error_code error;
            // Only regular files lying directly in the watched folder and carrying a media
            // extension pass. Files in "Converti" fail the same_folder test, so results are not
            // converted again.
            if (handed_over.contains(path) || !fs::is_regular_file(path, error) ||
                !same_folder(path.parent_path(), folder) || !has_media_extension(path)) {
                continue;
            }
            handed_over.insert(path);
            // config, path, output and timings are copied into the task; app is captured by
            // reference.
            app.tasks.spawn([&app, config, path, output, timings] {
                convert_when_settled(app, config, path, output, timings);
            });
        }
    }
}

void start_watch(App& app, const WatchConfig& config, std::shared_ptr<StopSignal> stop) {
    // The output folder lies inside the watched folder.
    const fs::path output = fs::path(config.folder) / "Converti";
    std::error_code error;
    fs::create_directories(output, error);
    // If the output folder cannot be created, no watch starts and nothing is reported.
    if (error) return;
    auto watcher = DirWatcher::create();
    if (!watcher) {
        std::fprintf(stderr, "[watch-folder] init impossible : %s\n", watcher.error().c_str());
        return;
    }
    if (auto watching = watcher->watch(config.folder); !watching) {
        std::fprintf(stderr, "[watch-folder] surveillance impossible : %s\n",
                     watching.error().c_str());
        return;
    }
    // The watcher moves into a shared_ptr captured by the task, then into watch_loop, which owns
    // it for the rest of the loop.
    app.tasks.spawn([&app, watcher = std::make_shared<DirWatcher>(std::move(*watcher)),
                     stop = std::move(stop), config, output]() mutable {
        watch_loop(app, std::move(*watcher), std::move(stop), std::move(config), output);
    });
}

}  // namespace

void to_json(Json& json, const WatchConfig& config) {
    json = Json::object();
    json["enabled"] = config.enabled;
    json["folder"] = config.folder;
    json["kind"] = config.kind;
    json["target"] = config.target;
    json["loudnorm"] = config.loudnorm;
}

std::optional<WatchConfig> parse_watch_config(std::string_view document) {
    // The parser keeps the last of two equal keys; a repeated member must refuse the
    // document instead, so the record's keys are collected as they are read. Unknown
    // members are ignored, repeated or not.
    std::vector<std::string> keys;
    bool repeated = false;
    const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event,
                                                  Json& parsed) {
        // Only keys at depth 1, the top-level record's members, are collected.
        if (event == Json::parse_event_t::key && depth == 1) {
            std::string key = parsed.get<std::string>();
            constexpr std::array<std::string_view, 5> kMembers = {"enabled", "folder", "kind",
                                                                  "target", "loudnorm"};
            if (!list_contains(kMembers, key)) return true;
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) repeated = true;
            keys.push_back(std::move(key));
        }
        return true;
    };
    // The third argument, false, turns off exceptions, so malformed text comes back as a discarded
    // value.
    const Json json = Json::parse(document, note_keys, false);
    if (json.is_discarded()) return std::nullopt;
    if (json.is_object()) {
        // A repeated known member refuses the whole object.
        if (repeated) return std::nullopt;
        return config_from_object(json);
    }
    if (json.is_array()) return config_from_array(json);
    return std::nullopt;
}

// Falls back to the working directory when there is no per-user data folder.
fs::path watch_config_path() {
    fs::path dir;
    try {
        dir = app_data_dir();
    } catch (const std::exception&) {
        dir = fs::current_path();
    }
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir / "watch_folder.json";
}

std::expected<WatchConfig, std::string> get_watch_config() {
    std::ifstream file(watch_config_path(), std::ios::binary);
    // A missing or unreadable file, like an unparsable one, yields the default setting; no error
    // is returned on either path.
    if (!file) return WatchConfig{};
    std::ostringstream text;
    text << file.rdbuf();
    return parse_watch_config(text.str()).value_or(WatchConfig{});
}

std::expected<void, std::string> set_watch_config(App& app, const WatchConfig& config) {
    // The stop comes first, so a rejected setting still leaves the old watch stopped and the saved
    // file unchanged. A disabled setting is saved without validation.
    app.watch.slot.stop();
    if (config.enabled) {
        if (std::string failure = validate(config); !failure.empty()) {
            return std::unexpected(std::move(failure));
        }
    }
    save_config(config);
    if (config.enabled) {
        // arm() returns the new stop signal that the watch loop will poll.
        start_watch(app, config, app.watch.slot.arm());
    }
    return {};
}

void start_watch_from_saved_settings(App& app) {
    const WatchConfig config = get_watch_config().value_or(WatchConfig{});
    std::error_code error;
    // A folder that has gone away starts no watch and reports nothing; kind and target are not
    // checked on this path.
    if (!config.enabled || !fs::is_directory(config.folder, error)) return;
    start_watch(app, config, app.watch.slot.arm());
}

// Applies to watches started after this call.
void set_watch_timings_for_tests(const WatchTimings& timings) {
    std::lock_guard lock(g_timings_mutex);
    g_timings = timings;
}

}  // namespace lumaro
