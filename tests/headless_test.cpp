/*
 * Runs the real headless host as a child process on a temporary profile and checks its line-based
 * JSON protocol: one reply per request line, an error for each malformed line, and exit code 0 on
 * SIGTERM. Both ways of driving it take their environment from host(). run_with feeds a whole
 * input file and collects every stdout line once the host has ended. start_piped_host keeps stdin
 * open on a FIFO, so the host stays alive until a signal arrives.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "jobs/child_io.h"
#include "lib/json.h"
#include "platform/process.h"
#include "test_support.h"

namespace lumaro {
namespace {

// Drives build/lumaro --headless as a real process on a throwaway profile.
class HeadlessTest : public ::testing::Test {
protected:
    // Points HOME and both XDG folders into the temporary directory, so the host starts with an
    // empty profile. run_with and start_piped_host reuse this environment and replace only the
    // program and its arguments.
    ChildCommand host() const {
        return ChildCommand{.program = test::app_binary_path(),
                            .args = {"--headless"},
                            .env = {{"HOME", home_.path().string()},
                                    {"XDG_DATA_HOME", (home_ / "data").string()},
                                    {"XDG_CONFIG_HOME", (home_ / "config").string()}}};
    }

    // Runs the host with `input` on stdin (through a file) and answers its stdout lines.
    std::vector<Json> run_with(const std::string& input, std::string* stderr_text = nullptr) {
        // stdin comes from a file rather than a pipe, so the whole input, even many megabytes, is
        // in place before the host starts and no writer can block on it.
        test::write_text(home_ / "stdin", input);
        // The shell redirects the file onto stdin and then execs the host, with the binary as $0
        // and the file as $1. The exit code and stdout seen by run_to_completion are therefore the
        // host's own.
        ChildCommand command{.program = "/bin/sh",
                             .args = {"-c", "exec \"$0\" --headless < \"$1\"",
                                      test::app_binary_path().string(),
                                      (home_ / "stdin").string()},
                             .env = host().env};
        auto result = run_to_completion(command);
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(result->exit_code, 0);
        if (stderr_text) *stderr_text = result->stderr_bytes;
        // Splits stdout on LF and parses each line as JSON. A trailing LF ends the loop without an
        // extra empty entry. A last line without LF is still taken, because find yields npos and
        // substr clamps the length to the rest of the string.
        std::vector<Json> lines;
        std::size_t start = 0;
        const std::string& out = result->stdout_bytes;
        while (start < out.size()) {
            const auto end = out.find('\n', start);
            lines.push_back(Json::parse(out.substr(start, end - start)));
            start = end == std::string::npos ? out.size() : end + 1;
        }
        return lines;
    }

    // The host reading its requests from a named pipe kept open, so it runs until stopped.
    struct PipedHost {
        ChildProcess process;
        // Writing end of the FIFO; while it stays open the host never sees end of input.
        UniqueFd requests;
    };
    // Returns nullopt if the FIFO cannot be made, the child does not start, or the FIFO cannot be
    // opened for writing.
    std::optional<PipedHost> start_piped_host() {
        const auto fifo = home_ / "requests";
        if (::mkfifo(fifo.c_str(), 0600) != 0) return std::nullopt;
        auto command = host();
        command.program = "/bin/sh";
        command.args = {"-c", "exec \"$0\" --headless < \"$1\"",
                        test::app_binary_path().string(), fifo.string()};
        // The child starts before the FIFO is opened for writing. That open blocks until a reader
        // opens the FIFO, and the only reader is the shell redirecting the child's stdin, so the
        // reverse order would hang.
        auto child = ChildProcess::start(command);
        if (!child) return std::nullopt;
        UniqueFd requests(::open(fifo.c_str(), O_WRONLY));
        if (!requests.valid()) return std::nullopt;
        return PipedHost{std::move(*child), std::move(requests)};
    }

    // Sends one request line in a single write and expects all of it to be written. The LF ends
    // the request without closing the pipe.
    static void send_line(const UniqueFd& requests, const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(requests.get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }

    // Temporary profile root; every path the host and the tests use lies below it.
    test::TempDir home_;
};

// On an empty profile no tool is installed, so all three flags are false. Comparing the exact dump
// also fixes the key order of the reply.
TEST_F(HeadlessTest, FreshProfileToolsStatus) {
    const auto lines = run_with("{\"id\":1,\"cmd\":\"tools_status\",\"args\":{}}\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].dump(),
              R"({"id":1,"ok":true,"result":{"ytdlp":false,"ffmpeg":false,"deno":false}})");
}

// Eleven input lines, two of them blank, give nine replies: eight errors, one per malformed line
// including the 10 MB ones, then a success for the last request. This shows the host keeps reading
// after each bad line.
TEST_F(HeadlessTest, EveryMalformedLineGetsAnErrorAndTheHostGoesOn) {
    std::string input;
    input += "not json\n";
    input += "[1,2]\n";
    input += "{\"id\":\"x\"}\n";
    input += "{\"id\":\"y\",\"cmd\":\"tools_status\",\"args\":[]}\n";
    input += "{\"id\":{\"k\":[1]},\"cmd\":\"cancel_job\"}\n";
    input += "\xFF\xFE\x01garbage\n";
    input += std::string(10u << 20, '[') + "\n";          // 10 MB of nesting
    input += "{\"id\":7,\"cmd\":\"" + std::string(10u << 20, 'a') + "\"}\n";  // 10 MB name
    input += "\n   \n";                                    // blank lines are skipped
    input += "{\"id\":9,\"cmd\":\"cancel_job\",\"args\":{\"id\":\"none\"}}";  // no final LF
    // The last request has no LF, so it is complete only at end of file; it still gets a reply.
    const auto lines = run_with(input);
    ASSERT_EQ(lines.size(), 9u);
    // The loop stops one short of the end: every reply but the last must be an error with a string
    // message.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["ok"], false) << lines[i].dump();
        EXPECT_TRUE(lines[i]["error"].is_string());
    }
    // When a line cannot be parsed no id can be read, so the reply carries a null id. Once an id
    // is found it is echoed back whatever its type, a string or even an object.
    EXPECT_EQ(lines[0]["id"], nullptr);
    EXPECT_EQ(lines[2]["id"], "x");
    EXPECT_EQ(lines[3]["id"], "y");
    EXPECT_EQ(lines[4]["id"], Json::parse(R"({"k":[1]})"));
    // cancel_job sent without any args fails on its missing id argument, and the message names it.
    EXPECT_EQ(lines[4]["error"], "commande cancel_job : argument « id » manquant");
    // A 10 MB command name still yields an error reply carrying id 7.
    EXPECT_EQ(lines[7]["id"], 7);
    // Cancelling an unknown job is not an error: the reply is ok with result false.
    EXPECT_EQ(lines[8].dump(), R"({"id":9,"ok":true,"result":false})");
}

// 1,048,576 pseudo-random bytes, which may contain LFs and so produce any number of replies, must
// leave the host able to answer the valid request that follows.
TEST_F(HeadlessTest, RandomBytesNeverCrashTheHost) {
    std::string noise;
    // A fixed seed makes the noise the same on every run, so a failure can be reproduced.
    std::uint32_t state = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        state = state * 1103515245u + 12345u;
        // Only the top eight bits of the 32-bit state are kept, because the low bits of a
        // power-of-two linear congruential generator repeat with short periods.
        noise.push_back(static_cast<char>(state >> 24));
    }
    // The leading LF closes whatever partial line the noise ends with, so the final request is
    // parsed on a line of its own.
    const auto lines = run_with(noise + "\n{\"id\":\"end\",\"cmd\":\"tools_status\"}\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["id"], "end");
    EXPECT_EQ(lines.back()["ok"], true);
}

// A host blocked on an open stdin must treat SIGTERM as a normal shutdown and exit with code 0.
TEST_F(HeadlessTest, SigtermEndsARunningHostWithZero) {
    auto host = start_piped_host();
    ASSERT_TRUE(host);
    send_line(host->requests, "{\"id\":1,\"cmd\":\"tools_status\"}");

    // Once the reply is out the host is past its start and waits on its (still open) stdin.
    UniqueFd out = host->process.take_stdout();
    // Reads one byte at a time up to the first LF, so nothing past the first reply is consumed.
    // The loop also stops at end of file or on a read error.
    std::string first_line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') first_line += c;
    EXPECT_EQ(Json::parse(first_line)["ok"], true);

    ::kill(static_cast<pid_t>(host->process.pid()), SIGTERM);
    // Exit code 0 means the host handled SIGTERM and shut itself down.
    auto exit_code = host->process.wait();
    ASSERT_TRUE(exit_code);
    EXPECT_EQ(*exit_code, 0);
}

// SIGTERM on a host with a running download must end the whole tree it started, the tool and the
// tool's own child, and the host must still exit with 0.
TEST_F(HeadlessTest, SigtermKillsARunningDownloadsTreeAndExitsWithZero) {
    // A fake yt-dlp that starts a grandchild and then runs until killed.
    const auto tools = home_ / "data" / "org.velantis.lumaro" / "bin";
    std::filesystem::create_directories(tools);
    // The fake tool is linked into the profile's tools folder under the name yt-dlp. Its behaviour
    // comes from the script file next to it.
    std::filesystem::create_symlink(test::fake_tool_path(), tools / "yt-dlp");
    test::write_text(tools / "yt-dlp.script", "grandchild " + (home_ / "grandchild").string() +
                                                  "\npid-to " + (home_ / "child").string() +
                                                  "\nsleep 60000\n");
    auto host = start_piped_host();
    ASSERT_TRUE(host);
    // start_job makes the host launch the linked yt-dlp for this job.
    const Json request = {{"id", 1},
                          {"cmd", "start_job"},
                          {"args",
                           {{"id", "0a1b2c3d-4e5f"},
                            {"url", "http://127.0.0.1:9/clip"},
                            {"format", "a-mp3"},
                            {"dest", (home_ / "dest").string()},
                            {"playlist", false}}}};
    send_line(host->requests, request.dump());

    // Both pids are read before the signal, so their deaths can be checked after the host is gone.
    const auto child = test::read_pid_file(home_ / "child");
    const auto grandchild = test::read_pid_file(home_ / "grandchild");
    ASSERT_TRUE(child && grandchild);
    ::kill(static_cast<pid_t>(host->process.pid()), SIGTERM);
    auto exit_code = host->process.wait();
    ASSERT_TRUE(exit_code);
    EXPECT_EQ(*exit_code, 0);
    // Polled rather than checked once, so the test does not depend on exactly when each process
    // disappears.
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(*child); }));
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(*grandchild); }));
}

}  // namespace
}  // namespace lumaro
