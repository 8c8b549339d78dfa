#include "jobs/download.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include "convert/probe.h"
#include "jobs/child_io.h"
#include "jobs/job_events.h"
#include "jobs/ytdlp_args.h"
#include "lib/app.h"
#include "lib/json.h"
#include "lib/unicode_space.h"
#include "lib/utf8.h"
#include "platform/fs_ops.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

constexpr std::size_t kStagingIdChars = 8;
constexpr std::size_t kMaxPlaylistEntries = 500;
constexpr std::size_t kMaxInspectErrorChars = 300;
// yt-dlp's JSON is a few levels deep; a far deeper document is not a yt-dlp answer and would
// only cost memory to build.
constexpr std::size_t kMaxInspectNesting = 1000;

constexpr std::string_view kMetaMarker = "LMMETA|";
constexpr std::string_view kProgressMarker = "LMPROG|";
constexpr std::size_t kProgressFields = 5;

std::string trimmed(std::string_view text) {
    return std::string(trim_unicode_space(text));
}

std::size_t count_chars(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// First `count` characters of UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    while (end < text.size() && count > 0) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
        --count;
    }
    return text.substr(0, end);
}

// The staging folder's name for a job identifier. Its first characters become part of a path
// that is later removed with everything in it, so they must form a plain name: an identifier
// that could climb out of the destination is refused like a short one.
std::optional<std::string> staging_name(const std::string& id) {
    if (count_chars(id) < kStagingIdChars) {
        return std::nullopt;
    }
    const std::string_view head = first_chars(id, kStagingIdChars);
    if (head.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    return ".lm-" + std::string(head);
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<JobMeta> parse_meta_line(const std::string& id, std::string_view line) {
    if (line.rfind(kMetaMarker, 0) != 0) {
        return std::nullopt;
    }
    line.remove_prefix(kMetaMarker.size());
    const auto bar = line.find('|');
    JobMeta meta{.id = id, .title = trimmed(line.substr(0, bar))};
    if (bar != std::string_view::npos) {
        meta.upload_date = trimmed(line.substr(bar + 1));
    }
    return meta;
}

std::optional<JobProgress> parse_progress_line(const std::string& id, std::string_view line) {
    if (line.rfind(kProgressMarker, 0) != 0) {
        return std::nullopt;
    }
    line.remove_prefix(kProgressMarker.size());
    std::vector<std::string_view> fields;
    for (;;) {
        const auto bar = line.find('|');
        fields.push_back(line.substr(0, bar));
        if (bar == std::string_view::npos) {
            break;
        }
        line.remove_prefix(bar + 1);
    }
    if (fields.size() < kProgressFields) {
        return std::nullopt;
    }
    std::string_view percent = trim_unicode_space(fields[0]);
    while (percent.ends_with('%')) {
        percent.remove_suffix(1);
    }
    JobProgress progress{
        .id = id,
        .progress = parse_decimal(percent).value_or(0),
        .speed = trimmed(fields[1]),
        .eta = trimmed(fields[2]),
        .item_index = parse_count(trim_unicode_space(fields[3])),
        .item_count = parse_count(trim_unicode_space(fields[4])),
    };
    if (fields.size() > kProgressFields) {
        // A title may itself hold "|": everything after the fifth field is the title.
        std::string title;
        for (std::size_t i = kProgressFields; i < fields.size(); ++i) {
            title += (i == kProgressFields ? "" : "|") + std::string(fields[i]);
        }
        progress.item_title = trimmed(title);
    }
    return progress;
}

// The output reader: marked lines become job-meta and job-progress events. Runs on the
// job's stdout reader thread.
void read_marked_lines(App& app, const std::string& id, int fd) {
    read_lines(fd, [&](std::string line) {
        try {
            if (auto meta = parse_meta_line(id, line)) {
                emit_job_meta(app.events, *meta);
            } else if (auto progress = parse_progress_line(id, line)) {
                emit_job_progress(app.events, *progress);
            }
        } catch (...) {
            // A failing event sink must not stop the draining of yt-dlp's output.
        }
    });
}

// The error reader: the last line holding "ERROR" is kept whole. Runs on the job's stderr
// reader thread.
void read_error_lines(LastError& last_error, int fd) {
    read_lines(fd, [&](std::string line) {
        if (line.find("ERROR") != std::string::npos) {
            last_error.set(std::move(line));
        }
    });
}

// yt-dlp's per-format downloads, named "<title>.f<format number>.<ext>", which a merge
// leaves behind.
bool is_intermediate_stream(std::string_view name) {
    const auto marker = name.rfind(".f");
    if (marker == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = name.substr(marker + 2);
    const auto dot = rest.find('.');
    return dot != std::string_view::npos && dot > 0 &&
           std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dot),
                       [](char c) { return c >= '0' && c <= '9'; });
}

struct NameParts {
    std::string stem;
    std::string extension;
};

NameParts name_parts(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return {name, ""};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// In a split download yt-dlp converts the video into the chosen container before extracting
// its audio, and "-k" then keeps the download it converted from next to the converted video.
// That source shares the video's stem and has neither the container's nor the audio's
// extension.
bool is_conversion_source(const std::string& name, const std::vector<std::string>& names,
                          const SplitOutputs& split) {
    const NameParts parts = name_parts(name);
    if (parts.extension == split.container || parts.extension == split.audio) {
        return false;
    }
    const std::string converted = parts.stem + "." + split.container;
    return std::find(names.begin(), names.end(), converted) != names.end();
}

// Moves `from` into `dest` under the first free name among "N", "<stem> (1).<ext>", … The
// move itself refuses to replace, so a name taken meanwhile (by another job finishing into
// the same folder) only moves the file on to the next name.
std::optional<std::filesystem::path> place_file(const std::filesystem::path& from,
                                                const std::filesystem::path& dest,
                                                const std::string& name) {
    const NameParts parts = name_parts(name);
    for (std::uint64_t k = 0;; ++k) {
        const std::filesystem::path target =
            dest / (k == 0 ? name : parts.stem + " (" + std::to_string(k) + ")." + parts.extension);
        const auto moved = rename_no_replace(from, target);
        if (moved) {
            return target;
        }
        if (!is_exists_error(moved.error())) {
            return std::nullopt;
        }
    }
}

// Moves what yt-dlp produced from the staging folder into the destination; answers the placed
// paths in listing order. Leftovers are deleted, and a file that cannot be moved stays behind
// to go with the staging folder.
std::vector<std::string> collect_outputs(const std::filesystem::path& staging,
                                         const std::filesystem::path& dest,
                                         const std::optional<SplitOutputs>& split) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator entry(staging, error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    if (error) {
        return {};
    }
    std::vector<std::string> placed;
    for (const std::string& name : names) {
        const std::filesystem::path from = staging / name;
        if (name.ends_with(".part") || name.ends_with(".ytdl") || is_intermediate_stream(name) ||
            (split && is_conversion_source(name, names, *split))) {
            std::filesystem::remove(from, error);
            continue;
        }
        if (const auto target = place_file(from, dest, name)) {
            placed.push_back(path_text(*target));
        }
    }
    return placed;
}

// Runs a started yt-dlp to its end: registration, the two readers, the outcome, the
// placement of its files and the one job-done. Runs on the start_job task's thread.
std::expected<void, std::string> run_job(App& app, const std::string& id, ChildProcess& child,
                                         const std::filesystem::path& staging,
                                         const std::filesystem::path& dest,
                                         const std::optional<SplitOutputs>& split) {
    app.jobs.register_job(id, child.pid());
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();
    if (!out.valid() || !err.valid()) {
        app.jobs.unregister_job(id);
        return std::unexpected(
            std::string(out.valid() ? "stderr indisponible" : "stdout indisponible"));
    }
    LastError last_error;
    std::expected<int, std::string> exit_code;
    {
        // Both readers are joined before the outcome is read, so the error line reported is
        // really the last one printed and no job-progress follows job-done.
        std::jthread out_reader([&] { read_marked_lines(app, id, out.get()); });
        std::jthread err_reader([&] { read_error_lines(last_error, err.get()); });
        exit_code = child.wait();
        // Whatever yt-dlp left running in its group (an ffmpeg it started) would hold the
        // pipes open, so the readers would never end, and could still write into the staging
        // folder: the group ends with its leader. The unreaped leader keeps the group's id
        // from being reused meanwhile.
        kill_process_tree(child.pid());
    }
    if (!exit_code) {
        app.jobs.unregister_job(id);
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return std::unexpected(exit_code.error());
    }
    JobDone done{.id = id};
    if (*exit_code != 0) {
        const std::string line = last_error.get();
        done.error = line.empty() ? "téléchargement annulé ou échoué" : line;
    } else {
        done.files = collect_outputs(staging, dest, split);
        if (done.files.empty()) {
            done.error = "aucun fichier produit";
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    app.jobs.unregister_job(id);
    // Only now may the process id be reused: a cancel could otherwise hit a stranger.
    child.reap();
    done.ok = !done.error;
    emit_job_done(app.events, done);
    return {};
}

// Stops a JSON parse as soon as the document nests deeper than the limit.
class NestingLimit {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return ++depth_ <= kMaxInspectNesting; }
    bool key(std::string&) { return true; }
    bool end_object() { return --depth_, true; }
    bool start_array(std::size_t) { return ++depth_ <= kMaxInspectNesting; }
    bool end_array() { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    std::size_t depth_ = 0;
};

std::optional<Json> parse_ytdlp_json(const std::string& text) {
    NestingLimit limit;
    if (!Json::sax_parse(text, &limit)) {
        return std::nullopt;
    }
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    return document;
}

// The first standard-error line holding "ERROR", cut to 300 characters.
std::string inspection_error(const std::string& stderr_bytes) {
    const std::string text = utf8_lossy(stderr_bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.find("ERROR") != std::string_view::npos) {
            return std::string(first_chars(line, kMaxInspectErrorChars));
        }
    }
    return "analyse impossible";
}

InspectResult inspection_result(const Json& document, const std::string& address) {
    const auto text_member = [&](const Json& object, const char* key) -> const std::string* {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                           : nullptr;
    };
    InspectResult result;
    const std::string* title = document.is_object() ? text_member(document, "title") : nullptr;
    const auto type = document.is_object() ? document.find("_type") : document.end();
    if (type == document.end() || *type != "playlist") {
        result.title = title ? *title : address;
        return result;
    }
    result.is_playlist = true;
    result.title = title ? *title : "Playlist";
    const auto entries = document.find("entries");
    if (entries == document.end() || !entries->is_array()) {
        return result;
    }
    for (const Json& entry : *entries) {
        if (result.entries.size() == kMaxPlaylistEntries) {
            break;
        }
        PlaylistEntry item{.index = static_cast<std::uint32_t>(result.entries.size() + 1),
                           .title = "Sans titre"};
        if (entry.is_object()) {
            if (const std::string* entry_title = text_member(entry, "title")) {
                item.title = *entry_title;
            }
            const auto duration = entry.find("duration");
            if (duration != entry.end() && duration->is_number()) {
                item.duration = duration->get<double>();
            }
        }
        result.entries.push_back(std::move(item));
    }
    return result;
}

}  // namespace

void to_json(Json& json, const InspectResult& result) {
    json = Json::object();
    json["is_playlist"] = result.is_playlist;
    json["title"] = result.title;
    Json entries = Json::array();
    for (const auto& entry : result.entries) {
        Json item = Json::object();
        item["index"] = entry.index;
        item["title"] = entry.title;
        item["duration"] = entry.duration && std::isfinite(*entry.duration) ? Json(*entry.duration)
                                                                            : Json(nullptr);
        entries.push_back(std::move(item));
    }
    json["entries"] = std::move(entries);
}

std::expected<void, std::string> start_job(App& app, const DownloadRequest& request) {
    auto plan = validate_download(request);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    const auto staging_folder = staging_name(request.id);
    if (!staging_folder) {
        return std::unexpected(std::string("identifiant de tâche invalide"));
    }
    const std::filesystem::path dest(request.dest);
    std::error_code error;
    std::filesystem::create_directories(dest, error);
    if (error) {
        return std::unexpected("dossier de destination : " + error.message());
    }
    const std::filesystem::path staging = dest / *staging_folder;
    std::filesystem::create_directories(staging, error);
    if (error) {
        return std::unexpected(error.message());
    }
    ChildCommand command = build_ytdlp_command();
    const ArgList args = build_download_args(request, *plan, staging);
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.pipe_stdout = true;
    command.pipe_stderr = true;
    auto child = ChildProcess::start(command);
    if (!child) {
        // Only an empty staging folder goes; one holding an interrupted run's files stays.
        std::filesystem::remove(staging, error);
        return std::unexpected("lancement yt-dlp : " + child.error());
    }
    return run_job(app, request.id, *child, staging, dest, plan->split);
}

std::expected<InspectResult, std::string> inspect_url(App&, const std::string& url) {
    const auto address = normalize_url(url);
    if (!address) {
        return std::unexpected(address.error());
    }
    ChildCommand command = build_ytdlp_command();
    for (const char* arg : {"--no-colors", "--flat-playlist", "--skip-download", "-J", "--"}) {
        command.args.push_back(arg);
    }
    command.args.push_back(*address);
    const auto completed = run_to_completion(std::move(command));
    if (!completed) {
        return std::unexpected("yt-dlp : " + completed.error());
    }
    if (completed->exit_code != 0) {
        return std::unexpected(inspection_error(completed->stderr_bytes));
    }
    const auto document = parse_ytdlp_json(completed->stdout_bytes);
    if (!document) {
        return std::unexpected(std::string("réponse yt-dlp illisible"));
    }
    return inspection_result(*document, *address);
}

}  // namespace lumaro
