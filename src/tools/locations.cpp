/*
 * Resolves where the application keeps its data and tools, and reports which tools are present.
 * Each tool path is rebuilt from the per-user data folder on every call, which also creates the
 * tools folder, and a tool counts as present when anything exists at its path.
 */
#include "tools/locations.h"

#include <stdexcept>
#include <system_error>

#include "lib/utf8.h"
#include "platform/user_dirs.h"

namespace lumaro {
bool exists_at_all(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload of status does not throw; on an error it returns a status for which
    // exists() is false.
    return std::filesystem::exists(std::filesystem::status(path, error));
}

std::filesystem::path app_data_dir() {
    const auto data_home = user_data_home();
    if (!data_home) {
        throw std::runtime_error("app_data_dir indisponible");
    }
    // The per-user data folder joined with the application identifier.
    return *data_home / kAppIdentifier;
}

std::filesystem::path tools_dir() {
    std::filesystem::path dir = app_data_dir() / "bin";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path ytdlp_path() { return tools_dir() / "yt-dlp"; }
std::filesystem::path ffmpeg_path() { return tools_dir() / "ffmpeg"; }
std::filesystem::path ffprobe_path() { return tools_dir() / "ffprobe"; }
std::filesystem::path deno_path() { return tools_dir() / "deno"; }

void to_json(Json& json, const ToolsStatus& status) {
    json = Json::object();
    json["ytdlp"] = status.ytdlp;
    json["ffmpeg"] = status.ffmpeg;
    json["deno"] = status.deno;
}

ToolsStatus tools_status() {
    return ToolsStatus{
        .ytdlp = exists_at_all(ytdlp_path()),
        .ffmpeg = exists_at_all(ffmpeg_path()),
        .deno = exists_at_all(deno_path()),
    };
}

std::string default_download_dir() {
    // The "." fallback gives "./Lumaro", relative to the working directory.
    const std::filesystem::path base = user_download_dir().value_or(std::filesystem::path("."));
    return path_text(base / "Lumaro");
}

// Converts the path's native bytes, so a name that is not valid UTF-8 still produces text.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace lumaro
