/*
 * Installs the three external tools (yt-dlp, ffmpeg with ffprobe, deno) into the tools folder and
 * lets yt-dlp update itself. For each tool whose path is absent, setup_tools_from first fetches
 * the publisher's digest file, then streams the asset through http_get into a ".part" file while
 * hashing it, and renames the file only when the hashes match. Archives are then extracted next to
 * themselves and deleted. Progress goes out as "setup-progress" events carrying a step label and a
 * 0 to 100 figure. Tools install in the order yt-dlp, ffmpeg, deno; the first failure ends the run
 * with its message, and tools already installed stay in place.
 */
#include "tools/installer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "jobs/child_io.h"
#include "lib/app.h"
#include "lib/utf8.h"
#include "tools/archive_extract.h"
#include "tools/http_get.h"
#include "tools/installer_sources.h"
#include "tools/sha256.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// 1 << 20 bytes is 1 MiB; a digest file that would grow past it aborts the digest fetch.
constexpr std::size_t kDigestFileLimit = 1 << 20;

// Deleter for unique_ptr, so the partial file is closed on every early return from download_tool.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads errno when called, so callers invoke it straight after the failing fopen or fwrite.
std::string errno_text() {
    return std::generic_category().message(errno);
}

// Sends one setup-progress event; a failure to deliver it never stops the installation.
void emit_setup_progress(App& app, std::string_view step, double progress) {
    // For example {"step": "ffmpeg", "progress": 42.5}.
    Json payload = Json::object();
    payload["step"] = step;
    payload["progress"] = progress;
    try {
        app.events.emit("setup-progress", payload);
    } catch (...) {
    }
}

// The release asset's own file name: the last segment of its address.
std::string asset_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The downloaded archive keeps the asset's kind in its name: "ffmpeg.tar.xz" or "deno.zip".
fs::path archive_path(const fs::path& folder, const std::string& tool, const ToolSource& source) {
    // Any asset name not ending in ".tar.xz" is taken to be a zip; the local file uses the tool's
    // name, not the asset's.
    const bool tar_xz = asset_name(source.url).ends_with(".tar.xz");
    return folder / (tool + (tar_xz ? ".tar.xz" : ".zip"));
}

// replace_extension swaps only the last extension: "bin/yt-dlp" becomes "bin/yt-dlp.part", and
// "bin/ffmpeg.tar.xz" becomes "bin/ffmpeg.tar.part".
fs::path partial_path(fs::path destination) {
    return destination.replace_extension("part");
}

// A body failure returns its cause with no prefix, so a sink's own text, such as an errno message,
// reaches the user as it is.
std::string http_message(const std::string& prefix, const HttpFailure& failure) {
    switch (failure.kind) {
        case HttpFailure::Kind::no_response:
            // Gives, for example, "téléchargement yt-dlp : <cause>".
            return prefix + " : " + failure.cause;
        case HttpFailure::Kind::status:
            return prefix + " : HTTP " + http_status_text(failure.status);
        case HttpFailure::Kind::body:
            break;
    }
    return failure.cause;
}

// The digest the publisher gives for this release's asset, in lower-case hex.
std::expected<std::string, std::string> fetch_published_digest(const ToolSource& source,
                                                               const std::string& label) {
    // The whole digest file is kept in memory, within kDigestFileLimit, because published_sha256
    // reads it as one text.
    std::string text;
    const HttpBodySink sink{
        .on_start = [](std::uint64_t) -> std::expected<void, std::string> { return {}; },
        .on_chunk = [&](std::string_view chunk) -> std::expected<void, std::string> {
            // The check comes before the append, so text never passes the limit; http_get reports
            // the refusal as a body failure with this message.
            if (text.size() + chunk.size() > kDigestFileLimit) {
                return std::unexpected("fichier d'empreintes trop volumineux");
            }
            text.append(chunk);
            return {};
        }};
    if (auto got = http_get(source.digest_url, sink); !got) {
        const std::string prefix = "téléchargement de l'empreinte " + label + " : ";
        const HttpFailure& failure = got.error();
        // Unlike http_message, every failure that is not a status failure, body failures included,
        // gets the prefix here; the prefix already ends with " : ".
        return std::unexpected(failure.kind == HttpFailure::Kind::status
                                   ? prefix + "HTTP " + http_status_text(failure.status)
                                   : prefix + failure.cause);
    }
    const std::string asset = asset_name(source.url);
    // The digest is looked up by the asset's own file name, not by the local archive name.
    auto digest = published_sha256(text, asset);
    if (!digest) {
        return std::unexpected("empreinte SHA-256 de " + asset +
                               " introuvable dans le fichier publié");
    }
    return *digest;
}

