/*
 * Tests extract_tools, which copies the wanted tools out of an archive into a flat output folder.
 * The fixture writes the archive into a separate scratch folder, so folder_listing of the output
 * shows only extracted files. Each table case clears and recreates the output folder first.
 * Archives come either from libarchive (deflate ZIPs, tar.xz) or are laid out by hand for bzip2,
 * xz, zstd, AES, encrypted or wrong-CRC entries. Success cases check content and 0755 permissions;
 * failure cases check the error text and exactly which tools remain.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "test_support.h"
#include "tools/archive_extract.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// Already sorted, so it compares directly with folder_listing.
const std::vector<std::string> kFfmpegNames = {"ffmpeg", "ffprobe"};

class ExtractTest : public ::testing::Test {
  protected:
    // Writes the archive outside the output folder, so only extracted files land there.
    std::expected<void, std::string> extract(const std::string& bytes,
                                             const std::vector<std::string>& wanted) {
        test::write_text(archive_, bytes);
        return extract_tools(archive_, out_.path(), wanted);
    }

    test::TempDir out_;
    test::TempDir scratch_;
    // scratch_ is declared before archive_, so it is constructed first and can be used here.
    fs::path archive_ = scratch_ / "archive";
};

struct LayoutCase {
    const char* name;
    std::string archive;
};

TEST_F(ExtractTest, WritesWantedFilesFlatAndExecutableFromEveryFormat) {
    // 3 << 20 is 3 MiB, enough that each large entry spans several reads.
    const std::string big(3 << 20, 'x');  // spans several reads
    // Across these cases, entries sit at any folder depth with '/' or '\' separators, extra files
    // are ignored and archive order does not matter; only base names are matched.
    const std::vector<LayoutCase> cases = {
        {"deflate zip with folders", test::deflate_zip({{"ffmpeg-7.1/", ""},
                                                        {"ffmpeg-7.1/bin/", ""},
                                                        {"ffmpeg-7.1/bin/ffmpeg", "FF" + big},
                                                        {"ffmpeg-7.1/doc/ffmpeg.html", "<html>"},
                                                        {"ffmpeg-7.1/bin/ffprobe", "PROBE"}})},
        {"bzip2, xz and zstd zip entries with backslashes",
         test::crafted_zip(
             {{.name = "ffmpeg-7.1\\bin\\ffmpeg",
               .data = "FF" + big,
               .method = test::ZipMethod::bzip2},
              {.name = "README.txt", .data = "hello", .method = test::ZipMethod::zstd},
              {.name = "ffmpeg-7.1\\bin\\ffprobe",
               .data = "PROBE",
               .method = test::ZipMethod::xz}})},
        {"zstd entry",
         test::crafted_zip(
             {{.name = "a/ffprobe", .data = "PROBE", .method = test::ZipMethod::zstd},
              {.name = "a/ffmpeg", .data = "FF" + big, .method = test::ZipMethod::zstd}})},
        {"tar.xz", test::tar_xz({{"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", "FF" + big},
                                 {"ffmpeg-master-latest-linux64-gpl/bin/ffplay", "PLAY"},
                                 {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "PROBE"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so the listing reflects only this archive.
        fs::remove_all(out_.path());
        fs::create_directories(out_.path());
        const auto result = extract(c.archive, kFfmpegNames);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(test::folder_listing(out_.path()), kFfmpegNames);
        EXPECT_EQ(test::read_text(out_ / "ffmpeg"), "FF" + big);
        EXPECT_EQ(test::read_text(out_ / "ffprobe"), "PROBE");
        // The tools end up 0755 whatever the archive stored; the deflate ZIP writer sets 0644 on
        // files.
        EXPECT_EQ(fs::status(out_ / "ffmpeg").permissions(), fs::perms(0755));
    }
}

TEST_F(ExtractTest, LaterDuplicateWins) {
    // Both entries have the base name "deno", one behind a '\' separator; the later one in archive
    // order overwrites.
    const auto result =
        extract(test::deflate_zip({{"old/deno", "first"}, {"new\\deno", "second"}}), {"deno"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_text(out_ / "deno"), "second");
}

struct FailureCase {
    const char* name;
    std::string archive;
    // Per the comparison loop, a trailing "…" means only the text before it must match.
    std::string message;                   // the whole failure text, or its start with "…"
    std::vector<std::string> left_behind;  // what the output folder holds afterwards
};

TEST_F(ExtractTest, FailuresNameTheCauseAndNeverLeaveAHalfWrittenTool) {
    using test::CraftedEntry;
    using test::ZipMethod;
    const std::string big(2 << 20, 'y');
    // The cases show that tools written before a failure stay (ffmpeg survives a missing ffprobe
    // or a later encrypted entry), that a failure inside an entry leaves no partial file, and that
    // an encrypted or unsupported-method entry stops extraction even when its name is not wanted.
    // Missing names are listed in the wanted order, comma separated.
    const std::vector<FailureCase> cases = {
        {"ffprobe missing: ffmpeg is still written",
         test::deflate_zip({{"bin/ffmpeg", "FF"}, {"bin/ffplay", "PLAY"}}),
         "archive inattendue : ffprobe introuvable(s) dans le zip téléchargé",
         {"ffmpeg"}},
        {"names are case-sensitive",
         test::deflate_zip({{"bin/FFMPEG", "FF"}, {"bin/ffprobe", "PROBE"}}),
         "archive inattendue : ffmpeg introuvable(s) dans le zip téléchargé",
         {"ffprobe"}},
        {"every missing name, in the wanted order",
         test::tar_xz({{"bin/", ""}, {"bin/ffplay", "PLAY"}}),
         "archive inattendue : ffmpeg, ffprobe introuvable(s) dans le zip téléchargé",
         {}},
        {"a CRC mismatch at the end of a large entry leaves no ffmpeg",
         test::crafted_zip({{.name = "bin/ffmpeg", .data = big, .wrong_crc = true}}),
         "ZIP bad CRC…",
         {}},
        {"an encrypted entry fails even when not wanted",
         test::crafted_zip(
             {{.name = "bin/ffmpeg", .data = "FF"},
              {.name = "secret.txt", .data = "twelve-byte header, then data", .encrypted = true},
              {.name = "bin/ffprobe", .data = "PROBE"}}),
         "Passphrase required for this entry",
         {"ffmpeg"}},
        {"an unsupported method fails even when not wanted",
         test::crafted_zip({{.name = "notes", .data = "x", .method = ZipMethod::aes},
                            {.name = "bin/ffmpeg", .data = "FF"},
                            {.name = "bin/ffprobe", .data = "PROBE"}}),
         "Unsupported ZIP compression method…",
         {}},
        {"not an archive", std::string(4096, 'z'), "Unrecognized archive format", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_.path());
        fs::create_directories(out_.path());
        const auto result = extract(c.archive, kFfmpegNames);
        ASSERT_FALSE(result);
        if (c.message.ends_with("…")) {
            // "…" is three bytes in UTF-8, hence size() - 3.
            EXPECT_TRUE(result.error().starts_with(c.message.substr(0, c.message.size() - 3)))
                << result.error();
        } else {
            EXPECT_EQ(result.error(), c.message);
        }
        EXPECT_EQ(test::folder_listing(out_.path()), c.left_behind);
    }
}

TEST_F(ExtractTest, UnwritableOutputAndMissingArchiveGiveTheCause) {
    // With that name taken, the write fails with the system's "Is a directory" text and no final
    // file appears.
    fs::create_directory(out_ / "deno.extraction");  // the temporary name is taken by a folder
    auto result = extract(test::deflate_zip({{"deno", "D"}}), {"deno"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory");
    EXPECT_FALSE(fs::exists(out_ / "deno"));

    // A missing archive only has to produce some non-empty cause.
    result = extract_tools(scratch_ / "absent.zip", out_.path(), {"deno"});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace lumaro
