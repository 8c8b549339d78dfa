/*
 * Runs download jobs end to end against a scripted yt-dlp: each test writes a script with
 * fake_ytdlp, starts a job with start_job, then checks the events in log_, the files in dest() and
 * the jobs left in app_.jobs. The -o argument points into the job's staging folder, so the
 * script's {afterdir:-o} writes land there and reach dest() only when the job places them. Tests
 * cover marked output lines, free-name placement, parallel jobs, cancellation, process cleanup,
 * error messages, request validation and yt-dlp's argument list.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "job_test_support.h"
#include "jobs/download.h"
#include "platform/fs_ops.h"

namespace lumaro {
namespace {

using test::JobFixture;
using test::write_text;

constexpr const char* kUrl = "http://127.0.0.1:9/clip";

class DownloadTest : public ::testing::Test, public JobFixture {
protected:
    // A job's staging folder is the hidden dest()/.lm- followed by the id's first eight
    // characters; the default id gives .lm-0a1b2c3d, the folder a job from request(kUrl) uses.
    std::filesystem::path staging(const std::string& id = "0a1b2c3d") const {
        return dest() / (".lm-" + id.substr(0, 8));
    }

    std::vector<Json> done_events() const { return log_.payloads("job-done"); }
};

TEST_F(DownloadTest, MarkedLinesBecomeMetaAndProgressEvents) {
    // Fields are split on '|' and their surrounding spaces trimmed; lines that do not parse emit
    // nothing: 'LMMETA' with no separator, 'LMPROG|5%|x|y' with only three fields, and unmarked
    // lines. The escaped \r reaches the tool as a real carriage return.
    fake_ytdlp(
        "out LMMETA|My title|20240131\n"
        "out LMMETA|A|B|20240131\n"
        "out LMMETA|Solo\n"
        "out LMMETA|\n"
        "out LMMETA\n"
        "out LMPROG|  45.3%|  2.10MiB/s|00:15|||\n"
        "out LMPROG| 12.0%|1.00MiB/s|00:30|2|7|Part A | Part B\n"
        "out LMPROG|N/A|Unknown B/s|Unknown|1|3\n"
        "out LMPROG|5%|x|y\n"
        "out LMPROG|100%%|s|e|+4|4294967296|\n"
        "out LMPROG|7|s|e|-1| 3 |t\\r\n"
        "out [download] Destination: x\n"
        "write {afterdir:-o}/Clip.mp4 video\n");
    // start_job returns once the run has ended, so every event is already logged when the checks
    // begin.
    ASSERT_TRUE(start_job(app_, request(kUrl)));

    const auto metas = log_.payloads("job-meta");
    // Four events from five LMMETA lines. The split happens at the first separator only: the title
    // is the first field and upload_date keeps the rest, so 'A|B|20240131' gives the date
    // 'B|20240131', and a missing date is empty.
    ASSERT_EQ(metas.size(), 4u);
    const auto meta = [](const char* title, const char* date) {
        return Json{{"id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                    {"title", title},
                    {"upload_date", date}};
    };
    EXPECT_EQ(metas[0], meta("My title", "20240131"));
    EXPECT_EQ(metas[1], meta("A", "B|20240131"));
    EXPECT_EQ(metas[2], meta("Solo", ""));
    EXPECT_EQ(metas[3], meta("", ""));

    const auto progress = log_.payloads("job-progress");
    // Progress comes from the first field: '45.3%' gives 45.3, 'N/A' gives 0.0, '100%%' gives
    // 100.0 and a bare '7' gives 7.0.
    ASSERT_EQ(progress.size(), 5u);
    const auto expect = [](const Json& got, Json progress, const char* speed, const char* eta,
                           Json index, Json count, Json title) {
        EXPECT_EQ(got["progress"], progress) << got.dump();
        EXPECT_EQ(got["speed"], speed) << got.dump();
        EXPECT_EQ(got["eta"], eta) << got.dump();
        EXPECT_EQ(got["item_index"], index) << got.dump();
        EXPECT_EQ(got["item_count"], count) << got.dump();
        EXPECT_EQ(got["item_title"], title) << got.dump();
    };
    // An empty index or count becomes null, while an empty title field stays an empty string.
    expect(progress[0], 45.3, "2.10MiB/s", "00:15", nullptr, nullptr, "");
    expect(progress[1], 12.0, "1.00MiB/s", "00:30", 2, 7, "Part A | Part B");
    expect(progress[2], 0.0, "Unknown B/s", "Unknown", 1, 3, nullptr);
    // '+4' is read as 4, but 4294967296, past 32 bits, becomes null.
    expect(progress[3], 100.0, "s", "e", 4, nullptr, "");
    // '-1' is refused as an index, ' 3 ' is trimmed to 3, and the trailing carriage return is cut
    // from the title.
    expect(progress[4], 7.0, "s", "e", nullptr, 3, "t");

    // Every event comes before the one job-done.
    const auto names = log_.names();
    EXPECT_EQ(names.back(), "job-done");
    EXPECT_EQ(std::count(names.begin(), names.end(), "job-done"), 1);
}

TEST_F(DownloadTest, PlacesOnlyFinishedFilesUnderFreeNames) {
    std::filesystem::create_directories(dest());
    write_text(dest() / "Clip.mp4", "older");
    // Format pieces such as Clip.f137.mp4 and Clip.f140.m4a are not placed, and neither are .part
    // or .ytdl leftovers. The merged Clip.mp4 and noext are placed, so each run reports two files.
    fake_ytdlp(
        "write {afterdir:-o}/Clip.f137.mp4 v\n"
        "write {afterdir:-o}/Clip.f140.m4a a\n"
        "write {afterdir:-o}/Clip.mp4 merged\n"
        "write {afterdir:-o}/Other.webm.part p\n"
        "write {afterdir:-o}/Other.webm.ytdl y\n"
        "write {afterdir:-o}/noext x\n");
    ASSERT_TRUE(start_job(app_, request(kUrl)));
    // The second identical run finds its names taken and moves on to Clip (2).mp4 and 'noext
    // (1).', which keeps a dot before the empty extension.
    ASSERT_TRUE(start_job(app_, request(kUrl)));

    const auto done = done_events();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& event : done) {
        EXPECT_EQ(event["ok"], true) << event.dump();
        EXPECT_EQ(event["error"], nullptr);
        EXPECT_EQ(event["files"].size(), 2u) << event.dump();
    }
    EXPECT_EQ(listing(dest()), (std::vector<std::string>{"Clip (1).mp4", "Clip (2).mp4", "Clip.mp4",
                                                         "noext", "noext (1)."}));
    EXPECT_EQ(test::read_text(dest() / "Clip.mp4"), "older");
    EXPECT_EQ(test::read_text(dest() / "Clip (2).mp4"), "merged");
    std::vector<std::string> files;
    for (const auto& event : done) {
        for (const auto& file : event["files"])
            files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         (dest() / "Clip (1).mp4").string(), (dest() / "Clip (2).mp4").string(),
                         (dest() / "noext").string(), (dest() / "noext (1).").string()}));
}

TEST_F(DownloadTest, SplitDropsOnlyWhatTheVideoWasConvertedFrom) {
    // 1-A.webm is dropped because 1-A.mp4 shares its base. 2-B.mkv has no converted sibling and
    // stays, as do the audio and subtitle files, leaving five.
    fake_ytdlp(
        "write {afterdir:-o}/1-A.webm source\n"
        "write {afterdir:-o}/1-A.mp4 video\n"
        "write {afterdir:-o}/1-A.mp3 audio\n"
        "write {afterdir:-o}/1-A.fr.srt subtitles\n"
        "write {afterdir:-o}/2-B.mkv unconverted\n"
        "write {afterdir:-o}/2-B.mp3 audio\n");
    auto job = request(kUrl, "s-best-mp4-mp3");
    job.playlist = true;
    ASSERT_TRUE(start_job(app_, job));
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["files"].size(), 5u) << done[0].dump();
    EXPECT_EQ(listing(dest()),
              (std::vector<std::string>{"1-A.fr.srt", "1-A.mp3", "1-A.mp4", "2-B.mkv", "2-B.mp3"}));
}

TEST_F(DownloadTest, ParallelJobsFinishingIntoOneFolderNeverOverwrite) {
    // Every job writes the same name (holding its own staging folder's path) and they all
    // finish together.
    fake_ytdlp("write {afterdir:-o}/Clip.mp4 {afterdir:-o}\n");
    constexpr int kJobs = 8;
    std::vector<std::future<std::expected<void, std::string>>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        // The ids differ in their first eight characters (job0-abc to job7-abc), so each job gets
        // its own staging folder and writes unique content.
        const auto job = request(kUrl, "v-best-mp4-audio", "job" + std::to_string(i) + "-abcdefgh");
        jobs.push_back(
            std::async(std::launch::async, [this, job] { return start_job(app_, job); }));
    }
    for (auto& job : jobs)
        ASSERT_TRUE(job.get());
    const auto names = listing(dest());
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kJobs));
    std::set<std::string> contents;
    for (const auto& name : names)
        contents.insert(test::read_text(dest() / name));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kJobs)) << "a file was overwritten";
    EXPECT_EQ(done_events().size(), static_cast<std::size_t>(kJobs));
}

TEST(RenameNoReplace, OnlyOneOfManyRacingMovesTakesAName) {
    test::TempDir dir;
    constexpr int kRacers = 16;
    for (int i = 0; i < kRacers; ++i)
        write_text(dir / std::to_string(i), std::to_string(i));
    std::vector<std::future<std::expected<void, std::string>>> racers;
    for (int i = 0; i < kRacers; ++i) {
        racers.push_back(std::async(std::launch::async, [&, i] {
            return rename_no_replace(dir / std::to_string(i), dir / "target");
        }));
    }
    int moved = 0;
    for (auto& racer : racers) {
        const auto outcome = racer.get();
        // A losing move must fail with the exists error and not for any other reason.
        EXPECT_TRUE(outcome || is_exists_error(outcome.error()));
        moved += outcome.has_value();
    }
    EXPECT_EQ(moved, 1);
    // The losers are all still there: nothing was overwritten.
    EXPECT_EQ(JobFixture::listing(dir.path()).size(), static_cast<std::size_t>(kRacers));
}

TEST_F(DownloadTest, FailureReportsTheLastErrorLinePrintedBeforeExit) {
    // The reported error is the last ERROR line on stderr, here written with err-raw and no
    // newline. The WARNING and the earlier ERROR are passed over, and the partial file goes with
    // the staging folder.
    fake_ytdlp(
        "err WARNING: first\n"
        "err ERROR: early\n"
        "write {afterdir:-o}/Clip.mp4 partial\n"
        "err-raw ERROR: [generic] Unsupported URL\n"
        "exit 1\n");
    ASSERT_TRUE(start_job(app_, request(kUrl)));
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (Json{{"id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                             {"ok", false},
                             {"error", "ERROR: [generic] Unsupported URL"},
                             {"files", Json::array()}}));
    EXPECT_TRUE(listing(dest()).empty()) << "nothing is placed and the staging folder is gone";
    EXPECT_EQ(app_.jobs.size(), 0u);
}

TEST_F(DownloadTest, OutcomesWithoutAnErrorLine) {
    struct Case {
        std::string script;
        std::string error;
    };
    // A non-zero exit with only a warning gets the generic cancelled-or-failed message; a clean
    // exit that wrote no file gets the no-file message.
    const std::vector<Case> cases = {
        {"err WARNING: nothing\nexit 2\n", "téléchargement annulé ou échoué"},
        {"out LMMETA|x|y\n", "aucun fichier produit"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(tools() / "yt-dlp");
        fake_ytdlp(c.script);
        ASSERT_TRUE(start_job(app_, request(kUrl)));
        const auto done = done_events();
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back()["ok"], false);
        EXPECT_EQ(done.back()["error"], c.error);
        EXPECT_EQ(done.back()["files"], Json::array());
        EXPECT_TRUE(listing(dest()).empty());
    }
}

TEST_F(DownloadTest, CancelKillsTheTreeAndPlacesNothing) {
    const auto pids = home_ / "pids";
    std::filesystem::create_directories(pids);
    // The script forks a grandchild in its process group, records its own pid and sleeps 60000 ms,
    // so the job is still running when it is cancelled.
    fake_ytdlp(
        "write {afterdir:-o}/Clip.mp4 partial\n"
        "out LMPROG|1%|s|e||\n"
        "grandchild " +
        (pids / "grandchild").string() +
        "\n"
        "pid-to " +
        (pids / "child").string() +
        "\n"
        "sleep 60000\n");
    auto job = std::async(std::launch::async, [this] { return start_job(app_, request(kUrl)); });
    const auto child = test::read_pid_file(pids / "child");
    const auto grandchild = test::read_pid_file(pids / "grandchild");
    ASSERT_TRUE(child && grandchild);
    // Once the job shows up in the table, its registered pid must be yt-dlp's own, the one written
    // to pids/child.
    ASSERT_TRUE(test::wait_until([&] { return app_.jobs.find(request(kUrl).id).has_value(); }));
    EXPECT_EQ(app_.jobs.find(request(kUrl).id), child);

    // cancel_job reports true for a running job; once the job has ended it reports false, as
    // checked at the end.
    EXPECT_TRUE(app_.jobs.cancel_job(request(kUrl).id));
    ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(job.get());
    // The grandchild shares yt-dlp's process group and must die with it, though nothing targeted
    // its pid.
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(*grandchild); }));
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], "téléchargement annulé ou échoué");
    EXPECT_FALSE(std::filesystem::exists(staging()));
    EXPECT_TRUE(listing(dest()).empty());
    EXPECT_FALSE(app_.jobs.cancel_job(request(kUrl).id));
}

TEST_F(DownloadTest, WhatYtdlpLeavesRunningEndsWithIt) {
    // The grandchild holds yt-dlp's pipes and would never exit on its own.
    fake_ytdlp("grandchild " + (home_ / "grandchild").string() +
               "\nwrite {afterdir:-o}/Clip.mp4 v\nsleep 300\n");
    auto job = std::async(std::launch::async, [this] { return start_job(app_, request(kUrl)); });
    // The script's own sleep is 300 ms. Finishing within 60 seconds shows the runner does not wait
    // on the grandchild that still holds the pipes.
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the runner waited on a leftover process";
    ASSERT_TRUE(job.get());
    ASSERT_EQ(done_events().size(), 1u);
    EXPECT_EQ(done_events()[0]["ok"], true);
    const std::string grandchild = test::read_text(home_ / "grandchild");
    if (!grandchild.empty()) {
        const auto pid = static_cast<std::uint32_t>(std::stoul(grandchild));
        EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }));
    }
}

TEST_F(DownloadTest, MalformedRequestsStartNothing) {
    // args-to records any launch, so the ran file never appearing proves that no invalid case
    // reached yt-dlp.
    fake_ytdlp("args-to " + (home_ / "ran").string() + "\n");
    struct Case {
        std::function<void(DownloadRequest&)> change;
        std::string message;
    };
    // Each case changes one field of a valid request and expects its exact message. The bad ids
    // include a seven-character one, an empty one, path separators, backslashes, and a string
    // built with length 9 so its embedded NUL is kept.
    const std::vector<Case> cases = {
        {[](auto& r) { r.url = "not a url"; }, "URL invalide"},
        {[](auto& r) { r.url = "ftp://127.0.0.1/x"; }, "seuls http/https sont acceptés"},
        {[](auto& r) { r.format = "a-ogg"; }, "format invalide"},
        {[](auto& r) { r.rate_limit = "3M"; }, "limite de débit invalide"},
        {[](auto& r) {
             r.subs_mode = "srt";
             r.subs_langs = "fr;en";
         },
         "langues de sous-titres invalides"},
        {[](auto& r) {
             r.subs_mode = "embed";
             // Embedding subtitles needs a video container, so the audio-only a-mp3 is refused.
             r.format = "a-mp3";
         },
         "sous-titres incrustés : mp4/mkv/webm uniquement"},
        {[](auto& r) { r.subs_mode = "ass"; }, "mode de sous-titres invalide"},
        {[](auto& r) { r.section = "90"; }, "découpe invalide"},
        {[](auto& r) { r.section = "x-9"; }, "découpe : début invalide"},
        {[](auto& r) { r.section = "1-x"; }, "découpe : fin invalide"},
        {[](auto& r) { r.section = "90-30"; }, "découpe : horodatages invalides"},
        {[](auto& r) { r.id = "1234567"; }, "identifiant de tâche invalide"},
        {[](auto& r) { r.id = ""; }, "identifiant de tâche invalide"},
        {[](auto& r) { r.id = "../../../etc"; }, "identifiant de tâche invalide"},
        {[](auto& r) { r.id = "é/ab\\cdef-0000"; }, "identifiant de tâche invalide"},
        {[](auto& r) { r.id = "abc\\defgh"; }, "identifiant de tâche invalide"},
        {[](auto& r) { r.id = std::string("abc\0defgh", 9); }, "identifiant de tâche invalide"},
    };
    for (const auto& c : cases) {
        DownloadRequest job = request(kUrl);
        c.change(job);
        const auto result = start_job(app_, job);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), c.message);
    }
    // Validation rejects each case before dest is created, before any event is logged and before
    // any job is registered.
    EXPECT_FALSE(std::filesystem::exists(dest()));
    EXPECT_FALSE(std::filesystem::exists(home_ / "ran"));
    EXPECT_EQ(log_.size(), 0u);
    EXPECT_EQ(app_.jobs.size(), 0u);
}

TEST_F(DownloadTest, FolderAndStartFailures) {
    // The destination is a file: it cannot become a folder.
    write_text(home_ / "file", "x");
    auto job = request(kUrl);
    job.dest = (home_ / "file" / "sub").string();
    auto result = start_job(app_, job);
    ASSERT_FALSE(result);
    // A failed directory creation reports the system's message after a fixed prefix.
    EXPECT_EQ(result.error(), "dossier de destination : Not a directory");

    // No yt-dlp in the tools folder: the start fails and the empty staging folder goes.
    result = start_job(app_, request(kUrl));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "lancement yt-dlp : No such file or directory");
    EXPECT_TRUE(listing(dest()).empty());
    EXPECT_EQ(log_.size(), 0u);
    EXPECT_EQ(app_.jobs.size(), 0u);
}

TEST_F(DownloadTest, AnInterruptedRunsStagingFolderIsReusedAndCollected) {
    // A leftover file in the reused staging folder is placed together with the new download.
    std::filesystem::create_directories(staging());
    write_text(staging() / "Earlier.mp3", "kept from the last run");
    fake_ytdlp("write {afterdir:-o}/Clip.mp4 new\n");
    ASSERT_TRUE(start_job(app_, request(kUrl)));
    EXPECT_EQ(listing(dest()), (std::vector<std::string>{"Clip.mp4", "Earlier.mp3"}));
}

TEST_F(DownloadTest, YtdlpGetsAnArgumentListAndTheUtf8Environment) {
    const auto args = home_ / "args";
    fake_ytdlp("args-to " + args.string() + "\n");
    // Spaces around the URL are trimmed and inner spaces are percent-encoded. ';', '$' and the
    // parentheses pass through unchanged inside one argument, with no shell to act on them.
    auto job = request("  http://127.0.0.1:9/a b;$(touch x)  ", "a-mp3");
    ASSERT_TRUE(start_job(app_, job));
    const std::string text = test::read_text(args);
    EXPECT_TRUE(
        text.starts_with("--extractor-args\nyoutube:player_client=android,web\n--no-colors\n"))
        << text;
    EXPECT_TRUE(text.ends_with("--\nhttp://127.0.0.1:9/a%20b;$(touch%20x)\n")) << text;
    // -o names a template inside staging(), which is why {afterdir:-o} in the scripts resolves to
    // the staging folder.
    EXPECT_NE(text.find("\n-o\n" + (staging() / "%(title).180B.%(ext)s").string() + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace lumaro
