#pragma once

#include <expected>
#include <string>

#include "tools/locations.h"

namespace lumaro {

struct App;

// Where one tool is fetched from: the release asset and the SHA-256 digest file its
// publisher releases with it.
struct ToolSource {
    std::string url;
    std::string digest_url;
};

// The installer's download sources. Not a user setting: setup_tools always uses the build's
// values; only tests hand other ones to setup_tools_from (a local server).
struct InstallerSources {
    ToolSource ytdlp;
    ToolSource ffmpeg;
    ToolSource deno;
};

// The sources fixed when the program was built.
InstallerSources build_installer_sources();

// setup_tools with the given sources. Runs on the calling (task) thread, blocking; events
// are emitted from it.
std::expected<ToolsStatus, std::string> setup_tools_from(App& app, const InstallerSources& sources);

}  // namespace lumaro
