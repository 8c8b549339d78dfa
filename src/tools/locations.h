#pragma once

#include <filesystem>
#include <string>

#include "lib/json.h"

namespace lumaro {

inline constexpr const char* kAppIdentifier = "org.velantis.lumaro";

// The application data folder. Throws std::runtime_error("app_data_dir indisponible") when
// the platform gives no per-user data folder; no caller can recover, and the command layer
// turns it into an error reply.
std::filesystem::path app_data_dir();

// The tools folder, created (with its parents) on every lookup; a failure to create is
// ignored, the later install or run reports its own error.
std::filesystem::path tools_dir();
std::filesystem::path ytdlp_path();
std::filesystem::path ffmpeg_path();
std::filesystem::path ffprobe_path();
std::filesystem::path deno_path();

struct ToolsStatus {
    bool ytdlp = false;
    bool ffmpeg = false;
    bool deno = false;
};
void to_json(Json& json, const ToolsStatus& status);

// True when the path names any existing file-system object (a folder counts); false when it
// is missing or cannot be looked at. The one presence test for tools.
bool exists_at_all(const std::filesystem::path& path);

// Existence only (a folder counts); ffprobe is not looked at.
ToolsStatus tools_status();

// The user's download folder joined with "Lumaro", or "./Lumaro" when it cannot be resolved.
// Not created here.
std::string default_download_dir();

// A path as UTF-8 text, invalid bytes replaced with U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace lumaro
