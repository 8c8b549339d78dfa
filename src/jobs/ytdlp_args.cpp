/*
 * Turns a download request into yt-dlp command-line arguments and checks every part of it first.
 * validate_download runs normalize_url, build_format_args, the rate-limit check,
 * build_subtitle_args and build_section_args in that order, and keeps their argument lists in a
 * DownloadPlan. build_download_args then joins that plan with fixed output options, and
 * build_ytdlp_command supplies the program, the environment and the leading options that come
 * before them. An address that names only a YouTube Mix list is rewritten into a watch address
 * first, and is_mix_list later caps such a playlist.
 */
#include "jobs/ytdlp_args.h"

#include <algorithm>
#include <array>
#include <limits>

#include "convert/probe.h"
#include "cookies/cookies.h"
#include "jobs/download.h"
#include "jobs/url.h"
#include "lib/unicode_space.h"
#include "tools/locations.h"

#ifndef LUMARO_YOUTUBE_DOMAIN
#error "LUMARO_YOUTUBE_DOMAIN must name the domain whose Mix addresses are repaired"
#endif

namespace lumaro {
namespace {

// The allowed values of the format code's fields and of the rate limit. Requests are matched
// against them exactly and with case, so "1080P" or "1m" is rejected.
constexpr std::array<std::string_view, 10> kQualities = {"best", "4320p", "2160p", "1440p", "1080p",
                                                         "720p", "480p",  "360p",  "240p",  "144p"};
constexpr std::array<std::string_view, 7> kContainers = {"mp4", "mkv", "webm", "mov",
                                                         "avi", "wmv", "flv"};
constexpr std::array<std::string_view, 5> kAudioFormats = {"mp3", "m4a", "opus", "flac", "wav"};
constexpr std::array<std::string_view, 6> kRateLimits = {"500K", "1M", "2M", "5M", "10M", "20M"};

// Used only when the request carries no subtitle languages at all. An empty string sent by the
// request is not replaced, so it fails the check.
constexpr std::string_view kDefaultSubtitleLangs = "fr,en";
constexpr std::size_t kMaxSubtitleLangsBytes = 60;
constexpr double kMaxSectionStart = 259200;  // 72 hours

// Each progress line starts with the LMPROG marker, then gives percent, speed, ETA, playlist
// index, playlist count and title, separated by pipes. The "|)s" forms print an empty field when a
// value is missing, so every line has the same number of fields.
constexpr std::string_view kProgressTemplate =
    "download:LMPROG|%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s|"
    "%(info.playlist_index|)s|%(info.playlist_count|)s|%(info.title|)s";
// Printed before each item downloads: the LMMETA marker, then the title and the upload date, which
// is empty when unknown.
constexpr std::string_view kMetaTemplate = "before_dl:LMMETA|%(title)s|%(upload_date|)s";
// The ".180B" precision cuts the title to 180 bytes before the extension is added.
constexpr std::string_view kSingleOutput = "%(title).180B.%(ext)s";
// The index and a dash are put in front only when the item has a playlist index, and the title is
// cut to 170 bytes.
constexpr std::string_view kPlaylistOutput =
    "%(playlist_index|)s%(playlist_index&-|)s%(title).170B.%(ext)s";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Splits at every separator and keeps empty fields: "a--b" gives "a", "", "b", and an empty text
// gives one empty field. The views point into the storage behind `text`, so that storage must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(at + 1);
    }
}

// The characters accepted in the 11-character id that mix_seed extracts: ASCII letters, digits,
// '-' and '_'.
bool is_video_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The video id a Mix list is built around, when `list` is one.
std::optional<std::string_view> mix_seed(std::string_view list) {
    if (!list.starts_with("RD")) {
        return std::nullopt;
    }
    std::string_view seed;
    // Longer prefixes are tried first: "RDAMVM" plus 11 id characters, then "RDMM" plus 11, else
    // "RD" plus 11. For example "RDMMabcdefghijk" yields "abcdefghijk". Any other remaining length
    // gives no seed.
    if (list.starts_with("RDAMVM")) {
        seed = list.substr(6);
    } else if (list.starts_with("RDMM")) {
        seed = list.substr(4);
    } else {
        seed = list.substr(2);
    }
    if (seed.size() != 11 || !std::all_of(seed.begin(), seed.end(), is_video_id_char)) {
        return std::nullopt;
    }
    return seed;
}

