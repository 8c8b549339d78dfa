/*
 * Tests how update_ytdlp runs yt-dlp and reads its self-update report, using a fake tool that
 * plays a per-test script from the data directory's bin folder. Each script line is a command: out
 * or err prints a line, out-raw prints escapes literally, sleep waits, exit sets the status, and
 * args-to records the arguments. The cases pin down which stream wins, which marker line counts
 * and how the version token is trimmed, along with the errors for a missing or unstartable binary.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/app.h"
#include "test_support.h"
#include "tools/installer.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

class YtdlpUpdateTest : public ::testing::Test {
  protected:
    // The fake tool stands in for yt-dlp; it plays "<tools>/yt-dlp.script".
    void install_fake(const std::string& script) {
        fs::create_directories(bin_);
        // The symlink is made once and then reused, so the loop's later cases only rewrite the
        // script.
        if (!fs::exists(bin_ / "yt-dlp"))
            fs::create_symlink(test::fake_tool_path(), bin_ / "yt-dlp");
        test::write_text(bin_ / "yt-dlp.script", script);
    }

    test::TempDir data_;
    // Members start in declaration order, so these environment overrides are already in place when
    // app_ is built below.
    test::ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().string()};
    test::ScopedEnv script_env_{"LUMARO_FAKE_SCRIPT", std::nullopt};
    App app_;
    const fs::path bin_ = data_ / "org.velantis.lumaro/bin";
};

struct UpdateCase {
    const char* name;
    std::string script;
    bool updated;
    std::string version;
};

TEST_F(YtdlpUpdateTest, ReadsTheReportFromBothStreams) {
    // The parenthesis case shows the trimming: "((stable@v(2)))" loses every leading and trailing
    // parenthesis and gives "stable@v(2". The "first marker line" case stops at "2025.01.15",
    // which has no @, so updated stays true while version is empty.
    const std::vector<UpdateCase> cases = {
        {"already current",
         "out Latest version: stable@2025.01.15 from yt-dlp/yt-dlp\n"
         "out yt-dlp is up to date (stable@2025.01.15 from yt-dlp/yt-dlp)\n",
         false, "stable@2025.01.15"},
        {"updated",
         "out Current version: stable@2024.12.23 from yt-dlp/yt-dlp\n"
         "out Updating to stable@2025.01.15 from yt-dlp/yt-dlp ...\n"
         "out Updated yt-dlp to stable@2025.01.15 from yt-dlp/yt-dlp\n",
         true, "stable@2025.01.15"},
        {"update reported on stderr only", "err Updated yt-dlp to nightly@2025.01.16.232\n", true,
         "nightly@2025.01.16.232"},
        {"stdout comes first even when stderr was written first",
         "err Updated yt-dlp to stable@B\nsleep 50\nout yt-dlp is up to date (stable@A)\n", true,
         "stable@A"},
        {"first marker line only: its token lacks @",
         "out Updated yt-dlp to 2025.01.15\n"
         "out yt-dlp is up to date (stable@x)\n",
         true, ""},
        {"every parenthesis at both ends goes, inner ones stay",
         "out yt-dlp is up to date ((stable@v(2)))\n", false, "stable@v(2"},
        {"CRLF line ends", "out-raw yt-dlp is up to date (stable@2025.01.15)\\r\\n", false,
         "stable@2025.01.15"},
        {"no-break space separates too", "out up to date\\xC2\\xA0(stable@nbsp)\n", false,
         "stable@nbsp"},
        {"marker is case-sensitive", "out Yt-dlp is Up To Date (stable@x)\n", false, ""},
        {"error exit without a marker",
         "err ERROR: Unable to obtain version info (HTTP Error 403)\nexit 1\n", false, ""},
        {"error exit with a marker still counts", "out yt-dlp is up to date (stable@e)\nexit 2\n",
         false, "stable@e"},
        {"no output at all", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture keeps one bin directory, so each case overwrites the previous script.
        install_fake(c.script + "args-to " + (bin_ / "args").string() + "\n");
        const auto result = update_ytdlp(app_);
        ASSERT_TRUE(result) << result.error();
        // Comparing dumped JSON checks both fields and the exact key set in one assertion.
        EXPECT_EQ(Json(*result).dump(),
                  Json({{"updated", c.updated}, {"version", c.version}}).dump());
    }
}

TEST_F(YtdlpUpdateTest, RunsWithTheSingleArgumentU) {
    install_fake("args-to " + (bin_ / "args").string() + "\n");
    ASSERT_TRUE(update_ytdlp(app_));
    // The recorded file holds one argument per line.
    EXPECT_EQ(test::read_text(bin_ / "args"), "-U\n");
}

TEST_F(YtdlpUpdateTest, MissingOrUnstartableYtdlpFails) {
    // No bin directory exists yet, so this first call finds no binary at all.
    auto result = update_ytdlp(app_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "yt-dlp absent");

    fs::create_directories(bin_);
    // The file exists but mode 0644 stops it from running, which leads to the start-failure path
    // rather than the absent one.
    test::write_text(bin_ / "yt-dlp", "#!/bin/sh\n");  // not executable
    ::chmod((bin_ / "yt-dlp").c_str(), 0644);
    result = update_ytdlp(app_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("mise à jour yt-dlp : ")) << result.error();
    // Being longer than the prefix shows that a cause follows it.
    EXPECT_GT(result.error().size(), std::string("mise à jour yt-dlp : ").size());
}

}  // namespace
}  // namespace lumaro
