/*
 * Turns a conversion request into ffmpeg arguments and a reserved output path.
 * build_conversion_plan checks the kind, the target and the source files, then builds the
 * arguments from tables keyed by target. finish_plan then reserves a free name in the destination
 * and appends it as the last argument. The reservation is an empty file created exclusively and
 * owned by OutputReservation, which deletes it on destruction or move-assignment unless keep() has
 * cleared its path.
 */
#include "convert/recipes.h"

#include <system_error>

#include "platform/fs_ops.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// A target key and the ffmpeg arguments appended verbatim for it; the views point at string
// literals.
struct ArgsRow {
    std::string_view key;
    std::vector<std::string_view> args;
};

// Audio codec arguments, by audio target (kind "audio").
const std::vector<ArgsRow> kAudioCodecArgs = {
    {"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
    {"m4a", {"-c:a", "aac", "-b:a", "256k"}},
    {"aac", {"-c:a", "aac", "-b:a", "256k"}},
    {"opus", {"-c:a", "libopus", "-b:a", "192k"}},
    {"flac", {"-c:a", "flac"}},
    {"wav", {"-c:a", "pcm_s16le"}},
    {"ogg", {"-c:a", "libvorbis", "-q:a", "6"}},
};

// The sound track that goes with a picture, by container (kinds "convert-video" and "mux").
const std::vector<ArgsRow> kCompanionAudioArgs = {
    {"mp4", {"-c:a", "aac", "-b:a", "192k"}},      {"mkv", {"-c:a", "aac", "-b:a", "192k"}},
    {"mov", {"-c:a", "aac", "-b:a", "192k"}},      {"flv", {"-c:a", "aac", "-b:a", "192k"}},
    {"webm", {"-c:a", "libopus", "-b:a", "160k"}}, {"avi", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"wmv", {"-c:a", "wmav2", "-b:a", "192k"}},
};

// Video arguments by video target; the companion audio arguments of the target follow,
// except for GIF, which has no sound.
const std::vector<ArgsRow> kVideoArgs = {
    {"mp4", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"}},
    {"mkv", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"}},
    {"mov", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"}},
    {"flv", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"}},
    {"webm", {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0"}},
    {"avi", {"-c:v", "mpeg4", "-qscale:v", "4"}},
    {"wmv", {"-c:v", "wmv2", "-b:v", "4M"}},
    {"gif", {"-vf", "fps=12,scale=480:-1:flags=lanczos", "-loop", "0"}},
};

// The first row whose key matches is used. An unknown key appends nothing, which is why the
// targets are checked against their lists first. "gif" has no companion audio row, so a GIF gets
// video arguments only.
void append_row(std::vector<std::string>& args, const std::vector<ArgsRow>& table,
                std::string_view key) {
    for (const auto& row : table) {
        if (row.key == key) {
            args.insert(args.end(), row.args.begin(), row.args.end());
            return;
        }
    }
}

// The error_code overload answers false for a missing or unreadable path instead of throwing; a
// symlink is judged by its target.
bool is_regular_file(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::path(path), error);
}

// Splits a file name at its last dot, unless that dot is the name's first character.
std::pair<std::string, std::optional<std::string>> split_extension(const std::string& name) {
    // "clip.tar.gz" splits into "clip.tar" and "gz"; ".config" keeps the whole name and has no
    // extension.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {name, std::nullopt};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The reserved path is the final argument, where ffmpeg takes its output file.
ConversionPlan finish_plan(std::vector<std::string> args, const fs::path& dest,
                           const std::string& name) {
    FreeName free = reserve_free_name(dest, name);
    args.push_back(path_text(free.path));
    return ConversionPlan{.args = std::move(args),
                          .output = std::move(free.path),
                          .reservation = std::move(free.reservation)};
}

}  // namespace

// The source is left empty, so only one object ever deletes the placeholder.
OutputReservation::OutputReservation(OutputReservation&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)) {}

OutputReservation& OutputReservation::operator=(OutputReservation&& other) noexcept {
    // Without this check, a self-move would discard the file and then take back an empty path.
    // Otherwise the held placeholder is removed before the other one is taken over. Assigning an
    // empty reservation this way deletes the file.
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, std::nullopt);
    }
    return *this;
}

OutputReservation::~OutputReservation() {
    discard();
}

// Removal works by name and ignores errors, so it deletes whatever is at the path now, including
// partial output written over the placeholder.
void OutputReservation::discard() {
    if (path_) {
        std::error_code ignored;
        fs::remove(*path_, ignored);
        path_.reset();
    }
}

// Tries "a.mp3", then "a (1).mp3", "a (2).mp3" and so on, until an exclusive creation succeeds.
FreeName reserve_free_name(const fs::path& dest, const std::string& name) {
    const auto [stem, extension] = split_extension(name);
    fs::path candidate = dest / name;
    for (unsigned n = 1;; ++n) {
        const auto created = create_new_file(candidate);
        if (created) {
            return FreeName{candidate, OutputReservation(candidate)};
        }
        // Any error other than file_exists leads to a check of whether something occupies the
        // name.
        if (created.error() != std::errc::file_exists) {
            // The folder refuses files (no write access…); nothing exists at the name, and
            // the writer will report why it cannot create it.
            std::error_code ignored;
            // symlink_status counts a dangling link as occupied, so such a name is skipped rather
            // than answered.
            if (!fs::exists(fs::symlink_status(candidate, ignored))) {
                // An empty reservation deletes nothing, because nothing was created at this name.
                return FreeName{candidate, OutputReservation()};
            }
        }
        // n numbers the next candidate, so the first retry is "(1)".
        const std::string numbered = stem + " (" + std::to_string(n) + ")";
        candidate = dest / (extension ? numbered + "." + *extension : numbered);
    }
}

// An empty name (a path ending in a separator), "." or ".." gives "fichier". "song.flac" gives
// "song"; ".hidden" stays ".hidden".
std::string source_stem(const fs::path& source) {
    const fs::path name = source.filename();
    if (name.empty() || name == "." || name == "..") {
        return "fichier";
    }
    return path_text(name.stem());
}

std::expected<ConversionPlan, std::string> build_conversion_plan(const ConversionInput& in) {
    // Each kind checks its target and then its files before finish_plan reserves anything, so a
    // refusal creates no file.
    if (in.kind == kKindAudio) {
        if (!list_contains(kAudioTargets, in.target)) {
            return std::unexpected(std::string("format audio invalide"));
        }
        if (!is_regular_file(in.input)) {
            return std::unexpected(std::string("fichier source introuvable"));
        }
        // -vn drops any picture. The loudnorm filter comes before the codec arguments of the
        // target.
        std::vector<std::string> args = {"-i", in.input, "-vn"};
        if (in.loudnorm) {
            args.insert(args.end(), {"-af", "loudnorm"});
        }
        append_row(args, kAudioCodecArgs, in.target);
        return finish_plan(std::move(args), in.dest, source_stem(in.input) + "." + in.target);
    }
    if (in.kind == kKindConvertVideo) {
        if (!list_contains(kVideoTargets, in.target)) {
            return std::unexpected(std::string("format vidéo invalide"));
        }
        if (!is_regular_file(in.input)) {
            return std::unexpected(std::string("fichier source introuvable"));
        }
        std::vector<std::string> args = {"-i", in.input};
        // Video arguments come first, then the target's sound track; there is no sound row for
        // GIF.
        append_row(args, kVideoArgs, in.target);
        append_row(args, kCompanionAudioArgs, in.target);
        return finish_plan(std::move(args), in.dest, source_stem(in.input) + "." + in.target);
    }
    if (in.kind == kKindMux) {
        if (!list_contains(kMergeTargets, in.target)) {
            return std::unexpected(std::string("format de fusion invalide"));
        }
        if (!in.input2) {
            return std::unexpected(std::string("fichier audio requis"));
        }
        if (!is_regular_file(in.input) || !is_regular_file(*in.input2)) {
            return std::unexpected(std::string("fichier(s) source introuvable(s)"));
        }
        // The first video stream of the first input is copied unchanged with the first audio
        // stream of the second input. -shortest, appended below, ends the output with the shorter
        // of the two.
        std::vector<std::string> args = {"-i",    in.input, "-i",    *in.input2, "-map",
                                         "0:v:0", "-map",   "1:a:0", "-c:v",     "copy"};
        append_row(args, kCompanionAudioArgs, in.target);
        args.push_back("-shortest");
        return finish_plan(std::move(args), in.dest,
                           source_stem(in.input) + "-fusion." + in.target);
    }
    // Any kind outside the three constants, compared case-sensitively, ends here.
    return std::unexpected(std::string("type de traitement invalide"));
}

}  // namespace lumaro