// Downloads one release asset to `destination` with progress events under `label`. The body
// streams into "<destination>.part" while being hashed; the partial file takes the real name
// only once complete and matching the published SHA-256, so an unverified or truncated file is
// never installed. Runs on the calling thread; progress events are emitted from it.
std::expected<void, std::string> download_tool(App& app, const ToolSource& source,
                                               const fs::path& destination,
                                               const std::string& label, bool executable) {
    // The digest is fetched first, so a missing or unparsable digest file costs no asset download.
    auto expected_digest = fetch_published_digest(source, label);
    if (!expected_digest) {
        return std::unexpected(expected_digest.error());
    }

    const fs::path partial = partial_path(destination);
    // The file is opened only in on_start, that is once a 2xx answer arrives, so an error status
    // creates no partial file.
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    Sha256 hash;
    const HttpBodySink sink{
        .on_start = [&](std::uint64_t size) -> std::expected<void, std::string> {
            // "wb" truncates any partial file left by an earlier interrupted run.
            file.reset(std::fopen(partial.c_str(), "wb"));
            if (!file) {
                return std::unexpected(errno_text());
            }
            // A total of 0 means the length is unknown, and no progress events are sent during the
            // body.
            total = size;
            return {};
        },
        .on_chunk = [&](std::string_view chunk) -> std::expected<void, std::string> {
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
                return std::unexpected(errno_text());
            }
            // The chunk is hashed only after it is written, so the digest covers exactly the bytes
            // on disk.
            hash.update(chunk);
            received += chunk.size();
            if (total != 0) {
                emit_setup_progress(
                    app, label, static_cast<double>(received) / static_cast<double>(total) * 100.0);
            }
            return {};
        }};
    if (auto got = http_get(source.url, sink); !got) {
        return std::unexpected(http_message("téléchargement " + label, got.error()));
    }
    // release() hands the FILE over before the explicit fclose, so the deleter does not close it a
    // second time, and a failed final flush is reported instead of being lost.
    if (std::fclose(file.release()) != 0) {
        return std::unexpected(errno_text());
    }
    // Both sides are lower-case hex: hex_digest produces lower case, and published_sha256
    // lower-cases what it finds.
    if (hash.hex_digest() != *expected_digest) {
        return std::unexpected("vérification " + label +
                               " : l'empreinte SHA-256 du fichier téléchargé ne correspond pas "
                               "à celle publiée");
    }
    std::error_code error;
    if (executable) {
        // 0755 replaces the mode bits with rwx for the owner and r-x for everyone else. It is set
        // on the partial file, so the final name never appears without the execute bit.
        fs::permissions(partial, fs::perms(0755), fs::perm_options::replace, error);
        if (error) {
            return std::unexpected(error.message());
        }
    }
    // The partial file sits in the destination's folder, so the finished file appears under its
    // real name in one step.
    fs::rename(partial, destination, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return {};
}

// One archive step: download, extract the wanted names next to the archive, then drop the
// archive (a failure to delete it is harmless: a later download overwrites it).
std::expected<void, std::string> install_from_archive(App& app, const ToolSource& source,
                                                      const fs::path& archive,
                                                      const std::string& label,
                                                      const std::vector<std::string>& wanted) {
    // Progress starts at 0 even when the body's length is unknown and no further download events
    // will follow.
    emit_setup_progress(app, label, 0);
    if (auto downloaded = download_tool(app, source, archive, label, false); !downloaded) {
        return downloaded;
    }
    emit_setup_progress(app, "extraction", 0);
    // The archive's own folder, the tools folder, receives the extracted files; `wanted` holds
    // bare file names.
    if (auto extracted = extract_tools(archive, archive.parent_path(), wanted); !extracted) {
        return extracted;
    }
    std::error_code ignored;
    fs::remove(archive, ignored);
    return {};
}

// Code points treated as white space: tab to carriage return, space, U+0085, no-break space,
// U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Splits valid UTF-8 at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        // The sequence length comes from the lead byte alone (below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four); continuation bytes are not checked.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For example, C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, a no-break space.
        char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        // The pos + i bound stops at the end of the text when a sequence is cut short.
        for (std::size_t i = 1; i < length && pos + i < text.size(); ++i) {
            code = (code << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
        }
        if (is_unicode_space(code)) {
            if (start != std::string_view::npos)
                pieces.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        // Stepping by whole sequences keeps multi-byte characters inside their piece; a sequence
        // cut short at the end takes pos past the size and ends the loop.
        pos += length;
    }
    if (start != std::string_view::npos)
        pieces.push_back(text.substr(start));
    return pieces;
}