url::QueryPairs query_pairs(const url::Url& address) {
    // An address without a query yields no pairs, rather than parsing an empty string.
    return address.query ? url::parse_form_urlencoded(*address.query) : url::QueryPairs{};
}

// Lowercases ASCII letters only. Every other byte, including UTF-8 sequences, passes through
// unchanged.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A YouTube address naming only a Mix list ("list=RD…", no "v") is rewritten to watch the
// Mix's seed video within that list, which yt-dlp can resolve.
void repair_mix(url::Url& address) {
    // The host is lowercased and compared by suffix, so any host that ends with the domain
    // matches, in any letter case.
    if (!address.host || !lower_ascii(*address.host).ends_with(LUMARO_YOUTUBE_DOMAIN)) {
        return;
    }
    url::QueryPairs pairs = query_pairs(address);
    const auto list = std::find_if(pairs.begin(), pairs.end(),
                                   [](const auto& pair) { return pair.first == "list"; });
    // The address is left alone when it has no "list" pair or when a "v" pair already names a
    // video. Only the first "list" pair is examined.
    if (list == pairs.end() || std::any_of(pairs.begin(), pairs.end(),
                                           [](const auto& pair) { return pair.first == "v"; })) {
        return;
    }
    const auto seed = mix_seed(list->second);
    if (!seed) {
        return;
    }
    const std::string video(*seed);
    // Any "index" pair is dropped and "v" is added after the remaining pairs. For example
    // "list=RDabcdefghijk&index=3" becomes "list=RDabcdefghijk&v=abcdefghijk" with the single path
    // segment "watch".
    std::erase_if(pairs, [](const auto& pair) { return pair.first == "index"; });
    pairs.emplace_back("v", video);
    address.opaque_path = false;
    address.path = {"watch"};
    address.query = url::serialize_form_urlencoded(pairs);
}

// How a chosen container is reached: merge_format is the merge fallback list passed to yt-dlp, and
// remux chooses a stream copy instead of a re-encode.
struct ContainerConversion {
    std::string_view merge_format;
    bool remux = false;  // stream copy into the container; else a re-encode when needed
};

// mkv and mov are remuxed, while mp4 and webm are re-encoded. Every other container, such as avi,
// wmv or flv, falls to "mp4/mkv" with a re-encode.
ContainerConversion container_conversion(std::string_view container) {
    if (container == "mkv") {
        return {"mkv", true};
    }
    if (container == "mov") {
        return {"mp4/mkv", true};
    }
    if (container == "mp4") {
        return {"mp4/mkv", false};
    }
    if (container == "webm") {
        return {"webm/mkv", false};
    }
    return {"mp4/mkv", false};
}

// yt-dlp runs its extraction before the remux or recode options, so a split download would
// convert the extracted audio and leave the video untouched. Asking for the same conversion
// as an explicit post-processor puts it first: the video is converted, then its audio is
// extracted from the converted file, which "-k" keeps.
ArgList split_container_args(std::string_view container) {
    const ContainerConversion conversion = container_conversion(container);
    // For example "mov" gives "FFmpegVideoRemuxer:preferedformat=mov", and "avi" gives
    // "FFmpegVideoConvertor:preferedformat=avi".
    const std::string processor = conversion.remux ? "FFmpegVideoRemuxer" : "FFmpegVideoConvertor";
    return {"--merge-output-format", std::string(conversion.merge_format), "--use-postprocessor",
            processor + ":preferedformat=" + std::string(container)};
}

void append(ArgList& to, const ArgList& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Quality "0" is the top of yt-dlp's audio quality scale.
ArgList audio_extraction_args(std::string_view audio) {
    return {"-x", "--audio-format", std::string(audio), "--audio-quality", "0"};
}

}  // namespace

