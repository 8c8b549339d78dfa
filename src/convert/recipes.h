#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaro {

// The conversion vocabulary shared by the runner, the watch folder, the folder listing and
// the page. Comparisons are exact and case-sensitive; extensions are compared lower-cased.
inline constexpr std::string_view kKindAudio = "audio";
inline constexpr std::string_view kKindConvertVideo = "convert-video";
inline constexpr std::string_view kKindMux = "mux";
inline constexpr std::array<std::string_view, 3> kConversionKinds = {kKindAudio, kKindConvertVideo,
                                                                     kKindMux};

inline constexpr std::array<std::string_view, 7> kAudioTargets = {"mp3",  "m4a", "aac", "opus",
                                                                  "flac", "wav", "ogg"};
inline constexpr std::array<std::string_view, 8> kVideoTargets = {"mp4", "mkv", "webm", "mov",
                                                                  "avi", "wmv", "flv",  "gif"};
inline constexpr std::array<std::string_view, 7> kMergeTargets = {"mp4", "mkv", "webm", "mov",
                                                                  "avi", "wmv", "flv"};

// Files the watch folder picks up, and the folder listing outside video mode.
inline constexpr std::array<std::string_view, 16> kMediaExtensions = {
    "mp3", "m4a",  "aac", "opus", "flac", "wav", "ogg", "mp4",
    "mkv", "webm", "mov", "avi",  "wmv",  "flv", "m4v", "ts"};
// The folder listing in video mode.
inline constexpr std::array<std::string_view, 9> kVideoSourceExtensions = {
    "mp4", "mkv", "webm", "mov", "avi", "wmv", "flv", "m4v", "ts"};

template <std::size_t N>
bool list_contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (const auto member : list) {
        if (member == value)
            return true;
    }
    return false;
}

// An output path held by an empty file created exclusively when the name was chosen, so a
// concurrent conversion can never pick the same name. The placeholder is deleted on
// destruction unless keep() was called; ffmpeg later overwrites only this file of ours.
class OutputReservation {
  public:
    OutputReservation() = default;
    explicit OutputReservation(std::filesystem::path path) : path_(std::move(path)) {}
    OutputReservation(OutputReservation&& other) noexcept;
    OutputReservation& operator=(OutputReservation&& other) noexcept;
    OutputReservation(const OutputReservation&) = delete;
    OutputReservation& operator=(const OutputReservation&) = delete;
    ~OutputReservation();

    void keep() { path_.reset(); }

  private:
    void discard();

    std::optional<std::filesystem::path> path_;
};

// The first of "<stem>.<ext>", "<stem> (1).<ext>", "<stem> (2).<ext>"… inside `dest` at which
// nothing exists, reserved by creating it exclusively. When the folder refuses the creation
// for another reason than an existing entry, the free name is answered unreserved and the
// writer reports the folder's own error.
struct FreeName {
    std::filesystem::path path;
    OutputReservation reservation;
};
FreeName reserve_free_name(const std::filesystem::path& dest, const std::string& name);

struct ConversionPlan {
    std::vector<std::string> args;  // the recipe part of ffmpeg's command line, output last
    std::filesystem::path output;
    OutputReservation reservation;
};

struct ConversionInput {
    std::string kind;
    std::string input;
    std::optional<std::string> input2;
    std::string target;
    bool loudnorm = false;
    std::filesystem::path dest;  // exists already
};

// Checks the request and builds the recipe; the chosen output name is reserved on success
// only, so a failure leaves nothing behind.
std::expected<ConversionPlan, std::string> build_conversion_plan(const ConversionInput& input);

// The source's file name without its last extension ("fichier" when it has no name).
std::string source_stem(const std::filesystem::path& source);

}  // namespace lumaro