// The version token of yt-dlp's report line: the first piece holding "@", stripped of the
// parentheses around it.
std::string reported_version(std::string_view combined) {
    std::size_t pos = 0;
    while (pos < combined.size()) {
        auto end = combined.find('\n', pos);
        if (end == std::string_view::npos)
            end = combined.size();
        std::string_view line = combined.substr(pos, end - pos);
        // When no newline is left, pos becomes size + 1, which ends the loop.
        pos = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Only lines holding one of these phrases are report lines, and the first such line
        // decides the answer.
        if (line.find("Updated yt-dlp to") == std::string_view::npos &&
            line.find("up to date") == std::string_view::npos) {
            continue;
        }
        for (std::string_view piece : split_white_space(line)) {
            if (piece.find('@') == std::string_view::npos)
                continue;
            // Strips parentheses from both ends only: "(channel@tag)" gives "channel@tag".
            const auto first = piece.find_first_not_of("()");
            const auto last = piece.find_last_not_of("()");
            // A piece made only of parentheses gives an empty version.
            return first == std::string_view::npos
                       ? std::string()
                       : std::string(piece.substr(first, last - first + 1));
        }
        // A report line with no piece holding "@" ends the search with an empty version; later
        // lines are not looked at.
        return {};
    }
    return {};
}

}  // namespace

void to_json(Json& json, const YtdlpUpdateResult& result) {
    json = Json::object();
    json["updated"] = result.updated;
    json["version"] = result.version;
}

// The addresses are compile-time macros.
InstallerSources build_installer_sources() {
    return InstallerSources{
        .ytdlp = {.url = LUMARO_YTDLP_URL, .digest_url = LUMARO_YTDLP_SHA256_URL},
        .ffmpeg = {.url = LUMARO_FFMPEG_URL, .digest_url = LUMARO_FFMPEG_SHA256_URL},
        .deno = {.url = LUMARO_DENO_URL, .digest_url = LUMARO_DENO_SHA256_URL},
    };
}

std::expected<ToolsStatus, std::string> setup_tools(App& app) {
    return setup_tools_from(app, build_installer_sources());
}

std::expected<ToolsStatus, std::string> setup_tools_from(App& app,
                                                         const InstallerSources& sources) {
    // tools_dir creates the folder, so the archives can be written into it.
    const fs::path folder = tools_dir();

    // Any object at the path, even a folder, counts as installed and skips the download.
    if (const fs::path ytdlp = ytdlp_path(); !exists_at_all(ytdlp)) {
        const std::string label = "yt-dlp";
        emit_setup_progress(app, label, 0);
        // yt-dlp is a single file, downloaded straight to its final path and marked executable.
        if (auto done = download_tool(app, sources.ytdlp, ytdlp, label, true); !done) {
            return std::unexpected(done.error());
        }
    }
    if (!exists_at_all(ffmpeg_path())) {
        // One archive supplies both ffmpeg and ffprobe, but only ffmpeg's presence is checked, so
        // a missing ffprobe alone does not start a download.
        auto done = install_from_archive(
            app, sources.ffmpeg, archive_path(folder, "ffmpeg", sources.ffmpeg), "ffmpeg",
            {ffmpeg_path().filename().string(), ffprobe_path().filename().string()});
        if (!done) {
            return std::unexpected(done.error());
        }
    }
    if (!exists_at_all(deno_path())) {
        auto done =
            install_from_archive(app, sources.deno, archive_path(folder, "deno", sources.deno),
                                 "deno (runtime YouTube)", {deno_path().filename().string()});
        if (!done) {
            return std::unexpected(done.error());
        }
    }
    // The final "terminé" event at 100 is sent only when every step has succeeded.
    emit_setup_progress(app, "terminé", 100);
    return tools_status();
}

std::expected<YtdlpUpdateResult, std::string> update_ytdlp(App&) {
    const fs::path program = ytdlp_path();
    if (!exists_at_all(program)) {
        return std::unexpected("yt-dlp absent");
    }
    // The process runs to the end, and its stdout and stderr come back as separate byte strings.
    auto completed = run_to_completion(ChildCommand{.program = program, .args = {"-U"}});
    if (!completed) {
        return std::unexpected("mise à jour yt-dlp : " + completed.error());
    }
    // The exit code says nothing useful here: only the report lines count.
    const std::string combined =
        utf8_lossy(completed->stdout_bytes) + utf8_lossy(completed->stderr_bytes);
    return YtdlpUpdateResult{
        .updated = combined.find("Updated yt-dlp to") != std::string::npos,
        .version = reported_version(combined),
    };
}

}  // namespace lumaro