std::expected<std::string, std::string> normalize_url(std::string_view text) {
    std::string candidate(trim_unicode_space(text));
    // Text that does not parse is kept as trimmed and is rejected by the second parse. Text that
    // parses is replaced by its serialised form after the Mix repair, and that form is what gets
    // returned.
    if (auto parsed = url::parse(candidate)) {
        repair_mix(*parsed);
        candidate = parsed->href();
    }
    // Parsing again checks the exact string that will be returned, including anything repair_mix
    // produced.
    const auto checked = url::parse(candidate);
    if (!checked) {
        return std::unexpected(std::string("URL invalide"));
    }
    if (checked->scheme != "http" && checked->scheme != "https") {
        return std::unexpected(std::string("seuls http/https sont acceptés"));
    }
    return candidate;
}

// Unlike repair_mix, this accepts any host and checks every "list" pair. An address that does not
// parse never counts as a Mix.
bool is_mix_list(std::string_view address) {
    const auto parsed = url::parse(address);
    if (!parsed) {
        return false;
    }
    const url::QueryPairs pairs = query_pairs(*parsed);
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
        return pair.first == "list" && mix_seed(pair.second).has_value();
    });
}

// Example: "1080p", "mp4", with sound gives
// "bv*[vcodec^=avc][height<=1080]+ba[acodec^=mp4a]/bv*[height<=1080]+ba/b[height<=1080]/b". Each
// "/" alternative drops one more constraint: first the codec or webm filters, then the separate
// streams, then the height, ending with a plain "b".
std::string build_format_selector(std::string_view quality, std::string_view container,
                                  bool with_sound) {
    std::string height;
    if (quality != "best") {
        std::string_view number = quality;
        // Every trailing 'p' is stripped and the rest is used as is. Within this file,
        // build_format_args passes only kQualities entries here.
        while (number.ends_with('p')) {
            number.remove_suffix(1);
        }
        height = "[height<=" + std::string(number) + "]";
    }
    const bool webm = container == "webm";
    const std::string video_filter = webm ? "[ext=webm]" : "[vcodec^=avc]";
    const std::string audio_filter = webm ? "[ext=webm]" : "[acodec^=mp4a]";
    if (with_sound) {
        return "bv*" + video_filter + height + "+ba" + audio_filter + "/bv*" + height + "+ba/b" +
               height + "/b";
    }
    return "bv*" + video_filter + height + "/bv*" + height + "/b" + height + "/b";
}

// One-file downloads use --remux-video or --recode-video directly. Split downloads use
// split_container_args instead, so the conversion runs before the audio is extracted.
ArgList build_container_args(std::string_view container) {
    const ContainerConversion conversion = container_conversion(container);
    return {"--merge-output-format", std::string(conversion.merge_format),
            conversion.remux ? "--remux-video" : "--recode-video", std::string(container)};
}

std::expected<ArgList, std::string> build_format_args(std::string_view format) {
    // The code is split at '-', so "a-mp3" has 2 fields and "v-1080p-mp4-audio" has 4. Any other
    // shape, or an unknown value in any field, gives the same error. For example "a-mp3" yields
    // "-f ba/b -x --audio-format mp3 --audio-quality 0".
    const auto fields = split(format, '-');
    const auto invalid = [] { return std::unexpected(std::string("format invalide")); };
    if (fields.size() == 2 && fields[0] == "a") {
        if (!one_of(kAudioFormats, fields[1])) {
            return invalid();
        }
        ArgList args = {"-f", "ba/b"};
        append(args, audio_extraction_args(fields[1]));
        return args;
    }
    if (fields.size() != 4 || !one_of(kQualities, fields[1]) || !one_of(kContainers, fields[2])) {
        return invalid();
    }
    // An "s" code whose fourth field is not an audio format fails the "v" test below and reaches
    // the final error. So does a "v" code whose fourth field is neither "audio" nor "mute".
    if (fields[0] == "s" && one_of(kAudioFormats, fields[3])) {
        ArgList args = {"-f", build_format_selector(fields[1], fields[2], true)};
        append(args, split_container_args(fields[2]));
        ArgList extraction = audio_extraction_args(fields[3]);
        // "-k" keeps the video once its audio has been extracted, so the job yields both.
        extraction.insert(extraction.begin() + 1, "-k");
        append(args, extraction);
        return args;
    }
    if (fields[0] == "v" && (fields[3] == "audio" || fields[3] == "mute")) {
        ArgList args = {"-f", build_format_selector(fields[1], fields[2], fields[3] == "audio")};
        append(args, build_container_args(fields[2]));
        return args;
    }
    return invalid();
}

