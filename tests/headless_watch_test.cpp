/*
 * Exercises the watch folder end to end, using the system's ffmpeg and ffprobe linked into a
 * temporary profile. SetUp prepares the profile and a short audio clip. start_host launches the
 * host reading from a named FIFO; Host::send writes requests to it and Host::next_line reads
 * stdout one JSON line at a time. wait_for_done skips replies and other events until a job-done
 * event. finish closes the FIFO, so the host reaches end of input and must exit with 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/child_io.h"
#include "lib/json.h"
#include "platform/process.h"
#include "test_support.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// The watch folder end to end: settings saved through build/lumaro --headless, a real file
// dropped into the folder, the conversion reported on stdout; then a second host started on
// the same profile picks the watch up again from the saved settings.
class HeadlessWatchTest : public ::testing::Test {
protected:
    // Links the system ffmpeg and ffprobe into the profile's tools folder, so no download is
    // needed.
    void SetUp() override {
        const fs::path bin = home_ / "data/org.velantis.lumaro/bin";
        fs::create_directories(bin);
        fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
        fs::create_symlink("/usr/bin/ffprobe", bin / "ffprobe");
        fs::create_directories(home_ / "watched");
        // Makes a one-second sine-tone AAC clip outside the watched folder; copying it in later is
        // what the watch sees as a new file. If ffmpeg fails, the test stops here.
        auto made = run_to_completion(ChildCommand{
            .program = "/usr/bin/ffmpeg",
            .args = {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                     (home_ / "clip.m4a").string()}});
        ASSERT_TRUE(made && made->exit_code == 0);
    }

    // A host whose stdin is a FIFO the test writes to; answers the first line matching.
    struct Host {
        ChildProcess child;
        // Raw writing end of the FIFO, closed by finish rather than by a destructor.
        int requests;
        UniqueFd out;
        // Bytes read from stdout past the last complete line, kept for the next call.
        std::string buffered;

        // Returns the next complete line, reading chunks of up to 4096 bytes until a LF is
        // buffered. At end of file or on a read error it returns a null Json and drops any
        // unterminated tail.
        Json next_line() {
            for (;;) {
                if (const auto end = buffered.find('\n'); end != std::string::npos) {
                    Json line = Json::parse(buffered.substr(0, end));
                    buffered.erase(0, end + 1);
                    return line;
                }
                char chunk[4096];
                const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
                if (n <= 0) return Json(nullptr);
                buffered.append(chunk, static_cast<std::size_t>(n));
            }
        }
        void send(const Json& request) {
            const std::string line = request.dump() + "\n";
            // A fatal assertion in a helper only returns from send, so a short write does not stop
            // the calling test here.
            ASSERT_EQ(::write(requests, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    };

    Host start_host(const std::string& name) {
        const fs::path fifo = home_ / name;
        // mkfifo fails on an existing path, so each host in a test needs its own name.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The shell execs the host with the FIFO as stdin. HOME and XDG_DATA_HOME both point
        // inside the temporary folder, so two hosts started in one test share one profile.
        ChildCommand command{.program = "/bin/sh",
                             .args = {"-c", "exec \"$0\" --headless < \"$1\"",
                                      test::app_binary_path().string(), fifo.string()},
                             .env = {{"HOME", home_.path().string()},
                                     {"XDG_DATA_HOME", (home_ / "data").string()}}};
        auto child = ChildProcess::start(command);
        EXPECT_TRUE(child) << child.error();
        // Opened after the child starts, because opening a FIFO for writing blocks until the shell
        // opens it for reading.
        const int requests = ::open(fifo.c_str(), O_WRONLY);
        UniqueFd out = child->take_stdout();
        return Host{std::move(*child), requests, std::move(out), {}};
    }

    // Closing the writer gives the host end of input, after which it must exit with 0. Waiting
    // before closing would block forever, since the host would still be waiting for requests.
    static void finish(Host& host) {
        ::close(host.requests);
        auto code = host.child.wait();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
    }

    // Reads lines until a job-done event and returns its payload. Replies and other events are
    // skipped, and end of output gives null.
    static Json wait_for_done(Host& host) {
        for (Json line = host.next_line(); !line.is_null(); line = host.next_line()) {
            if (line.value("event", "") == "job-done") return line["payload"];
        }
        return nullptr;
    }

    test::TempDir home_;
};

// The first host saves an enabled watch and converts a dropped file. The second host starts on the
// same profile and converts another file without any set_watch_config, so the watch must be
// restored from what the first host saved.
TEST_F(HeadlessWatchTest, SavedWatchConvertsDroppedFilesAndRestartsWithTheHost) {
    const std::string folder = (home_ / "watched").string();
    {
        Host host = start_host("first");
        host.send({{"id", 1},
                   {"cmd", "set_watch_config"},
                   {"args",
                    {{"cfg",
                      {{"enabled", true},
                       {"folder", folder},
                       {"kind", "audio"},
                       {"target", "mp3"},
                       {"loudnorm", false}}}}}});
        // The first line after set_watch_config is its reply: ok with a null result.
        EXPECT_EQ(host.next_line().dump(), R"({"id":1,"ok":true,"result":null})");
        fs::copy_file(home_ / "clip.m4a", home_ / "watched" / "drop.m4a");
        const Json done = wait_for_done(host);
        EXPECT_EQ(done["ok"], true) << done.dump();
        // Converted files land in a Converti subfolder of the watched folder, with the same base
        // name and the target extension.
        EXPECT_EQ(done["files"], Json::array({folder + "/Converti/drop.mp3"}));
        finish(host);
    }
    {
        Host host = start_host("second");
        host.send({{"id", 2}, {"cmd", "get_watch_config"}});
        EXPECT_EQ(host.next_line()["result"]["enabled"], true);
        fs::copy_file(home_ / "clip.m4a", home_ / "watched" / "again.m4a");
        const Json done = wait_for_done(host);
        EXPECT_EQ(done["files"], Json::array({folder + "/Converti/again.mp3"}));
        finish(host);
    }
}

}  // namespace
}  // namespace lumaro
