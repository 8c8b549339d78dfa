#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace lumaro {

struct DownloadRequest;

using ArgList = std::vector<std::string>;

// Trims an address, repairs YouTube Mix addresses and accepts only absolute http and https
// addresses; otherwise answers the French message. Used by downloads, inspection and the
// clipboard watch.
std::expected<std::string, std::string> normalize_url(std::string_view text);

// True when some "list" query parameter names a Mix (an "RD" list around an 11-character
// video id).
bool is_mix_list(std::string_view address);

// "-f …" and the container, extraction and audio options of a format code such as
// "v-1080p-mp4-audio", "a-mp3" or "s-best-mkv-flac".
std::expected<ArgList, std::string> build_format_args(std::string_view format);
std::string build_format_selector(std::string_view quality, std::string_view container,
                                  bool with_sound);
// The merge format and the remux or recode into `container` of a one-file download.
ArgList build_container_args(std::string_view container);

std::expected<ArgList, std::string> build_subtitle_args(std::string_view mode,
                                                        const std::optional<std::string>& langs,
                                                        std::string_view format);
std::expected<ArgList, std::string> build_section_args(std::string_view section);

// The yt-dlp program of the tools folder, the UTF-8 environment and the leading options
// shared by downloads and inspection (deno runtime, extractor arguments, cookies).
ChildCommand build_ytdlp_command();

// What a split download (format "s-…") must leave: the video in `container` and the
// extracted audio in `audio`.
struct SplitOutputs {
    std::string container;
    std::string audio;
};

// A request that passed every check, with the pieces of its command line.
struct DownloadPlan {
    std::string url;  // normalised
    ArgList format_args;
    ArgList subtitle_args;
    ArgList section_args;
    std::optional<SplitOutputs> split;
};

// Checks a request in the fixed order (address, format, rate limit, subtitles, section) and
// answers the first failure's message. Touches nothing on disk.
std::expected<DownloadPlan, std::string> validate_download(const DownloadRequest& request);

// Everything after the leading options: output control, the "-o" template in `staging`,
// playlist, subtitles, section, rate limit, format, then "--" and the address.
ArgList build_download_args(const DownloadRequest& request, const DownloadPlan& plan,
                            const std::filesystem::path& staging);

}  // namespace lumaro
