// Drives the tool installer once against a local server and reports its wall time, the
// bytes it fetched, its progress event count and the process's peak resident set size.
// Built and run by installer_bench.sh; not part of the product or of the test suite.
//
//   installer_bench BASE_URL
//
// The script prepares the tools folder ($XDG_DATA_HOME/org.velantis.lumaro/bin) so that only
// the tool being measured is missing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lib/app.h"
#include "tools/installer_sources.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BASE_URL\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const lumaro::InstallerSources sources{
        .ytdlp = {.url = base + "/yt-dlp_linux", .digest_url = base + "/SHA2-256SUMS"},
        .ffmpeg = {.url = base + "/ffmpeg-master-latest-linux64-gpl.zip",
                   .digest_url = base + "/checksums.sha256"},
        .deno = {.url = base + "/deno-x86_64-unknown-linux-gnu.zip",
                 .digest_url = base + "/deno-x86_64-unknown-linux-gnu.zip.sha256sum"},
    };
    lumaro::App app;
    long events = 0;
    app.events.connect([&](const std::string&, const lumaro::Json&) { ++events; });

    const auto start = std::chrono::steady_clock::now();
    const auto status = lumaro::setup_tools_from(app, sources);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!status) {
        std::fprintf(stderr, "setup failed: %s\n", status.error().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.3f events=%ld peak_rss_kib=%ld\n", seconds, events, usage.ru_maxrss);
    return 0;
}
