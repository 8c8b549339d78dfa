/*
 * Tests the desktop autostart entry and the check applied to a URI before it is handed to the
 * desktop. Each autostart test points XDG_CONFIG_HOME at a temporary folder through ScopedEnv, so
 * the entry lands in that folder's autostart subfolder.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/open_uri.h"
#include "test_support.h"

namespace lumaro {
namespace {

TEST(AutostartTest, ExecArgumentQuotesWhatTheDesktopWouldExpand) {
    // Each argument is wrapped in double quotes; '"', '$', '`' and '\' get a backslash that is
    // itself doubled for the file's string escaping (so "\" becomes four), and '%' is doubled so
    // it is not read as a field code.
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"/usr/bin/lumaro", R"("/usr/bin/lumaro")"},
        {"/opt/Mon Lumaro/lumaro", R"("/opt/Mon Lumaro/lumaro")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/lumaro", R"("/100%%/lumaro")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_argument(c.argument), c.quoted) << c.argument;
    }
}

TEST(AutostartTest, EnableQueryDisable) {
    test::TempDir config;
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    const auto entry = config / "autostart/org.velantis.lumaro.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    EXPECT_FALSE(autostart_enabled());
    // Disabling when no entry exists still reports success.
    EXPECT_TRUE(disable_autostart());  // not registered is fine

    ASSERT_TRUE(enable_autostart("/opt/lumaro dir/lumaro"));
    EXPECT_TRUE(autostart_enabled());
    const std::string text = test::read_text(entry);
    EXPECT_NE(text.find("\nExec=\"/opt/lumaro dir/lumaro\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("--"), std::string::npos) << "no launch arguments";

    // Enabling again rewrites the same file in place.
    ASSERT_TRUE(enable_autostart("/usr/bin/lumaro"));  // replaces the older entry
    EXPECT_NE(test::read_text(entry).find("Exec=\"/usr/bin/lumaro\""), std::string::npos);
    ASSERT_TRUE(disable_autostart());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart_enabled());
}

TEST(AutostartTest, HiddenEntryCountsAsOffAndBadProgramsAreRefused) {
    test::TempDir config;
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    std::filesystem::create_directories(config / "autostart");
    // Hidden=true marks an autostart entry as removed, so an existing file alone does not count as
    // enabled.
    test::write_text(config / "autostart/org.velantis.lumaro.desktop",
                     "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_FALSE(autostart_enabled());
    // A bare name without a directory is refused, and so is a path with a newline, which would
    // break the one-line Exec key.
    EXPECT_FALSE(enable_autostart("lumaro"));
    EXPECT_FALSE(enable_autostart("/usr/bin/lu\nmaro"));
}

TEST(OpenUriTest, OnlyWebAddressesGoToTheDesktop) {
    for (const char* uri : {"https://example.com/", "http://example.com/a?b=c", "HTTPS://x.org"}) {
        EXPECT_TRUE(is_web_address(uri)) << uri;
    }
    // Only http and https with a host and no spaces or control characters pass; the scheme match
    // ignores case.
    for (const char* uri : {"file:///etc/passwd", "javascript:alert(1)", "https://", "http://",
                            "mailto:a@b.c", "https://a b.com", "https://a.com/\n", "", "lumaro://app/"}) {
        EXPECT_FALSE(is_web_address(uri)) << uri;
    }
    EXPECT_FALSE(open_uri_with_desktop("file:///etc/passwd"));
}

}  // namespace
}  // namespace lumaro