std::expected<ArgList, std::string> build_subtitle_args(std::string_view mode,
                                                        const std::optional<std::string>& langs,
                                                        std::string_view format) {
    const std::string languages = langs.value_or(std::string(kDefaultSubtitleLangs));
    // Allowed characters are ASCII letters, digits and ",.*-", with at most 60 bytes. "fr,en-.*"
    // passes, while "fr, en" fails on the space.
    const bool languages_ok = !languages.empty() && languages.size() <= kMaxSubtitleLangsBytes &&
                              std::all_of(languages.begin(), languages.end(), [](char c) {
                                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                         (c >= '0' && c <= '9') || c == ',' || c == '.' ||
                                         c == '*' || c == '-';
                              });
    if (!languages_ok) {
        return std::unexpected(std::string("langues de sous-titres invalides"));
    }
    if (mode == "srt" || mode == "vtt") {
        // Both uploaded and automatic subtitles are requested, then converted to the chosen
        // format.
        return ArgList{"--write-subs", "--write-auto-subs", "--sub-langs",
                       languages,      "--convert-subs",    std::string(mode)};
    }
    if (mode == "embed") {
        // Embedding is checked against the format code's third field, the container. An audio-only
        // code such as "a-mp3" has two fields, so it is refused.
        const auto fields = split(format, '-');
        if (fields.size() < 3 ||
            (fields[2] != "mp4" && fields[2] != "mkv" && fields[2] != "webm")) {
            return std::unexpected(std::string("sous-titres incrustés : mp4/mkv/webm uniquement"));
        }
        return ArgList{"--embed-subs", "--sub-langs", languages};
    }
    return std::unexpected(std::string("mode de sous-titres invalide"));
}

std::expected<ArgList, std::string> build_section_args(std::string_view section) {
    // The text is split at the first dash: "90-inf" gives start "90" and end "inf".
    const auto dash = section.find('-');
    if (dash == std::string_view::npos) {
        return std::unexpected(std::string("découpe invalide"));
    }
    const std::string_view start_text = section.substr(0, dash);
    const std::string_view end_text = section.substr(dash + 1);
    const auto start = parse_decimal(start_text);
    if (!start) {
        return std::unexpected(std::string("découpe : début invalide"));
    }
    // "inf" is matched literally and means up to the end of the media.
    std::optional<double> end = std::numeric_limits<double>::infinity();
    if (end_text != "inf") {
        end = parse_decimal(end_text);
        if (!end) {
            return std::unexpected(std::string("découpe : fin invalide"));
        }
    }
    // Written so that a NaN start or end fails too: it compares false with everything.
    if (!(*start >= 0 && *start <= kMaxSectionStart && *start < *end)) {
        return std::unexpected(std::string("découpe : horodatages invalides"));
    }
    // The original texts, not the parsed numbers, are passed on after a "*", which makes yt-dlp
    // read them as a time range. For example "90-inf" becomes "*90-inf". A range such as "10-5"
    // has already been rejected above.
    return ArgList{"--download-sections",
                   "*" + std::string(start_text) + "-" + std::string(end_text)};
}

ChildCommand build_ytdlp_command() {
    ChildCommand command;
    command.program = ytdlp_path();
    // These variables make the child's Python read and write UTF-8 whatever the system locale is.
    command.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    const std::filesystem::path deno = deno_path();
    // The deno runtime is added only when its file exists. The extractor arguments are always
    // added.
    if (exists_at_all(deno)) {
        command.args.push_back("--js-runtimes");
        command.args.push_back("deno:" + deno.string());
    }
    command.args.push_back("--extractor-args");
    command.args.push_back("youtube:player_client=android,web");
    // The cookies option is left out both when cookies_path yields nothing and when the file it
    // names is missing.
    if (const auto cookies = cookies_path()) {
        if (exists_at_all(*cookies)) {
            command.args.push_back("--cookies");
            command.args.push_back(cookies->string());
        }
    }
    return command;
}

