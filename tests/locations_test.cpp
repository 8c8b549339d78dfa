/*
 * Tests for the path helpers in tools/locations.h. Each test points HOME at a fresh temporary
 * folder and clears XDG_DATA_HOME and XDG_CONFIG_HOME, and all three are restored when the fixture
 * ends. The tests check that the data folder follows an absolute XDG_DATA_HOME and otherwise falls
 * back under HOME. They check that tool status is an existence test and that a blocked tools
 * folder still yields a path. They also check that the default download folder is read from
 * user-dirs.dirs without being created.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/locations.h"
#include "test_support.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

class LocationsTest : public ::testing::Test {
protected:
    test::TempDir home_;
    test::ScopedEnv home_env_{"HOME", home_.path().string()};
    // std::nullopt unsets the variable for the fixture's lifetime, so values from the surrounding
    // session cannot change the expected paths.
    test::ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
    test::ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(LocationsTest, DataFolderFollowsXdgDataHomeElseHome) {
    EXPECT_EQ(app_data_dir(), home_ / ".local/share/org.velantis.lumaro");
    {
        // When this scope ends the variable is unset again, because the fixture had cleared it.
        test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // ignored, as XDG says
        EXPECT_EQ(app_data_dir(), home_ / ".local/share/org.velantis.lumaro");
    }
    test::ScopedEnv data("XDG_DATA_HOME", (home_ / "xdg").string());
    EXPECT_EQ(app_data_dir(), home_ / "xdg/org.velantis.lumaro");
    EXPECT_EQ(ytdlp_path(), home_ / "xdg/org.velantis.lumaro/bin/yt-dlp");
    EXPECT_EQ(ffprobe_path().filename(), "ffprobe");
    EXPECT_EQ(deno_path().filename(), "deno");
}

TEST_F(LocationsTest, FreshProfileReportsNothingAndLeavesAnEmptyToolsFolder) {
    const ToolsStatus status = tools_status();
    // tools_status is the only call made here, so the bin folder checked below is created through
    // it.
    EXPECT_EQ(Json(status).dump(), R"({"ytdlp":false,"ffmpeg":false,"deno":false})");
    const fs::path bin = home_ / ".local/share/org.velantis.lumaro/bin";
    ASSERT_TRUE(fs::is_directory(bin));
    EXPECT_TRUE(fs::is_empty(bin));
}

TEST_F(LocationsTest, StatusIsAnExistenceTestOnly) {
    test::write_text(ffmpeg_path(), "");          // ffprobe missing: ffmpeg still counts
    fs::create_directory(deno_path());            // a folder counts
    fs::create_symlink(home_ / "gone", ytdlp_path());  // a dangling link names nothing
    EXPECT_EQ(Json(tools_status()).dump(), R"({"ytdlp":false,"ffmpeg":true,"deno":true})");
}

TEST_F(LocationsTest, ToolsFolderThatCannotBeCreatedIsStillAnswered) {
    fs::create_directories(home_ / ".local/share");
    // A regular file at the app folder path makes creating bin beneath it impossible.
    test::write_text(home_ / ".local/share/org.velantis.lumaro", "a file in the way");
    EXPECT_EQ(tools_dir(), home_ / ".local/share/org.velantis.lumaro/bin");
    // The status still answers, with every flag false, instead of failing.
    EXPECT_EQ(Json(tools_status()).dump(), R"({"ytdlp":false,"ffmpeg":false,"deno":false})");
}

struct DownloadDirCase {
    const char* name;
    const char* user_dirs;  // nullptr: no file
    std::string expected;   // relative to HOME, or "./Lumaro"
};

TEST_F(LocationsTest, DefaultDownloadFolderFollowsUserDirs) {
    const std::vector<DownloadDirCase> cases = {
        {"no file", nullptr, "./Lumaro"},
        {"home relative", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "HOME/Téléchargements/Lumaro"},
        {"absolute", "# comment\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl/Lumaro"},
        {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"\n", "HOME/a \"b\"/Lumaro"},
        {"last wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n",
         "HOME/two/Lumaro"},
        {"disabled (home itself)", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "./Lumaro"},
        {"other keys only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "./Lumaro"},
        {"unquoted is not xdg", "XDG_DOWNLOAD_DIR=$HOME/x\n", "./Lumaro"},
    };
    fs::create_directories(home_ / ".config");
    for (const auto& c : cases) {
        // Removing the file before each case keeps one case's file from leaking into the next.
        // remove on a missing file just returns false.
        fs::remove(home_ / ".config/user-dirs.dirs");
        if (c.user_dirs) {
            test::write_text(home_ / ".config/user-dirs.dirs", c.user_dirs);
        }
        std::string expected = c.expected;
        // For example, "HOME/two/Lumaro" becomes the temporary home followed by "/two/Lumaro", by
        // swapping out the four-letter prefix.
        if (expected.starts_with("HOME")) {
            expected = home_.path().string() + expected.substr(4);
        }
        // "./Lumaro" is expected when there is no usable download entry: no file, other keys only,
        // an unquoted value, or a value naming home itself.
        EXPECT_EQ(default_download_dir(), expected) << c.name;
        EXPECT_FALSE(fs::exists(expected)) << "must not be created: " << c.name;
    }
}

TEST_F(LocationsTest, DownloadFolderHonoursXdgConfigHome) {
    test::ScopedEnv config("XDG_CONFIG_HOME", (home_ / "cfg").string());
    fs::create_directories(home_ / "cfg");
    test::write_text(home_ / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/DL\"\n");
    // user-dirs.dirs is read from XDG_CONFIG_HOME here, and $HOME in it still expands to the
    // fixture home.
    EXPECT_EQ(default_download_dir(), (home_ / "DL/Lumaro").string());
}

}  // namespace
}  // namespace lumaro
