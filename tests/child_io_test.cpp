/*
 * Tests the child-process helpers: read_lines turning a descriptor's bytes into decoded lines,
 * utf8_lossy and is_valid_utf8, and run_to_completion collecting a child's output and exit code.
 * lines_of feeds read_lines from a pipe that a second thread fills seven bytes at a time, so lines
 * arrive split across reads. The RunToCompletion fixture runs the test fake tool with a script
 * file written to a temporary folder, whose lines drive what the child writes and how it exits.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "jobs/child_io.h"
#include "lib/utf8.h"
#include "test_support.h"

namespace lumaro {
namespace {

std::vector<std::string> lines_of(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The writer runs on its own thread because read_lines blocks on this one until end of file,
    // which comes only when the writer closes its end.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Small writes split lines across reads, as a child's output does.
            const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<std::size_t>(
                                                                       bytes.size() - done, 7));
            // A failed or empty write ends the loop; closing the write end still lets the reader
            // finish.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    read_lines(fds[0], [&](std::string line) { lines.push_back(std::move(line)); });
    writer.join();
    ::close(fds[0]);
    return lines;
}

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(ReadLines, SplitsDecodesAndStrips) {
    const std::string replacement = "\xEF\xBF\xBD";
    // Lines end at '\n', every trailing '\r' goes but inner ones stay, a last line without '\n' is
    // still delivered, and empty input gives no lines. "\xE2\x82" yields one U+FFFD, while
    // "\xC0\xAF" yields two because C0 never starts a valid sequence.
    const std::vector<LinesCase> cases = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"last line without lf", "a\nlast", {"a", "last"}},
        {"empty lines kept", "\n\nx\n", {"", "", "x"}},
        {"every trailing cr goes", "x\r\r\n", {"x"}},
        {"inner cr stays", "a\rb\n", {"a\rb"}},
        {"lone cr at the end", "tail\r", {"tail"}},
        {"invalid byte", "a\xFF" "b\n", {"a" + replacement + "b"}},
        {"truncated sequence", "\xE2\x82\n", {replacement}},
        {"overlong encoding", "\xC0\xAF\n", {replacement + replacement}},
        {"valid multibyte", "caf\xC3\xA9 \xF0\x9F\x8E\xAC\n", {"caf\xC3\xA9 \xF0\x9F\x8E\xAC"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines_of(c.bytes), c.lines) << c.name;
    }
}

TEST(ReadLines, LinesLongerThanTheBuffer) {
    // One line far longer than any single read must come back whole.
    const std::string long_line(100000, 'x');
    EXPECT_EQ(lines_of(long_line + "\nend"), (std::vector<std::string>{long_line, "end"}));
}

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
    // One U+FFFD for a truncated 3-byte sequence followed by ASCII, one per stray byte.
    EXPECT_EQ(utf8_lossy("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // F4 8F BF BF is U+10FFFF, the highest code point; F4 90 starts a value beyond it.
    EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

class RunToCompletion : public ::testing::Test {
protected:
    ChildCommand fake(const std::string& script) {
        test::write_text(dir_ / "script", script);
        return ChildCommand{.program = test::fake_tool_path(),
                            .args = {"--script", (dir_ / "script").string()}};
    }
    test::TempDir dir_;
};

TEST_F(RunToCompletion, CollectsBothStreamsAndTheExitCode) {
    auto command = fake("out hello\nerr-raw oops\nout-raw \\xFFtail\nexit 3\n");
    auto result = run_to_completion(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 3);
    // Output bytes are kept raw: \xFF is not replaced.
    EXPECT_EQ(result->stdout_bytes, "hello\n\xFFtail");  // raw bytes, undecoded
    EXPECT_EQ(result->stderr_bytes, "oops");
}

TEST_F(RunToCompletion, LargeOutputOnBothStreamsDoesNotDeadlock) {
    std::string script;
    const std::string chunk(1000, 'z');
    // 300 lines of 1001 bytes (1000 plus '\n') on each stream, about 300 KB each, more than a pipe
    // buffer holds, so both pipes must be drained together or the child blocks.
    for (int i = 0; i < 300; ++i) {
        script += "err " + chunk + "\nout " + chunk + "\n";
    }
    auto result = run_to_completion(fake(script));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_bytes.size(), 300u * 1001u);
    EXPECT_EQ(result->stderr_bytes.size(), 300u * 1001u);
}

TEST_F(RunToCompletion, ChildSeesEmptyStdinAndTheAddedEnvironment) {
    auto command = fake("stdin-to " + (dir_ / "stdin").string() + "\nout {arg:1}\n");
    command.args.push_back("third");
    command.env = {{"PYTHONUTF8", "1"}};
    auto result = run_to_completion(command);
    ASSERT_TRUE(result) << result.error();
    // The file written by the stdin-to command holds "eof", showing the child's stdin is at end of
    // file from the start.
    EXPECT_EQ(test::read_text(dir_ / "stdin"), "eof");
    EXPECT_EQ(result->stdout_bytes, "third\n");

    // The added variable joins the inherited environment rather than replacing it, since PATH
    // still shows up.
    ChildCommand env{.program = "/usr/bin/env", .env = {{"PYTHONIOENCODING", "utf-8"}}};
    auto printed = run_to_completion(env);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_NE(printed->stdout_bytes.find("PYTHONIOENCODING=utf-8\n"), std::string::npos);
    EXPECT_NE(printed->stdout_bytes.find("PATH="), std::string::npos);
}

TEST_F(RunToCompletion, MissingProgramFailsWithTheSystemText) {
    auto result = run_to_completion(ChildCommand{.program = dir_ / "no-such-tool"});
    ASSERT_FALSE(result);
    // The error is the system's text for the failed start.
    EXPECT_EQ(result.error(), "No such file or directory");
}

TEST_F(RunToCompletion, ProgramIsNeverLookedUpOnPath) {
    // A bare "env" is not searched for on PATH, so it fails even though /usr/bin/env exists above.
    auto result = run_to_completion(ChildCommand{.program = "env"});
    EXPECT_FALSE(result);
}

}  // namespace
}  // namespace lumaro