std::expected<DownloadPlan, std::string> validate_download(const DownloadRequest& request) {
    // Each check returns at its first failure, so the message comes from the first failing check
    // and the later checks do not run.
    DownloadPlan plan;
    auto address = normalize_url(request.url);
    if (!address) {
        return std::unexpected(address.error());
    }
    plan.url = std::move(*address);
    auto format = build_format_args(request.format);
    if (!format) {
        return std::unexpected(format.error());
    }
    plan.format_args = std::move(*format);
    // An absent or empty rate limit means no limit. Any other value must be one of kRateLimits
    // exactly.
    if (request.rate_limit && !request.rate_limit->empty() &&
        !one_of(kRateLimits, *request.rate_limit)) {
        return std::unexpected(std::string("limite de débit invalide"));
    }
    // Subtitles are skipped when the mode is absent, empty or "none". Any other mode is validated
    // together with the format code, which the embed check needs.
    if (request.subs_mode && !request.subs_mode->empty() && *request.subs_mode != "none") {
        auto subtitles =
            build_subtitle_args(*request.subs_mode, request.subs_langs, request.format);
        if (!subtitles) {
            return std::unexpected(subtitles.error());
        }
        plan.subtitle_args = std::move(*subtitles);
    }
    if (request.section && !request.section->empty()) {
        auto section = build_section_args(*request.section);
        if (!section) {
            return std::unexpected(section.error());
        }
        plan.section_args = std::move(*section);
    }
    // build_format_args has already accepted the format, so four fields starting with "s" mean a
    // split code: the third field is the container and the fourth is the audio format.
    const auto fields = split(request.format, '-');
    if (fields.size() == 4 && fields[0] == "s") {
        plan.split = SplitOutputs{std::string(fields[2]), std::string(fields[3])};
    }
    return plan;
}

ArgList build_download_args(const DownloadRequest& request, const DownloadPlan& plan,
                            const std::filesystem::path& staging) {
    const std::string_view output = request.playlist ? kPlaylistOutput : kSingleOutput;
    // The output template is joined onto `staging`. The three retry options each allow 10
    // attempts.
    ArgList args = {"--no-colors",
                    "--newline",
                    "--progress",
                    "--restrict-filenames",
                    "--no-part",
                    "--no-mtime",
                    "--retries",
                    "10",
                    "--file-access-retries",
                    "10",
                    "--fragment-retries",
                    "10",
                    "--ffmpeg-location",
                    tools_dir().string(),
                    "--progress-template",
                    std::string(kProgressTemplate),
                    "--print",
                    std::string(kMetaTemplate),
                    "--no-simulate",
                    "-o",
                    (staging / output).string()};
    if (!request.playlist) {
        args.push_back("--no-playlist");
    } else {
        args.push_back("--yes-playlist");
        if (request.items && !request.items->empty()) {
            // The requested items are copied, sorted and deduplicated, so {5, 2, 5} becomes "2,5".
            std::vector<std::uint32_t> items = *request.items;
            std::sort(items.begin(), items.end());
            items.erase(std::unique(items.begin(), items.end()), items.end());
            std::string joined;
            for (const std::uint32_t item : items) {
                joined += (joined.empty() ? "" : ",") + std::to_string(item);
            }
            args.push_back("--playlist-items");
            args.push_back(joined);
        } else if (is_mix_list(plan.url)) {
            // A Mix never ends; its first 50 entries stand for the list.
            args.push_back("--playlist-items");
            args.push_back("1-50");
        }
    }
    append(args, plan.subtitle_args);
    append(args, plan.section_args);
    if (request.rate_limit && !request.rate_limit->empty()) {
        args.push_back("--limit-rate");
        args.push_back(*request.rate_limit);
    }
    append(args, plan.format_args);
    // "--" ends option parsing, so the address is always read as a positional argument.
    args.push_back("--");
    args.push_back(plan.url);
    return args;
}

}  // namespace lumaro
