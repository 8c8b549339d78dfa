/*
 * Tests media probing, the building of conversion plans and the conversion job runner, using
 * either the system ffmpeg and ffprobe or a fake tool that replays a script file. MediaTest builds
 * a throwaway profile: XDG_DATA_HOME points at a temporary folder whose tools folder receives
 * symlinks to the real or fake tools, and small clips are generated with ffmpeg's lavfi sources.
 * RecipeTest calls build_conversion_plan directly to check the order of its validation steps, its
 * argument lists and its choice of a free output name, which is reserved by a placeholder file.
 * RealConversion runs every target end to end and inspects the result with ffprobe. The runner
 * tests observe start_convert_job only through the job-progress and job-done events captured by
 * EventLog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/probe.h"
#include "convert/recipes.h"
#include "jobs/child_io.h"
#include "lib/app.h"
#include "lib/json.h"
#include "test_support.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These are absolute paths, used both to build clips and as link targets, so the tests that call
// link_real_tools need ffmpeg and ffprobe installed there.
const fs::path kSystemFfmpeg = "/usr/bin/ffmpeg";
const fs::path kSystemFfprobe = "/usr/bin/ffprobe";

// Every event the application emits, in order; the sink runs on the emitting thread.
class EventLog {
  public:
    // The constructor connects and the destructor disconnects, so the sink, which captures `this`,
    // is never called after the log is gone. The mutex is needed because the sink runs on
    // whichever thread emits the event.
    explicit EventLog(EventEmitter& events) : events_(events) {
        connection_ = events_.connect([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex_);
            seen_.emplace_back(name, payload);
        });
    }
    ~EventLog() { events_.disconnect(connection_); }
    // Copying is deleted because a copy would hold the same connection id and capture the
    // original's `this`, then disconnect a second time when destroyed.
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // The snapshot is returned by value under the lock, so callers can iterate over it while
    // events keep arriving.
    std::vector<std::pair<std::string, Json>> all() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Keeps emission order and drops the names, e.g. named("job-done") returns only the payloads
    // of job-done events.
    std::vector<Json> named(const std::string& name) const {
        std::vector<Json> payloads;
        for (const auto& [event, payload] : all()) {
            if (event == name)
                payloads.push_back(payload);
        }
        return payloads;
    }

  private:
    EventEmitter& events_;
    EventEmitter::Connection connection_ = 0;
    // mutable so that the const readers all() and named() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> seen_;
};

// A throwaway profile whose tools folder holds the real Debian ffmpeg and ffprobe (or fake
// tools), and small clips generated with the system ffmpeg.
class MediaTest : public ::testing::Test {
  protected:
    enum class Clip {
        video_audio,  // 64x48 H.264 picture, mono AAC sound
        audio_only,   // stereo PCM WAV
        audio_first,  // Matroska: audio first, then the picture
        vp9_video,    // WebM: VP9 picture, no sound
    };

    // tools_ is the folder below the profile's data folder in which the code under test finds
    // ffmpeg and ffprobe. It is created up front so that tests can place links in it, and because
    // data_home_ is set before app_ is built, the App sees the temporary profile.
    MediaTest()
        : data_home_("XDG_DATA_HOME", (home_ / "data").string()),
          tools_(home_ / "data" / "org.velantis.lumaro" / "bin") {
        fs::create_directories(tools_);
    }

    // create_symlink throws if the name already exists. A test that links the real tools and then
    // wants a fake one must first remove the link, as UnknownDurationConvertsWithoutProgress does.
    void link_real_tools() const {
        fs::create_symlink(kSystemFfmpeg, tools_ / "ffmpeg");
        fs::create_symlink(kSystemFfprobe, tools_ / "ffprobe");
    }

    // The fake tool under `name`, playing `script` (it reads "<its path>.script").
    void install_fake(const std::string& name, const std::string& script) const {
        // Every fake name links to the same executable, and its behaviour comes from the script
        // file next to the link. A test can therefore rewrite only the script between cases
        // without relinking.
        fs::create_symlink(test::fake_tool_path(), tools_ / name);
        test::write_text(tools_ / (name + ".script"), script);
    }

    // The clip is built with the system ffmpeg directly, not the tools folder, so it is available
    // even when the tools folder holds fakes. "-y" lets a test overwrite an earlier clip. seconds
    // sets the length of both sources, e.g. 2 gives a 20-frame picture at 10 fps and 2 s of a 440
    // Hz tone at 22050 Hz. A failed run is only a non-fatal expectation, and the path is returned
    // anyway.
    fs::path make_clip(const std::string& name, Clip kind, int seconds = 1) const {
        const fs::path path = home_ / name;
        const std::string length = std::to_string(seconds);
        const std::string picture = "testsrc=size=64x48:rate=10:duration=" + length;
        const std::string sound = "sine=frequency=440:sample_rate=22050:duration=" + length;
        std::vector<std::string> args = {"-v", "error", "-y"};
        switch (kind) {
            case Clip::video_audio:
                args.insert(args.end(), {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound,
                                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                         "yuv420p", "-c:a", "aac", "-ac", "1"});
                break;
            case Clip::audio_only:
                args.insert(args.end(), {"-f", "lavfi", "-i", sound, "-ac", "2"});
                break;
            // Mapping the second input's audio before the first input's picture makes audio the
            // first stream. The probe test uses this to show that width and height are taken only
            // from the first stream.
            case Clip::audio_first:
                args.insert(args.end(), {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound,
                                         "-map", "1:a", "-map", "0:v", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-c:a", "aac"});
                break;
            case Clip::vp9_video:
                args.insert(args.end(), {"-f", "lavfi", "-i", picture, "-c:v", "libvpx-vp9",
                                         "-deadline", "realtime", "-cpu-used", "8"});
                break;
        }
        args.push_back(path.string());
        const auto made = run_to_completion(ChildCommand{.program = kSystemFfmpeg, .args = args});
        EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_bytes : made.error());
        return path;
    }

    // ffprobe's view of a produced file.
    static Json probe_output(const fs::path& file) {
        // -count_frames fills nb_read_frames, which the GIF check reads. The output is parsed
        // without throwing, and an empty Json is returned when ffprobe itself fails.
        const auto probed = run_to_completion(ChildCommand{
            .program = kSystemFfprobe,
            .args = {"-v", "error", "-count_frames", "-show_entries",
                     "format=format_name,duration:format_tags=major_brand:stream=codec_type,"
                     "codec_name,width,channels,nb_read_frames",
                     "-of", "json", file.string()}});
        EXPECT_TRUE(probed && probed->exit_code == 0) << file;
        return probed ? Json::parse(probed->stdout_bytes, nullptr, false) : Json();
    }

    // Returns the codec of the first stream of the given type, or "" when there is none. This
    // matches Expected's convention of empty for an absent stream.
    static std::string codec_of(const Json& probed, const std::string& type) {
        for (const auto& stream : probed.value("streams", Json::array())) {
            if (stream.value("codec_type", "") == type)
                return stream.value("codec_name", "");
        }
        return "";
    }

    // Every request uses id "job-1" and the destination home_/out. That folder does not exist
    // beforehand, so each conversion test also relies on start_convert_job creating it.
    ConvertRequest request(std::string kind, const fs::path& input, std::string target) const {
        return ConvertRequest{.id = "job-1",
                              .kind = std::move(kind),
                              .input = input.string(),
                              .target = std::move(target),
                              .dest = (home_ / "out").string()};
    }

    // The error_code overload is used so that a missing out folder yields an empty list instead of
    // throwing.
    std::vector<std::string> dest_entries() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(home_ / "out", ignored)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir home_;
    test::ScopedEnv data_home_;
    fs::path tools_;
    App app_;
};

// ---- probe_info and the duration query ------------------------------------------------------

TEST_F(MediaTest, ProbeReadsDurationAndTheFirstStreamsSize) {
    // The duration must be within 0.2 s of 2. A size is reported only when the first stream is a
    // picture: the audio_first clip has video but still reports none, and the name with spaces and
    // non-ASCII characters must reach ffprobe as a single argument.
    link_real_tools();
    struct Case {
        std::string name;
        Clip kind;
        std::optional<std::uint32_t> width, height;
    };
    const std::vector<Case> cases = {
        {"video.mp4", Clip::video_audio, 64, 48},
        {"sound.wav", Clip::audio_only, std::nullopt, std::nullopt},
        {"audio first.mkv", Clip::audio_first, std::nullopt, std::nullopt},
        {"mon clip é.mp4", Clip::video_audio, 64, 48},  // spaces and non-ASCII, one argument
    };
    for (const auto& c : cases) {
        const auto info = probe_info(make_clip(c.name, c.kind, 2).string());
        ASSERT_TRUE(info) << c.name << ": " << info.error();
        EXPECT_NEAR(info->duration, 2.0, 0.2) << c.name;
        EXPECT_EQ(info->width, c.width) << c.name;
        EXPECT_EQ(info->height, c.height) << c.name;
    }
}

TEST_F(MediaTest, ProbeOfAnUnreadableFileFailsWithFfprobesVerdict) {
    link_real_tools();
    test::write_text(home_ / "corrupt.mp4", "this is not a media file at all");
    // A non-media file, a missing path and a folder all produce the same fixed message rather than
    // ffprobe's own text.
    for (const fs::path& path : {home_ / "corrupt.mp4", home_ / "missing.mp4", home_.path()}) {
        EXPECT_EQ(probe_info(path.string()), std::unexpected("fichier illisible par ffprobe"))
            << path;
    }
}

TEST_F(MediaTest, ProbeWithoutFfprobeNamesTheLaunchError) {
    // Nothing is linked in the tools folder, so starting the process fails, and the error joins
    // the tool's name to the system error text.
    const auto info = probe_info((home_ / "x.mp4").string());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "ffprobe : No such file or directory");
}

// Each case is the complete output of the fake ffprobe. Duration counts only if it is a JSON
// string that parses in full as a decimal, so " 1.5", "1.5 " and the number 12.5 all give 0, while
// "1e1" gives 10. Width and height are read from the first stream only, and each must be an
// integer that fits in 32 bits unsigned: 4294967296 is dropped while 4294967295 is kept.
// Unexpected shapes such as a top-level array give zeros, and only output that is not valid JSON
// as a whole, including trailing text, is an error.
TEST_F(MediaTest, ProbeOutputIsReadStrictly) {
    struct Case {
        std::string output;
        std::expected<ProbeInfo, std::string> expected;
    };
    const auto ok = [](double d, std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
        return std::expected<ProbeInfo, std::string>(ProbeInfo{d, w, h});
    };
    const auto bad = std::expected<ProbeInfo, std::string>(
        std::unexpected(std::string("réponse ffprobe illisible")));
    const std::vector<Case> cases = {
        {R"({"format":{"duration":"12.5"},"streams":[{"width":640,"height":360}]})",
         ok(12.5, 640, 360)},
        {R"({"format":{"duration":"N/A"},"streams":[]})", ok(0, {}, {})},
        {R"({"format":{"duration":" 1.5"}})", ok(0, {}, {})},
        {R"({"format":{"duration":"1.5 "}})", ok(0, {}, {})},
        {R"({"format":{"duration":12.5}})", ok(0, {}, {})},
        {R"({"format":{"duration":"1e1"},"streams":[{},{"width":1,"height":2}]})", ok(10, {}, {})},
        {R"({"streams":[{"width":-1,"height":1.5}]})", ok(0, {}, {})},
        {R"({"streams":[{"width":4294967296,"height":4294967295}]})", ok(0, {}, 4294967295u)},
        {R"({"streams":[{"width":"640","height":null}]})", ok(0, {}, {})},
        {R"({"streams":{"width":1,"height":2}})", ok(0, {}, {})},
        {R"([1,2])", ok(0, {}, {})},
        {R"({"format":{"duration":"3"}} trailing)", bad},
        {"not json", bad},
        {"", bad},
    };
    // The link is made once with an empty script, and each case then overwrites the script beside
    // it.
    install_fake("ffprobe", "");
    for (const auto& c : cases) {
        test::write_text(tools_ / "ffprobe.script", "out-raw " + c.output + "\n");
        const auto info = probe_info("/any/file.mp4");
        ASSERT_EQ(info.has_value(), c.expected.has_value()) << c.output;
        if (!info) {
            EXPECT_EQ(info.error(), c.expected.error()) << c.output;
            continue;
        }
        EXPECT_EQ(info->duration, c.expected->duration) << c.output;
        EXPECT_EQ(info->width, c.expected->width) << c.output;
        EXPECT_EQ(info->height, c.expected->height) << c.output;
    }
}

// Members are serialised in the fixed order duration, width, height. A non-finite duration and
// absent sizes become null.
TEST_F(MediaTest, ProbeInfoJsonKeepsItsMemberOrderAndNullsOddDurations) {
    EXPECT_EQ(Json(ProbeInfo{1.5, 640, 360}).dump(),
              R"({"duration":1.5,"width":640,"height":360})");
    EXPECT_EQ(Json(ProbeInfo{INFINITY, {}, {}}).dump(),
              R"({"duration":null,"width":null,"height":null})");
}

TEST_F(MediaTest, DurationQueryNeverFails) {
    // query_duration maps every failure to 0, including a missing ffprobe, a non-numeric answer
    // and one with a unit after it. The fake exits with 1 in every case, yet 12.5 is still read,
    // so the exit code is not consulted. The escapes are written as backslash sequences in the
    // script text, and the surrounding white space they produce is trimmed.
    EXPECT_EQ(query_duration((home_ / "x.mp4").string()), 0) << "without ffprobe";
    install_fake("ffprobe", "");
    const std::vector<std::pair<std::string, double>> cases = {
        {"12.5\\n", 12.5},
        {"\\t 7\\r\\n", 7},
        {"\\xC2\\xA03.25\\xE3\\x80\\x80", 3.25},
        {"N/A\\n", 0},
        {"", 0},
        {"1.5 s", 0},
    };
    for (const auto& [output, expected] : cases) {
        test::write_text(tools_ / "ffprobe.script", "out-raw " + output + "\nexit 1\n");
        EXPECT_EQ(query_duration("/any"), expected) << output;
    }
}

TEST_F(MediaTest, DurationQueryReadsARealFile) {
    link_real_tools();
    EXPECT_NEAR(query_duration(make_clip("ten.mp4", Clip::video_audio, 3).string()), 3.0, 0.2);
}

// Sign, fraction and exponent are accepted, e.g. "3e2" gives 300. Surrounding spaces, a decimal
// comma, a hex prefix, a doubled sign or a trailing unit each give nullopt.
TEST(ParseDecimal, AcceptsOnlyAWholeNumber) {
    EXPECT_EQ(parse_decimal("12.5"), 12.5);
    EXPECT_EQ(parse_decimal("+2"), 2.0);
    EXPECT_EQ(parse_decimal("-0.25"), -0.25);
    EXPECT_EQ(parse_decimal("3e2"), 300.0);
    for (const char* text : {"", " 1", "1 ", "N/A", "1,5", "0x10", "+-1", "1.5s"}) {
        EXPECT_EQ(parse_decimal(text), std::nullopt) << '"' << text << '"';
    }
}

// ---- recipes ----------------------------------------------------------------------------

class RecipeTest : public MediaTest {
  protected:
    // The sources hold a single byte because planning only checks that they exist. dest_ is
    // created here because the recipe tests, unlike the runner tests, plan into a folder that
    // already exists.
    RecipeTest() {
        fs::create_directories(dest_);
        test::write_text(home_ / "clip.mp4", "x");
        test::write_text(home_ / "sound.wav", "x");
    }

    std::expected<ConversionPlan, std::string> plan(std::string kind, std::string target,
                                                    std::string input,
                                                    std::optional<std::string> input2 = {},
                                                    bool loudnorm = false) const {
        return build_conversion_plan(ConversionInput{.kind = std::move(kind),
                                                     .input = std::move(input),
                                                     .input2 = std::move(input2),
                                                     .target = std::move(target),
                                                     .loudnorm = loudnorm,
                                                     .dest = dest_});
    }

    // This is initialised after the base class members, so home_ already names the temporary
    // folder.
    fs::path dest_ = home_ / "dest";
};

// The checks run in a fixed order. The kind is checked first and is case-sensitive, then the
// target against that kind's list, then for mux whether a second file is given, and last whether
// the sources exist as regular files. For example, mux to mp3 with two existing files fails on the
// format, and a folder given as a source counts as missing. Because dest_ stays empty, a failed
// plan leaves no placeholder behind.
TEST_F(RecipeTest, ChecksRunInOrderAndNameTheFirstFailure) {
    const std::string clip = (home_ / "clip.mp4").string();
    const std::string sound = (home_ / "sound.wav").string();
    const std::string missing = (home_ / "missing.mp4").string();
    const std::string folder = home_.path().string();
    struct Case {
        std::string kind, target, input;
        std::optional<std::string> input2;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Audio", "mp3", clip, {}, "type de traitement invalide"},
        {"video", "mp4", clip, {}, "type de traitement invalide"},
        {"audio", "MP3", clip, {}, "format audio invalide"},
        {"audio", "gif", clip, {}, "format audio invalide"},
        {"audio", "mp3", missing, {}, "fichier source introuvable"},
        {"audio", "mp3", folder, {}, "fichier source introuvable"},
        {"convert-video", "mp3", clip, {}, "format vidéo invalide"},
        {"convert-video", "m4v", clip, {}, "format vidéo invalide"},
        {"convert-video", "mkv", missing, {}, "fichier source introuvable"},
        {"mux", "gif", clip, {}, "format de fusion invalide"},
        {"mux", "mp3", clip, sound, "format de fusion invalide"},
        {"mux", "mkv", clip, {}, "fichier audio requis"},
        {"mux", "mkv", missing, sound, "fichier(s) source introuvable(s)"},
        {"mux", "mkv", clip, missing, "fichier(s) source introuvable(s)"},
        {"mux", "mkv", clip, folder, "fichier(s) source introuvable(s)"},
    };
    for (const auto& c : cases) {
        const auto result = plan(c.kind, c.target, c.input, c.input2);
        EXPECT_EQ(result ? std::string() : result.error(), c.message) << c.kind << " " << c.target;
    }
    EXPECT_TRUE(fs::is_empty(dest_)) << "a failed plan created something";
}

// loudnorm adds "-af loudnorm" only to audio recipes: the convert-video mkv case and the mux mov
// case set it and get no filter. A merge names its output <stem>-fusion, and in every case the
// output path is also the last argument.
TEST_F(RecipeTest, ArgumentsFollowTheTablesInOrder) {
    const std::string in = (home_ / "clip.mp4").string();
    const std::string in2 = (home_ / "sound.wav").string();
    const auto out = [&](const std::string& name) { return (dest_ / name).string(); };
    struct Case {
        std::string kind, target;
        bool loudnorm;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"audio",
         "mp3",
         true,
         {"-i", in, "-vn", "-af", "loudnorm", "-c:a", "libmp3lame", "-q:a", "2", out("clip.mp3")}},
        {"audio", "m4a", false, {"-i", in, "-vn", "-c:a", "aac", "-b:a", "256k", out("clip.m4a")}},
        {"audio", "aac", false, {"-i", in, "-vn", "-c:a", "aac", "-b:a", "256k", out("clip.aac")}},
        {"audio",
         "opus",
         false,
         {"-i", in, "-vn", "-c:a", "libopus", "-b:a", "192k", out("clip.opus")}},
        {"audio", "flac", false, {"-i", in, "-vn", "-c:a", "flac", out("clip.flac")}},
        {"audio", "wav", false, {"-i", in, "-vn", "-c:a", "pcm_s16le", out("clip.wav")}},
        {"audio",
         "ogg",
         false,
         {"-i", in, "-vn", "-c:a", "libvorbis", "-q:a", "6", out("clip.ogg")}},
        {"convert-video",
         "mkv",
         true,
         {"-i", in, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-c:a", "aac", "-b:a",
          "192k", out("clip.mkv")}},
        {"convert-video",
         "webm",
         false,
         {"-i", in, "-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus", "-b:a",
          "160k", out("clip.webm")}},
        {"convert-video",
         "avi",
         false,
         {"-i", in, "-c:v", "mpeg4", "-qscale:v", "4", "-c:a", "libmp3lame", "-b:a", "192k",
          out("clip.avi")}},
        {"convert-video",
         "wmv",
         false,
         {"-i", in, "-c:v", "wmv2", "-b:v", "4M", "-c:a", "wmav2", "-b:a", "192k",
          out("clip.wmv")}},
        {"convert-video",
         "gif",
         false,
         {"-i", in, "-vf", "fps=12,scale=480:-1:flags=lanczos", "-loop", "0", out("clip.gif")}},
        {"mux",
         "mov",
         true,
         {"-i", in, "-i", in2, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac",
          "-b:a", "192k", "-shortest", out("clip-fusion.mov")}},
        {"mux",
         "webm",
         false,
         {"-i", in, "-i", in2, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "libopus",
          "-b:a", "160k", "-shortest", out("clip-fusion.webm")}},
    };
    for (const auto& c : cases) {
        const auto result = plan(c.kind, c.target, in, in2, c.loudnorm);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->args, c.args) << c.kind << " " << c.target;
        EXPECT_EQ(result->output, c.args.back());
    }
}

// A taken name gets " (n)" inserted before the last extension, with n counting up from 1, e.g.
// clip.mp3 and clip (1).mp3 taken gives clip (2).mp3. A folder also counts as taken, and existing
// files keep their content.
TEST_F(RecipeTest, FreeNameRuleNeverTakesAnExistingName) {
    struct Case {
        std::string source;
        std::string kind, target;
        std::vector<std::string> existing;  // in dest; a trailing "/" makes a folder
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"clip.mp4", "audio", "mp3", {}, "clip.mp3"},
        {"clip.mp4", "audio", "mp3", {"clip.mp3"}, "clip (1).mp3"},
        {"clip.mp4", "audio", "mp3", {"clip.mp3", "clip (1).mp3"}, "clip (2).mp3"},
        {"clip.mp4", "audio", "mp3", {"clip.mp3/"}, "clip (1).mp3"},
        {"clip.mp4", "convert-video", "mp4", {"clip.mp4"}, "clip (1).mp4"},
        {"my.holiday.mkv", "convert-video", "mp4", {}, "my.holiday.mp4"},
        {"my.holiday.mkv", "convert-video", "mp4", {"my.holiday.mp4"}, "my.holiday (1).mp4"},
        {"recording", "audio", "mp3", {}, "recording.mp3"},
        {".hidden", "audio", "ogg", {".hidden.ogg"}, ".hidden (1).ogg"},
        {"clip.mp4", "mux", "mkv", {"clip-fusion.mkv"}, "clip-fusion (1).mkv"},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt for each case so that placeholders reserved by earlier plans do
        // not shift later names.
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        for (const auto& name : c.existing) {
            if (name.ends_with('/')) {
                fs::create_directory(dest_ / name.substr(0, name.size() - 1));
            } else {
                test::write_text(dest_ / name, "keep me");
            }
        }
        // The source sits in dest itself, as when converting a file in its own folder.
        const fs::path source = dest_ / c.source;
        if (!fs::exists(source))
            test::write_text(source, "x");
        // A second input is passed every time so that mux cases are valid. Because the source sits
        // in dest, converting clip.mp4 to mp4 yields clip (1).mp4 instead of the source's own
        // name.
        const auto result = plan(c.kind, c.target, source.string(), (home_ / "sound.wav").string());
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->output, dest_ / c.expected) << c.source;
        for (const auto& name : c.existing) {
            if (!name.ends_with('/')) {
                EXPECT_EQ(test::read_text(dest_ / name), "keep me");
            }
        }
    }
}

TEST_F(RecipeTest, ChosenNameIsReservedUntilThePlanIsDropped) {
    const std::string in = (home_ / "clip.mp4").string();
    // The plan is wrapped in an optional so the test controls when it is destroyed. While it
    // lives, the chosen name exists as an empty file.
    std::optional<std::expected<ConversionPlan, std::string>> first(plan("audio", "mp3", in));
    ASSERT_TRUE(*first);
    EXPECT_TRUE(fs::is_regular_file(dest_ / "clip.mp3"));
    EXPECT_EQ(fs::file_size(dest_ / "clip.mp3"), 0u);

    // Without the placeholder the second conversion would pick the same name and ffmpeg's
    // "-y" would destroy the first one's output.
    const auto second = plan("audio", "mp3", in);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->output, dest_ / "clip (1).mp3");

    // Dropping the first plan deletes only its own empty placeholder, and the second plan's
    // reservation stays.
    first.reset();
    EXPECT_FALSE(fs::exists(dest_ / "clip.mp3"));
    EXPECT_TRUE(fs::exists(dest_ / "clip (1).mp3"));
}

TEST_F(RecipeTest, ConcurrentPlansGetDistinctNames) {
    const std::string in = (home_ / "clip.mp4").string();
    // Eight plans for the same source and target run at once. All eight outputs must differ, so
    // choosing a name and reserving it must not interleave between threads.
    constexpr int kPlans = 8;
    std::vector<std::expected<ConversionPlan, std::string>> plans;
    for (int i = 0; i < kPlans; ++i)
        plans.emplace_back(std::unexpected(std::string("not run")));
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlans; ++i) {
        // The vector is filled beforehand, so each thread assigns only its own slot and nothing is
        // reallocated while the threads run.
        threads.emplace_back([&, i] { plans[i] = plan("audio", "wav", in); });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<fs::path> outputs;
    for (const auto& p : plans) {
        ASSERT_TRUE(p) << p.error();
        outputs.insert(p->output);
    }
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(kPlans));
}

TEST_F(RecipeTest, DanglingLinkAtTheNameIsNotWrittenThrough) {
    // A symlink whose target does not exist still occupies the name, so the plan moves on to clip
    // (1).mp3 instead of writing through the link.
    fs::create_symlink(home_ / "elsewhere.mp3", dest_ / "clip.mp3");
    const auto result = plan("audio", "mp3", (home_ / "clip.mp4").string());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, dest_ / "clip (1).mp3");
}

// Only the text after the last dot is dropped, and a name that starts with a dot keeps it. An
// invalid byte comes out as the replacement sequence the test expects, and an empty path or the
// root gives "fichier".
TEST(SourceStem, DropsOnlyTheLastExtension) {
    EXPECT_EQ(source_stem("/a/clip.mp4"), "clip");
    EXPECT_EQ(source_stem("/a/my.holiday.mkv"), "my.holiday");
    EXPECT_EQ(source_stem("/a/recording"), "recording");
    EXPECT_EQ(source_stem("/a/.hidden"), ".hidden");
    EXPECT_EQ(source_stem("/a/b\xff.mp4"), "b\xEF\xBF\xBD");
    EXPECT_EQ(source_stem("/"), "fichier");
    EXPECT_EQ(source_stem(""), "fichier");
}

// Order matters as well as content. Every extension in the video source list must also be in the
// media list.
TEST(Vocabulary, ListsAreExactAndOrdered) {
    EXPECT_THAT(kConversionKinds, ElementsAre("audio", "convert-video", "mux"));
    EXPECT_THAT(kAudioTargets, ElementsAre("mp3", "m4a", "aac", "opus", "flac", "wav", "ogg"));
    EXPECT_THAT(kVideoTargets,
                ElementsAre("mp4", "mkv", "webm", "mov", "avi", "wmv", "flv", "gif"));
    EXPECT_THAT(kMergeTargets, ElementsAre("mp4", "mkv", "webm", "mov", "avi", "wmv", "flv"));
    EXPECT_EQ(kMediaExtensions.size(), 16u);
    EXPECT_EQ(kVideoSourceExtensions.size(), 9u);
    for (const auto ext : kVideoSourceExtensions) {
        EXPECT_TRUE(list_contains(kMediaExtensions, ext)) << ext;
    }
}

// ---- real conversions ---------------------------------------------------------------------

struct Expected {
    std::string kind, target;
    std::string format;        // ffprobe's format_name
    std::string video, audio;  // codec names; empty when absent
    std::string brand = {};    // major_brand, which tells MP4 from QuickTime
};

// gtest prints a parameter with this function, which keeps failure messages to "kind → target".
void PrintTo(const Expected& expected, std::ostream* out) {
    *out << expected.kind << " → " << expected.target;
}

// gtest parameter names may use only letters, digits and underscores, so dashes become
// underscores, e.g. convert-video and mp4 give convert_video_mp4.
std::string case_name(const ::testing::TestParamInfo<Expected>& info) {
    std::string name = info.param.kind + "_" + info.param.target;
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
}

class RealConversion : public MediaTest, public ::testing::WithParamInterface<Expected> {};

TEST_P(RealConversion, OutputHoldsWhatTheRecipeClaims) {
    const Expected& want = GetParam();
    link_real_tools();
    // A merge copies the picture with "-c:v copy", so its output keeps the source's codec. The
    // webm merge therefore starts from the VP9 clip and expects vp9, while every other case starts
    // from the H.264 clip.
    const fs::path video = want.kind == "mux" && want.target == "webm"
                               ? make_clip("clip.webm", Clip::vp9_video, 3)
                               : make_clip("clip.mp4", Clip::video_audio, 3);
    ConvertRequest req = request(want.kind, video, want.target);
    if (want.kind == "mux") {
        req.input2 = make_clip("voice.wav", Clip::audio_only, 1).string();
    }
    EventLog log(app_.events);
    // start_convert_job returns only after the job has ended, so the events can be read right
    // away. Exactly one job-done is expected, and no job may remain registered.
    const auto started = start_convert_job(app_, req);
    ASSERT_TRUE(started) << started.error();

    const auto done = log.named("job-done");
    ASSERT_EQ(done.size(), 1u);
    ASSERT_TRUE(done[0]["ok"].get<bool>()) << done[0].dump();
    const std::string stem = want.kind == "mux" ? "clip-fusion" : "clip";
    const fs::path output = home_ / "out" / (stem + "." + want.target);
    EXPECT_EQ(done[0]["files"], Json::array({output.string()}));
    EXPECT_EQ(app_.jobs.size(), 0u);

    const Json probed = probe_output(output);
    EXPECT_EQ(probed["format"]["format_name"], want.format);
    EXPECT_EQ(codec_of(probed, "video"), want.video);
    EXPECT_EQ(codec_of(probed, "audio"), want.audio);
    if (!want.brand.empty()) {
        EXPECT_EQ(probed["format"]["tags"].value("major_brand", ""), want.brand);
    }
    // ffprobe reports the duration as a string, and "0" is used when it is absent.
    const double duration = std::stod(probed["format"].value("duration", "0"));
    if (want.kind == "mux") {
        // The sound is the second file's (stereo; the video's own is mono) and the result
        // ends with the shorter file: 1 s of sound under 3 s of picture.
        for (const auto& stream : probed["streams"]) {
            if (stream["codec_type"] == "audio") {
                EXPECT_EQ(stream["channels"], 2);
            }
        }
        // The merged sound is 1 s long under a 3 s picture, so a duration below 1.6 shows the
        // result ends with the shorter input.
        EXPECT_LT(duration, 1.6);
    } else if (want.kind == "audio") {
        // Only one stream may remain because the audio recipes pass "-vn".
        EXPECT_EQ(probed["streams"].size(), 1u) << "the picture was not dropped";
        EXPECT_NEAR(duration, 3.0, 0.3);
    } else if (want.target == "gif") {
        // 3 s at 12 frames per second, scaled to 480 wide.
        const Json& stream = probed["streams"][0];
        EXPECT_EQ(stream["width"], 480);
        // 3 s at 12 fps gives 36 frames, with 2 frames of slack.
        EXPECT_NEAR(std::stoi(stream["nb_read_frames"].get<std::string>()), 36, 2);
    } else {
        EXPECT_NEAR(duration, 3.0, 0.3);
    }
}

// ffprobe reports this same format name for MP4, M4A and QuickTime files, so the major_brand tag
// is what tells mp4 ("isom") from mov ("qt  ").
const char* const kMp4Family = "mov,mp4,m4a,3gp,3g2,mj2";

INSTANTIATE_TEST_SUITE_P(
    EveryTarget, RealConversion,
    ::testing::Values(Expected{"audio", "mp3", "mp3", "", "mp3"},
                      Expected{"audio", "m4a", kMp4Family, "", "aac"},
                      Expected{"audio", "aac", "aac", "", "aac"},
                      Expected{"audio", "opus", "ogg", "", "opus"},
                      Expected{"audio", "flac", "flac", "", "flac"},
                      Expected{"audio", "wav", "wav", "", "pcm_s16le"},
                      Expected{"audio", "ogg", "ogg", "", "vorbis"},
                      Expected{"convert-video", "mp4", kMp4Family, "h264", "aac", "isom"},
                      Expected{"convert-video", "mkv", "matroska,webm", "h264", "aac"},
                      Expected{"convert-video", "webm", "matroska,webm", "vp9", "opus"},
                      Expected{"convert-video", "mov", kMp4Family, "h264", "aac", "qt  "},
                      Expected{"convert-video", "avi", "avi", "mpeg4", "mp3"},
                      Expected{"convert-video", "wmv", "asf", "wmv2", "wmav2"},
                      Expected{"convert-video", "flv", "flv", "h264", "aac"},
                      Expected{"convert-video", "gif", "gif", "gif", ""},
                      Expected{"mux", "mp4", kMp4Family, "h264", "aac", "isom"},
                      Expected{"mux", "mkv", "matroska,webm", "h264", "aac"},
                      Expected{"mux", "webm", "matroska,webm", "vp9", "opus"},
                      Expected{"mux", "mov", kMp4Family, "h264", "aac", "qt  "},
                      Expected{"mux", "avi", "avi", "h264", "mp3"},
                      Expected{"mux", "wmv", "asf", "h264", "wmav2"},
                      Expected{"mux", "flv", "flv", "h264", "aac"}),
    case_name);

// Both runs share one destination, so the second output is clip (1).flac because the first
// clip.flac still exists.
TEST_F(MediaTest, LoudnormFilterRunsForAudioOnly) {
    link_real_tools();
    const fs::path source = make_clip("clip.mp4", Clip::video_audio, 1);
    const auto sample_rate = [](const fs::path& file) {
        const auto probed = run_to_completion(
            ChildCommand{.program = kSystemFfprobe,
                         .args = {"-v", "error", "-show_entries", "stream=sample_rate", "-of",
                                  "csv=p=0", file.string()}});
        return probed ? probed->stdout_bytes : std::string();
    };
    // ffmpeg's loudnorm filter hands its result on at 192 kHz, which FLAC keeps: the sign
    // that the filter ran. The source itself is at 22.05 kHz.
    ConvertRequest req = request("audio", source, "flac");
    req.loudnorm = true;
    ASSERT_TRUE(start_convert_job(app_, req));
    EXPECT_EQ(sample_rate(home_ / "out" / "clip.flac"), "192000\n");
    req.loudnorm = false;
    ASSERT_TRUE(start_convert_job(app_, req));
    EXPECT_EQ(sample_rate(home_ / "out" / "clip (1).flac"), "22050\n");
}

// ---- the runner ---------------------------------------------------------------------------

std::vector<double> progress_values(const EventLog& log) {
    // Every job-progress payload of a conversion must carry id job-1, empty speed and eta, and
    // null item fields. The function returns the progress values in the order they were emitted.
    std::vector<double> values;
    for (const auto& payload : log.named("job-progress")) {
        EXPECT_EQ(payload["id"], "job-1");
        EXPECT_EQ(payload["speed"], "");
        EXPECT_EQ(payload["eta"], "");
        EXPECT_TRUE(payload["item_index"].is_null() && payload["item_count"].is_null() &&
                    payload["item_title"].is_null());
        values.push_back(payload["progress"].get<double>());
    }
    return values;
}

// This is the real ffmpeg on a 10 s clip. Consecutive progress values must be at least 0.5 apart
// and stay within 0 to 100. job-done comes last, and its dump fixes both the key order and the
// list of files.
TEST_F(MediaTest, TenSecondSourceReportsThinnedProgress) {
    link_real_tools();
    const fs::path source = make_clip("ten.mp4", Clip::video_audio, 10);
    EventLog log(app_.events);
    ASSERT_TRUE(start_convert_job(app_, request("convert-video", source, "mkv")));

    const auto values = progress_values(log);
    ASSERT_FALSE(values.empty());
    EXPECT_LT(values.front(), 5.0) << "the first event comes at or near 0";
    for (std::size_t i = 1; i < values.size(); ++i) {
        EXPECT_GE(values[i] - values[i - 1], 0.5);
    }
    for (const double value : values) {
        EXPECT_LE(value, 100.0);
        EXPECT_GE(value, 0.0);
    }
    const auto all = log.all();
    ASSERT_EQ(all.back().first, "job-done") << "job-done comes last";
    EXPECT_EQ(all.back().second.dump(), Json({{"id", "job-1"},
                                              {"ok", true},
                                              {"error", nullptr},
                                              {"files", {(home_ / "out" / "ten.mkv").string()}}})
                                            .dump());
}

// The fake ffprobe gives 10 s, i.e. 10,000,000 µs. The negative time and 0 together yield a single
// 0. 30000 gives 0.3, which is less than 0.5 above 0 and is skipped; 60000 gives 0.6 and is
// emitted; 90000 gives 0.9, only 0.3 more, and is skipped. " 5000000" must be rejected because of
// its space, or 50 would appear. 20000000 is capped at 100, and 30000000 also caps to 100, no
// rise, so it is skipped. That leaves exactly three values.
TEST_F(MediaTest, ProgressLinesAreParsedCappedAndThinned) {
    install_fake("ffprobe", "out 10\n");
    install_fake("ffmpeg",
                 "out frame=1\nout out_time_us=N/A\nout out_time_us=-21333\n"
                 "out out_time_us=0\nout progress=continue\n"
                 "out out_time_us=30000\nout out_time_us=60000\nout out_time_us=90000\n"
                 "out out_time_us= 5000000\nout out_time_us=20000000\n"
                 "out out_time_us=30000000\nout progress=end\n");
    test::write_text(home_ / "in.mp4", "x");
    EventLog log(app_.events);
    ASSERT_TRUE(start_convert_job(app_, request("audio", home_ / "in.mp4", "mp3")));
    const auto values = progress_values(log);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_NEAR(values[1], 0.6, 1e-9);
    EXPECT_EQ(values[2], 100.0);
    // The fake wrote nothing, but exit code 0 is what counts; the reserved name is the file.
    EXPECT_EQ(log.named("job-done").at(0)["files"],
              Json::array({(home_ / "out" / "in.mp3").string()}));
}

TEST_F(MediaTest, UnknownDurationConvertsWithoutProgress) {
    link_real_tools();
    // The real ffprobe link must be removed first, because install_fake's create_symlink throws
    // when the name exists.
    fs::remove(tools_ / "ffprobe");
    install_fake("ffprobe", "out N/A\n");
    const fs::path source = make_clip("clip.mp4", Clip::video_audio, 1);
    EventLog log(app_.events);
    ASSERT_TRUE(start_convert_job(app_, request("audio", source, "wav")));
    // With a duration of "N/A" no percentage can be computed, so no progress event is sent, yet
    // the conversion still succeeds.
    EXPECT_TRUE(log.named("job-progress").empty());
    ASSERT_EQ(log.named("job-done").size(), 1u);
    EXPECT_TRUE(log.named("job-done")[0]["ok"].get<bool>());
}

TEST_F(MediaTest, FailureReportsTheLastErrorLineAndLeavesNoFile) {
    install_fake("ffprobe", "out 10\n");
    // Blank stderr lines are skipped, so the error is the last non-empty line. On failure files is
    // empty, and the placeholder reserved for in.mp3 is deleted.
    install_fake("ffmpeg", "err first problem\nerr \nerr last problem\nerr \nexit 1\n");
    test::write_text(home_ / "in.mp4", "x");
    EventLog log(app_.events);
    ASSERT_TRUE(start_convert_job(app_, request("audio", home_ / "in.mp4", "mp3")));
    const auto done = log.named("job-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].dump(), R"({"id":"job-1","ok":false,"error":"last problem","files":[]})");
    EXPECT_TRUE(dest_entries().empty()) << "the reserved placeholder was left behind";
}

TEST_F(MediaTest, SilentFailureGetsTheGenericMessage) {
    // A failing ffprobe does not stop the conversion. When ffmpeg fails with no stderr output, the
    // generic message is used.
    install_fake("ffprobe", "exit 1\n");
    install_fake("ffmpeg", "exit 3\n");
    test::write_text(home_ / "in.mp4", "x");
    EventLog log(app_.events);
    ASSERT_TRUE(start_convert_job(app_, request("audio", home_ / "in.mp4", "mp3")));
    EXPECT_EQ(log.named("job-done").at(0)["error"], "conversion annulée ou échouée");
}

TEST_F(MediaTest, CorruptSourceReportsFfmpegsOwnError) {
    link_real_tools();
    test::write_text(home_ / "corrupt.mp4", "definitely not a video");
    EventLog log(app_.events);
    // The real ffmpeg's error line names the input, which shows that its own text is passed on
    // instead of the generic message.
    ASSERT_TRUE(start_convert_job(app_, request("convert-video", home_ / "corrupt.mp4", "mp4")));
    const auto done = log.named("job-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0]["ok"].get<bool>());
    const std::string error = done[0]["error"].get<std::string>();
    EXPECT_THAT(error, HasSubstr("corrupt.mp4"));
    EXPECT_NE(error, "conversion annulée ou échouée");
    EXPECT_TRUE(dest_entries().empty());
}

TEST_F(MediaTest, CancelEndsTheJobAndRemovesItsPlaceholder) {
    install_fake("ffprobe", "out 10\n");
    install_fake("ffmpeg", "out out_time_us=0\nsleep 60000\n");
    test::write_text(home_ / "in.mp4", "x");
    EventLog log(app_.events);
    std::expected<void, std::string> result = std::unexpected(std::string("not run"));
    // start_convert_job blocks until the job ends, so it runs on its own thread while the test
    // cancels it. The first progress event shows that ffmpeg is running and the job is registered.
    std::thread runner(
        [&] { result = start_convert_job(app_, request("audio", home_ / "in.mp4", "mp3")); });
    ASSERT_TRUE(test::wait_until([&] { return !log.named("job-progress").empty(); }));
    const auto pid = app_.jobs.find("job-1");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(fs::exists(home_ / "out" / "in.mp3")) << "the name is reserved while it runs";

    // The first cancel succeeds and the job is then removed, so a second cancel returns false.
    // start_convert_job still returns success because it reports whether the job started, while
    // the outcome goes in job-done. The child is gone and the placeholder is removed.
    EXPECT_TRUE(app_.jobs.cancel_job("job-1"));
    runner.join();
    EXPECT_TRUE(result);
    const auto done = log.named("job-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].dump(),
              R"({"id":"job-1","ok":false,"error":"conversion annulée ou échouée","files":[]})");
    EXPECT_FALSE(app_.jobs.find("job-1"));
    EXPECT_FALSE(app_.jobs.cancel_job("job-1"));
    EXPECT_FALSE(test::process_alive(*pid));
    EXPECT_TRUE(dest_entries().empty());
}

TEST_F(MediaTest, UnwritableDestinationRejectsWithoutEvents) {
    link_real_tools();
    test::write_text(home_ / "plain-file", "x");
    test::write_text(home_ / "in.mp4", "x");
    EventLog log(app_.events);
    ConvertRequest req = request("audio", home_ / "in.mp4", "mp3");
    // A path below a regular file cannot be created. The call fails before any event with "dossier
    // de destination : " followed by the system message.
    req.dest = (home_ / "plain-file" / "sub").string();
    const auto result = start_convert_job(app_, req);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "dossier de destination : Not a directory");
    EXPECT_TRUE(log.all().empty());
}

TEST_F(MediaTest, RecipeFailureRejectsButLeavesTheNewDestination) {
    link_real_tools();
    EventLog log(app_.events);
    const auto result =
        start_convert_job(app_, request("convert-video", home_ / "missing.mp4", "mp4"));
    // The destination folder is created before the recipe is checked, so it remains, empty, after
    // the failure. The second call fails on the format even though the source is missing, which
    // shows the format is checked first.
    EXPECT_EQ(result, std::unexpected("fichier source introuvable"));
    EXPECT_TRUE(fs::is_directory(home_ / "out"));
    EXPECT_TRUE(dest_entries().empty());
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(start_convert_job(app_, request("convert-video", home_ / "missing.mp4", "mp3")),
              std::unexpected("format vidéo invalide"));
}

TEST_F(MediaTest, MissingFfmpegRejectsAndReleasesTheName) {
    test::write_text(home_ / "in.mp4", "x");
    EventLog log(app_.events);
    const auto result = start_convert_job(app_, request("audio", home_ / "in.mp4", "mp3"));
    // A launch failure is returned, not emitted. The reserved name is released and no job stays
    // registered.
    EXPECT_EQ(result, std::unexpected("lancement ffmpeg : No such file or directory"));
    EXPECT_TRUE(dest_entries().empty());
    EXPECT_EQ(app_.jobs.size(), 0u);
    EXPECT_TRUE(log.all().empty());
}

TEST_F(MediaTest, FfmpegGetsTheFixedOptionsAroundTheRecipe) {
    install_fake("ffprobe", "exit 1\n");
    // The fake writes each argument it receives on its own line, so the test sees the exact
    // command line. The fixed options come before the recipe and "-progress pipe:1" after it, and
    // the input path containing a space stays a single argument.
    install_fake("ffmpeg", "args-to " + (home_ / "args").string() + "\n");
    test::write_text(home_ / "in put.mp4", "x");
    ASSERT_TRUE(start_convert_job(app_, request("audio", home_ / "in put.mp4", "flac")));
    EXPECT_EQ(test::read_text(home_ / "args"),
              "-y\n-hide_banner\n-loglevel\nerror\n-nostats\n-i\n" +
                  (home_ / "in put.mp4").string() + "\n-vn\n-c:a\nflac\n" +
                  (home_ / "out" / "in put.flac").string() + "\n-progress\npipe:1\n");
}

}  // namespace
}  // namespace lumaro
