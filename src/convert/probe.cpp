/*
 * Runs ffprobe to read a media file's duration and the size of its first stream. probe_info and
 * query_duration both go through run_ffprobe, which resolves ffprobe's path and runs it to
 * completion. probe_info parses JSON output and leaves a field at 0 or empty when its member is
 * missing or has another type. query_duration reads one bare value and answers 0 on any failure.
 * parse_decimal is also what the converter uses on ffmpeg's progress lines.
 */
#include "convert/probe.h"

#include <charconv>
#include <exception>
#include <limits>

#include "convert/convert.h"
#include "jobs/child_io.h"
#include "lib/unicode_space.h"
#include "lib/utf8.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

// Runs ffprobe with `args` then the path as one more argument, unchanged.
std::expected<CompletedChild, std::string> run_ffprobe(std::vector<std::string> args,
                                                       const std::string& path) {
    // The path goes after all options, as a single argument.
    args.push_back(path);
    std::filesystem::path program;
    // ffprobe_path can throw; the exception becomes an error value, so callers only ever see an
    // expected.
    try {
        program = ffprobe_path();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return run_to_completion(ChildCommand{.program = program, .args = std::move(args)});
}

// Accepts only integer JSON numbers that fit in 32 unsigned bits. The JSON library keeps unsigned
// and signed integers apart, so each kind is range-checked in its own branch. A value of -1, or of
// 4294967296, gives nullopt.
std::optional<std::uint32_t> size_member(const Json& stream, const char* key) {
    const auto found = stream.find(key);
    if (found == stream.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(value);
        }
        return std::nullopt;
    }
    const auto value = found->get<std::int64_t>();
    if (value >= 0 && value <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars accepts a leading '-' but not a '+', so one '+' is dropped here by hand. A second
    // sign is then refused: "+2.5" gives 2.5, while "+-3" and "++3" give nullopt.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12abc" or "12 " is refused.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::expected<ProbeInfo, std::string> probe_info(const std::string& path) {
    auto run = run_ffprobe(
        {"-v", "error", "-show_entries", "format=duration:stream=width,height", "-of", "json"},
        path);
    if (!run) {
        return std::unexpected("ffprobe : " + run.error());
    }
    if (run->exit_code != 0) {
        return std::unexpected(std::string("fichier illisible par ffprobe"));
    }
    // Parsing runs with exceptions turned off: malformed output yields a discarded value instead
    // of throwing.
    const Json document = Json::parse(run->stdout_bytes, nullptr, false);
    if (document.is_discarded()) {
        return std::unexpected(std::string("réponse ffprobe illisible"));
    }

    ProbeInfo info;
    if (document.is_object()) {
        const auto format = document.find("format");
        if (format != document.end() && format->is_object()) {
            const auto duration = format->find("duration");
            if (duration != format->end() && duration->is_string()) {
                // ffprobe writes the duration as a JSON string; a value that does not parse, such
                // as "N/A", leaves 0.
                info.duration = parse_decimal(duration->get_ref<const std::string&>()).value_or(0);
            }
        }
        const auto streams = document.find("streams");
        // Only the first stream is read; when it has no width or height, as with an audio stream,
        // those stay empty.
        if (streams != document.end() && streams->is_array() && !streams->empty() &&
            streams->front().is_object()) {
            info.width = size_member(streams->front(), "width");
            info.height = size_member(streams->front(), "height");
        }
    }
    return info;
}

double query_duration(const std::string& path) {
    auto run =
        run_ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path);
    if (!run) {
        return 0;
    }
    // The exit code is not checked: a run that prints nothing trims to empty and gives 0. Trimming
    // removes the trailing newline before parsing.
    const std::string text = utf8_lossy(run->stdout_bytes);
    return parse_decimal(trim_unicode_space(text)).value_or(0);
}

}  // namespace lumaro
