/*
 * Drives the watch folder end to end: each test saves a record that converts files in "watched" to
 * mp3 inside its "Converti" subfolder, then watches what finishes. Finished jobs are seen through
 * "job-done" events, which the callback stores under a mutex while the test thread polls them. The
 * clip is made once per suite with ffmpeg, timings are shortened for each test, and TearDown stops
 * the watch and drains tasks before the timings go back to their defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "jobs/child_io.h"
#include "lib/app.h"
#include "test_support.h"
#include "tools/locations.h"
#include "watch_folder/watch_folder.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A watched folder converting real files with Debian's ffmpeg, linked into a throwaway
// tools folder.
class WatchFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The clip must outlive every test of the suite, so its folder is held by a pointer that
        // TearDownTestSuite deletes.
        clip_dir_ = new test::TempDir();
        auto made = run_to_completion(ChildCommand{
            .program = "/usr/bin/ffmpeg",
            .args = {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                     "aac", (clip_dir_->path() / "clip.m4a").string()}});
        ASSERT_TRUE(made && made->exit_code == 0);
    }
    static void TearDownTestSuite() { delete clip_dir_; }

    void SetUp() override {
        fs::create_symlink("/usr/bin/ffmpeg", ffmpeg_path());
        fs::create_symlink("/usr/bin/ffprobe", ffprobe_path());
        fs::create_directories(folder());
        // The short timings are set before any test starts a watch.
        set_watch_timings_for_tests(WatchTimings{.turn = 100ms, .size_check = 300ms, .size_checks = 10});
        // Only job-done payloads are kept. The lock pairs with done(), which the test thread reads
        // while the callback appends.
        app_.events.connect([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex_);
            if (name == "job-done") done_.push_back(payload);
        });
    }
    void TearDown() override {
        app_.watch.slot.stop();
        app_.tasks.wait_idle();
        set_watch_timings_for_tests(WatchTimings{});
    }

    fs::path folder() const { return dir_ / "watched"; }
    static fs::path clip() { return clip_dir_->path() / "clip.m4a"; }

    void watch(bool enabled = true) {
        auto result = set_watch_config(
            app_, WatchConfig{enabled, folder().string(), "audio", "mp3", false});
        ASSERT_TRUE(result) << result.error();
    }

    // Returns a copy so callers can use the jobs without holding the lock.
    std::vector<Json> done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    bool wait_for_done(std::size_t count) {
        return test::wait_until([&] { return done().size() >= count; }, 60s);
    }

    static test::TempDir* clip_dir_;
    test::TempDir dir_;
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::mutex mutex_;
    std::vector<Json> done_;
    App app_;
};

test::TempDir* WatchFolderTest::clip_dir_ = nullptr;

// The clip is written in at most ten chunks, 100 ms apart; a 15001-byte file, for example, gives a
// step of 1501 and ten writes. The file must be converted only once its size stops changing.
TEST_F(WatchFolderTest, FileWrittenSlowlyIsConvertedOnceAfterItSettles) {
    watch();
    const std::string bytes = test::read_text(clip());
    {
        std::ofstream out(folder() / "slow.m4a", std::ios::binary);
        const std::size_t step = bytes.size() / 10 + 1;
        for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
            out.write(bytes.data() + pos, static_cast<std::streamsize>(std::min(step, bytes.size() - pos)));
            out.flush();
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(wait_for_done(1));
    std::this_thread::sleep_for(1500ms);  // many change notifications, still one conversion
    const auto jobs = done();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["ok"], true) << jobs[0].dump();
    EXPECT_EQ(jobs[0]["files"], Json::array({(folder() / "Converti" / "slow.mp3").string()}));
    // A job id is 36 characters long.
    EXPECT_EQ(jobs[0]["id"].get<std::string>().size(), 36u);
}

// Files in a subfolder, files in Converti itself and files with other extensions are ignored. The
// extension is matched without regard to case, while the output keeps the stem as given and ends
// in ".mp3".
TEST_F(WatchFolderTest, OnlyMediaFilesDirectlyInTheFolderAreConverted) {
    watch();
    fs::create_directories(folder() / "sub");
    fs::copy_file(clip(), folder() / "sub" / "nested.m4a");
    // copy_file needs Converti to exist, so the saved watch has already created it by this point.
    fs::copy_file(clip(), folder() / "Converti" / "output.m4a");
    test::write_text(folder() / "notes.txt", "pas un média");
    test::write_text(folder() / "image.png", "pas un média");
    fs::copy_file(clip(), folder() / "CLIP.M4A");
    ASSERT_TRUE(wait_for_done(1));
    std::this_thread::sleep_for(2s);
    const auto jobs = done();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["files"], Json::array({(folder() / "Converti" / "CLIP.mp3").string()}));
}

// Each file gets its own job id. Outputs are compared as a set because the two jobs may finish in
// either order.
TEST_F(WatchFolderTest, TwoFilesDroppedTogetherGetTheirOwnJobs) {
    watch();
    fs::copy_file(clip(), folder() / "one.m4a");
    fs::copy_file(clip(), folder() / "two.m4a");
    ASSERT_TRUE(wait_for_done(2));
    const auto jobs = done();
    EXPECT_NE(jobs[0]["id"], jobs[1]["id"]);
    std::set<std::string> outputs;
    for (const auto& job : jobs) outputs.insert(job["files"][0].get<std::string>());
    EXPECT_EQ(outputs, (std::set<std::string>{(folder() / "Converti/one.mp3").string(),
                                              (folder() / "Converti/two.mp3").string()}));
}

// A file removed before it settles makes no job, and after the disabled save, a newly dropped file
// is not converted either.
TEST_F(WatchFolderTest, NothingHappensForADeletedFileOrAfterADisabledSave) {
    watch();
    fs::copy_file(clip(), folder() / "gone.m4a");
    fs::remove(folder() / "gone.m4a");
    watch(false);
    std::this_thread::sleep_for(1s);  // the worker sees its stop within one turn
    fs::copy_file(clip(), folder() / "late.m4a");
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(done().empty());
    EXPECT_FALSE(fs::exists(folder() / "Converti" / "late.mp3"));
}

// The record is written as Json(WatchConfig) produces it and read back by
// start_watch_from_saved_settings. The second start comes only after the first watch is stopped
// and its tasks drained, so any extra job would come from that second start.
TEST_F(WatchFolderTest, StartupFollowsTheSavedSettings) {
    test::write_text(watch_config_path(),
                     Json(WatchConfig{true, folder().string(), "audio", "mp3", false}).dump());
    start_watch_from_saved_settings(app_);
    fs::copy_file(clip(), folder() / "boot.m4a");
    ASSERT_TRUE(wait_for_done(1));
    EXPECT_EQ(done()[0]["ok"], true);

    app_.watch.slot.stop();
    app_.tasks.wait_idle();
    // A document lacking a member gives the defaults: no watch at startup.
    test::write_text(watch_config_path(),
                     R"({"enabled":true,"folder":")" + folder().string() +
                         R"(","kind":"audio","target":"mp3"})");
    start_watch_from_saved_settings(app_);
    fs::copy_file(clip(), folder() / "ignored.m4a");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(done().size(), 1u);
}

}  // namespace
}  // namespace lumaro
