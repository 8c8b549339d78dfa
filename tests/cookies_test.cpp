/*
 * Tests the cookie store: set_cookies_file checks a chosen cookies.txt and copies it under
 * XDG_DATA_HOME, cookies_status reports whether it exists and when it was written, and
 * clear_cookies_file deletes it. Each test gets a fresh temporary home with XDG_DATA_HOME pointed
 * into it, so stored() names the one place every import must land. Imports go through a helper
 * that first writes the candidate text to a source file. Refusals are checked in a fixed order,
 * and a refused import must leave the earlier stored copy untouched.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "cookies/cookies.h"
#include "test_support.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

class CookiesTest : public ::testing::Test {
protected:
    // Expected location of the stored copy; the tests read and stat it directly instead of asking
    // the store.
    std::filesystem::path stored() const { return home_ / "data" / kAppIdentifier / "cookies.txt"; }

    // The source file is overwritten on each call, so loops reuse one path and only the content
    // changes.
    std::expected<CookiesStatus, std::string> import(const std::string& content) {
        const auto source = home_ / "source.txt";
        test::write_text(source, content);
        return set_cookies_file(source.string());
    }

    test::TempDir home_;
    // Declared after home_ because members are built in declaration order and this one needs home_
    // to exist.
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / "data").string()};
};

// Seven tab-separated fields; six and eight fields are refused below, so seven is the count the
// format check expects.
const std::string kCookieLine = ".example.com\tTRUE\t/\tFALSE\t0\tname\tvalue";

TEST_F(CookiesTest, AcceptedFilesAreStoredByteForByteAndPrivately) {
    // The last case is 3 + 524288 + 2 = 524293 bytes yet is accepted, while 524289 bare bytes are
    // refused below, so the size limit evidently ignores surrounding whitespace. Four lines before
    // the header are accepted here, while five are refused below.
    const std::vector<std::string> accepted = {
        "# HTTP Cookie File\n# only comments\n",
        "# Netscape HTTP Cookie File\r\n" + kCookieLine + "\r\n",
        kCookieLine,
        "x\t\tTRUE\t/\t\t\ty",
        "\xEF\xBB\xBF# Netscape\n" + kCookieLine + "\n",
        "\n\n\n\n\n\n  \t # Netscape HTTP Cookie File\n",
        "a\nb\nc\nd\n   # HTTP Cookie File extra",
        "  \n" + std::string(524288, 'x').replace(0, kCookieLine.size(), kCookieLine) + "\n\n",
    };
    for (const auto& content : accepted) {
        const auto status = import(content);
        // ASSERT stops at the first refused case and prints its first 40 characters with the
        // reason.
        ASSERT_TRUE(status) << content.substr(0, 40) << ": " << status.error();
        EXPECT_TRUE(status->present);
        // Byte-for-byte equality means leading bytes, CRLF endings and blank lines are all kept,
        // not normalised.
        EXPECT_EQ(test::read_text(stored()), content);
        struct stat info {};
        ASSERT_EQ(::stat(stored().c_str(), &info), 0);
        // Only the permission bits are compared: read and write for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Nothing else is left next to the stored file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stored().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(CookiesTest, RefusalsInCheckOrderLeaveThePreviousFile) {
    // Seeds a stored copy so every refusal below can be shown not to replace it.
    ASSERT_TRUE(import("# Netscape\n"));
    // Interleaving a zero byte after each character gives text that is still valid UTF-8 but holds
    // NULs, so it is refused as binary.
    const std::string utf16 = [] {
        std::string text;
        for (const char c : std::string("# Netscape HTTP Cookie File\n")) {
            text += c;
            text += '\0';
        }
        return text;
    }();
    struct Case {
        std::string content;
        std::string message;
    };
    // Two leading bytes that are not valid UTF-8 turn the same text into an encoding refusal, so
    // the UTF-8 check runs before the NUL check. The header match needs the space after '#' and is
    // case-sensitive.
    const std::vector<Case> cases = {
        {" \n\t\r\n\xE3\x80\x80", "fichier vide"},
        {"", "fichier vide"},
        {std::string(524289, 'x'), "fichier trop volumineux (512 Ko max)"},
        {std::string("# Netscape\n\0x", 13), "fichier binaire, cookies.txt attendu"},
        {utf16, "fichier binaire, cookies.txt attendu"},
        {"\xFF\xFE" + utf16, "lecture impossible : contenu non UTF-8"},
        {"a\nb\nc\nd\ne\n# Netscape HTTP Cookie File\n",
         "format cookies.txt (Netscape) non reconnu"},
        {"a\tb\tc\td\te\tf\n", "format cookies.txt (Netscape) non reconnu"},
        {"a\tb\tc\td\te\tf\tg\th\n", "format cookies.txt (Netscape) non reconnu"},
        {"#Netscape\n", "format cookies.txt (Netscape) non reconnu"},
        {"# netscape\n", "format cookies.txt (Netscape) non reconnu"},
    };
    for (const auto& c : cases) {
        const auto result = import(c.content);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(test::read_text(stored()), "# Netscape\n");
    }
    // These fail while opening or reading the source; the system's error text follows the fixed
    // prefix.
    for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
             {(home_ / "missing").string(), "lecture impossible : No such file or directory"},
             {home_.path().string(), "lecture impossible : Is a directory"},
             {"", "lecture impossible : No such file or directory"},
             // An endless source is refused once it is plainly too large.
             {"/dev/zero", "fichier trop volumineux (512 Ko max)"}}) {
        const auto result = set_cookies_file(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), message);
    }
    EXPECT_EQ(test::read_text(stored()), "# Netscape\n");
}

TEST_F(CookiesTest, StatusAndClear) {
    auto status = cookies_status();
    ASSERT_TRUE(status);
    // Before any import, updated_at serialises as null rather than being omitted.
    EXPECT_EQ(Json(*status).dump(), R"({"present":false,"updated_at":null})");

    ASSERT_TRUE(import(kCookieLine));
    // Taken after the import, so the absolute difference below tolerates either ordering within
    // five seconds.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    status = cookies_status();
    ASSERT_TRUE(status && status->present && status->updated_at);
    const Json json = *status;
    // updated_at is a string of epoch seconds, parsed below with stoll.
    ASSERT_TRUE(json["updated_at"].is_string());
    EXPECT_LE(std::abs(std::stoll(*status->updated_at) - before), 5);

    // A time before 1970 gives no date, but the file is there.
    const std::chrono::sys_seconds new_year_1960(std::chrono::seconds(-315619200));
    std::filesystem::last_write_time(stored(), std::chrono::file_clock::from_sys(new_year_1960));
    status = cookies_status();
    EXPECT_EQ(Json(*status).dump(), R"({"present":true,"updated_at":null})");

    EXPECT_TRUE(clear_cookies_file());
    EXPECT_FALSE(std::filesystem::exists(stored()));
    // Clearing when nothing is stored still succeeds.
    EXPECT_TRUE(clear_cookies_file());
    EXPECT_FALSE(cookies_status()->present);

    // Something that cannot be deleted as a file answers the system's text alone.
    std::filesystem::create_directories(stored() / "inside");
    const auto cleared = clear_cookies_file();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Directory not empty");
}

TEST_F(CookiesTest, AnUnwritableStoreAnswersTheCause) {
    // Permission bits do not stop root, so a directory at the stored path forces the write failure
    // instead.
    if (::geteuid() == 0) {
        // Root writes through folder permissions; make the store a folder instead.
        std::filesystem::create_directories(stored() / "inside");
        const auto result = import(kCookieLine);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "écriture impossible : Is a directory");
        return;
    }
    std::filesystem::create_directories(stored().parent_path());
    // Owner read and execute without write: the folder can be entered but no file can be created
    // in it.
    std::filesystem::permissions(stored().parent_path(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
    const auto result = import(kCookieLine);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "écriture impossible : Permission denied");
}

}  // namespace
}  // namespace lumaro
