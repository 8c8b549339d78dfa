// Downloads with Debian's real yt-dlp and ffmpeg against clips served on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>

#include "job_test_support.h"
#include "jobs/child_io.h"
#include "jobs/download.h"
#include "test_http_server.h"

namespace lumaro {
namespace {

// Absolute paths to the system tools; SetUp skips the whole test when any is absent.
constexpr const char* kSystemYtdlp = "/usr/bin/yt-dlp";
constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kSystemFfprobe = "/usr/bin/ffprobe";

// Splits on '\n' without yielding an empty last element, e.g. "video\naudio\n": push "video",
// start 6, push "audio", start 12 equals size, so two lines. A final line without '\n' is kept
// because find returns npos and substr takes the rest.
std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The kinds of a media file's streams ("video", "audio"), in order.
std::vector<std::string> stream_kinds(const std::filesystem::path& file) {
    // csv=p=0 prints one codec_type per line with no section prefix, one line per stream.
    auto probe =
        run_to_completion(ChildCommand{.program = kSystemFfprobe,
                                       .args = {"-v", "error", "-show_entries", "stream=codec_type",
                                                "-of", "csv=p=0", file.string()}});
    // EXPECT, not ASSERT, because the function returns a value; on failure it records the error
    // and returns an empty list.
    EXPECT_TRUE(probe && probe->exit_code == 0) << file;
    return probe ? output_lines(probe->stdout_bytes) : std::vector<std::string>{};
}

double duration_of(const std::filesystem::path& file) {
    auto probe =
        run_to_completion(ChildCommand{.program = kSystemFfprobe,
                                       .args = {"-v", "error", "-show_entries", "format=duration",
                                                "-of", "csv=p=0", file.string()}});
    // stod ignores the trailing newline; -1 marks a failed probe and fails the caller's "greater
    // than 0.5" check.
    return probe && probe->exit_code == 0 ? std::stod(probe->stdout_bytes) : -1;
}

class RealYtdlpTest : public ::testing::Test, public test::JobFixture {
protected:
    // GTEST_SKIP inside SetUp also skips the test body.
    void SetUp() override {
        for (const char* tool : {kSystemYtdlp, kSystemFfmpeg, kSystemFfprobe}) {
            if (!std::filesystem::exists(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        // No deno: this yt-dlp predates --js-runtimes and would refuse it.
        link_tool("yt-dlp", kSystemYtdlp);
        link_tool("ffmpeg", kSystemFfmpeg);
        link_tool("ffprobe", kSystemFfprobe);

        // Two seconds of test pattern and tone, H.264 and AAC in MP4.
        const auto clip_path = home_ / "clip.mp4";
        // The clip is generated locally from lavfi sources, so no network is needed; -shortest
        // ends it with the shorter input.
        auto made = run_to_completion(
            ChildCommand{.program = kSystemFfmpeg,
                         .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc=duration=2:size=160x120:rate=10", "-f", "lavfi", "-i",
                                  "sine=duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                  "-c:a", "aac", "-shortest", clip_path.string()}});
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_bytes : made.error());
        clip_ = test::read_text(clip_path);
        // The same bytes under several names; a.mp4 and b.mp4 are the two video elements of
        // page.html, which yt-dlp sees as a two-item playlist.
        server_.serve("/clip.mp4", clip_, "video/mp4");
        server_.serve("/a.mp4", clip_, "video/mp4");
        server_.serve("/b.mp4", clip_, "video/mp4");
        server_.serve("/page.html",
                      "<html><head><title>Deux clips</title></head><body>"
                      "<video src=\"a.mp4\"></video><video src=\"b.mp4\"></video></body></html>",
                      "text/html; charset=utf-8");
        // Big enough to take several seconds at 500 KB/s.
        server_.serve("/big.mp4", clip_ + std::string(4u << 20, '\0'), "video/mp4");
    }

    // Runs one download to its end and answers its job-done payload.
    Json download(const DownloadRequest& request) {
        // start_job runs the job to its end before returning, so exactly one new job-done must
        // appear and the job registry must be empty again.
        const auto before = log_.payloads("job-done").size();
        const auto result = start_job(app_, request);
        EXPECT_TRUE(result) << result.error();
        const auto done = log_.payloads("job-done");
        EXPECT_EQ(done.size(), before + 1);
        EXPECT_EQ(app_.jobs.size(), 0u);
        return done.empty() ? Json() : done.back();
    }

    // Sorted so the comparisons do not depend on the order the job reported files in.
    static std::vector<std::string> files_of(const Json& done) {
        std::vector<std::string> files;
        for (const auto& file : done["files"])
            files.push_back(file);
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string path(const std::string& name) const { return (dest() / name).string(); }

    test::TestHttpServer server_;
    std::string clip_;
};

TEST_F(RealYtdlpTest, SingleDownloadThenTheSameAgainUnderAFreeName) {
    const auto request = this->request(server_.url("/clip.mp4"));
    const Json first = download(request);
    EXPECT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(files_of(first), std::vector<std::string>{path("clip.mp4")});
    EXPECT_EQ(stream_kinds(path("clip.mp4")), (std::vector<std::string>{"video", "audio"}));
    const auto metas = log_.payloads("job-meta");
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(metas[0]["title"], "clip");
    const auto progress = log_.payloads("job-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["progress"], 100.0);
    EXPECT_EQ(progress.back()["item_title"], "clip");

    const Json second = download(request);
    EXPECT_EQ(second["ok"], true) << second.dump();
    // The first file is kept; the repeat lands under the first free numbered name.
    EXPECT_EQ(files_of(second), std::vector<std::string>{path("clip (1).mp4")});
    EXPECT_EQ(listing(dest()), (std::vector<std::string>{"clip (1).mp4", "clip.mp4"}));
}

TEST_F(RealYtdlpTest, AudioOnly) {
    const Json done = download(request(server_.url("/clip.mp4"), "a-mp3"));
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(files_of(done), std::vector<std::string>{path("clip.mp3")});
    EXPECT_EQ(stream_kinds(path("clip.mp3")), std::vector<std::string>{"audio"});
    EXPECT_EQ(listing(dest()), std::vector<std::string>{"clip.mp3"});
}

// Parameterised by container and audio format, combined into a format name of the form
// "s-best-<container>-<audio>".
class SplitTest : public RealYtdlpTest,
                  public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

// A split download yields exactly the video in its container, still holding its picture, and
// the audio on its own; nothing that yt-dlp converted from is left.
TEST_P(SplitTest, YieldsTheVideoAndTheAudioOnly) {
    const auto& [container, audio] = GetParam();
    const Json done =
        download(request(server_.url("/clip.mp4"), "s-best-" + container + "-" + audio));
    EXPECT_EQ(done["ok"], true) << done.dump();
    const std::string video_name = "clip." + container;
    const std::string audio_name = "clip." + audio;
    std::vector<std::string> names = {audio_name, video_name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(dest()), names);
    EXPECT_EQ(files_of(done), (std::vector<std::string>{path(names[0]), path(names[1])}));
    const auto video_streams = stream_kinds(path(video_name));
    // The video file must hold a picture stream; an audio stream in it is allowed.
    EXPECT_NE(std::find(video_streams.begin(), video_streams.end(), "video"), video_streams.end());
    EXPECT_EQ(stream_kinds(path(audio_name)), std::vector<std::string>{"audio"});
}

INSTANTIATE_TEST_SUITE_P(Containers, SplitTest,
                         ::testing::Values(std::make_pair("mp4", "mp3"),
                                           std::make_pair("mkv", "flac"),
                                           std::make_pair("avi", "mp3")),
                         [](const auto& info) {
                             // Yields test names like "mp4_mp3"; the pair's parts contain only
                             // letters and digits.
                             return info.param.first + "_" + info.param.second;
                         });

TEST_F(RealYtdlpTest, SectionAndRateLimit) {
    auto request = this->request(server_.url("/clip.mp4"));
    // Asks for one second of a two-second clip; the bounds below leave room for cutting
    // imprecision.
    request.section = "0.5-1.5";
    request.rate_limit = "1M";
    const Json done = download(request);
    EXPECT_EQ(done["ok"], true) << done.dump();
    ASSERT_EQ(files_of(done), std::vector<std::string>{path("clip.mp4")});
    const double seconds = duration_of(path("clip.mp4"));
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.9);
}

TEST_F(RealYtdlpTest, PlaylistItemAndInspection) {
    const auto inspected = inspect_url(app_, server_.url("/page.html"));
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_TRUE(inspected->is_playlist);
    EXPECT_EQ(inspected->title, "Deux clips");
    ASSERT_EQ(inspected->entries.size(), 2u);
    // Playlist entries are numbered from 1, so the second entry has index 2.
    EXPECT_EQ(inspected->entries[1].index, 2u);

    auto request = this->request(server_.url("/page.html"));
    request.playlist = true;
    request.items = std::vector<std::uint32_t>{2};
    const Json done = download(request);
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(files_of(done), std::vector<std::string>{path("2-Deux_clips_2.mp4")});
    const auto progress = log_.payloads("job-progress");
    ASSERT_FALSE(progress.empty());
    // item_count stays 2 although only one item was chosen, so it counts the playlist, not the
    // selection.
    EXPECT_EQ(progress.back()["item_index"], 2);
    EXPECT_EQ(progress.back()["item_count"], 2);
}

TEST_F(RealYtdlpTest, CancelDuringARateLimitedDownload) {
    auto request = this->request(server_.url("/big.mp4"));
    request.rate_limit = "500K";
    // start_job blocks until the job ends, so it runs on another thread while this one waits for
    // progress and then cancels by the request's id.
    auto job = std::async(std::launch::async, [&] { return start_job(app_, request); });
    ASSERT_TRUE(test::wait_until([&] { return !log_.payloads("job-progress").empty(); },
                                 std::chrono::seconds(60)));
    EXPECT_TRUE(app_.jobs.cancel_job(request.id));
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Cancellation still returns success from start_job; the failure is reported only in the
    // job-done payload.
    ASSERT_TRUE(job.get());
    const auto done = log_.payloads("job-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["files"], Json::array());
    EXPECT_TRUE(listing(dest()).empty()) << "no file and no staging folder";
}

TEST_F(RealYtdlpTest, NotFoundCarriesYtdlpsErrorLine) {
    const Json done = download(request(server_.url("/missing.mp4")));
    EXPECT_EQ(done["ok"], false);
    const std::string error = done["error"];
    // The job's error is yt-dlp's own error line, kept with its "ERROR: " prefix.
    EXPECT_TRUE(error.starts_with("ERROR: ")) << error;
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_TRUE(listing(dest()).empty());

    const auto inspected = inspect_url(app_, server_.url("/missing.mp4"));
    ASSERT_FALSE(inspected);
    EXPECT_TRUE(inspected.error().starts_with("ERROR: ")) << inspected.error();
    // Inspection errors are kept to at most 300 characters.
    EXPECT_LE(inspected.error().size(), 300u);
}

}  // namespace
}  // namespace lumaro
