/*
 * Checks the file helpers against a per-test temporary folder: renaming to a cleaned base name,
 * the no-replace rename, listing media files, reading text lists, and opening or revealing paths
 * through desktop helpers. FilesTest gives each test a TempDir and a file() helper that writes a
 * file into it. DesktopTest also points PATH at a private bin folder, where the fake tool is
 * linked under helper names, follows the script named by LUMARO_FAKE_SCRIPT and records its
 * arguments to an args file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/fs_ops.h"
#include "test_support.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

class FilesTest : public ::testing::Test {
  protected:
    // Writes content to dir_/name and returns the path, ready to be renamed or listed.
    fs::path file(const std::string& name, const std::string& content = "data") const {
        const fs::path path = dir_ / name;
        test::write_text(path, content);
        return path;
    }

    test::TempDir dir_;
};

// ---- rename_to_base -------------------------------------------------------------------------

TEST_F(FilesTest, RenameCleansTheBaseAndKeepsTheExtension) {
    struct Case {
        std::string old_name, base;
        std::string expected;  // the new file name, or the message
        bool ok = true;
    };
    const std::vector<Case> cases = {
        {"clip.mp4", "  Mon  :  film   /  final  ", "Mon film final.mp4"},
        {"clip.mp4", "Titre...", "Titre.mp4"},
        {"clip.mp4", "Fin . . ", "Fin.mp4"},
        {"clip.mp4",
         "a\tb\xC2\xA0"
         "c\xE3\x80\x80"
         "d\ne",
         "a b c d e"
         ".mp4"},
        {"clip.mp4",
         "a\x01"
         "b\x1F"
         "c",
         "a b c.mp4"},
        {"clip.mp4",
         "a\x7F"
         "b",
         "a\x7F"
         "b.mp4"},
        {"clip.mp4", "x*y?z\"<w>|v\\u", "x y z w v u.mp4"},
        {"CLIP.MKV", "nouveau", "nouveau.MKV"},
        {"noext", "Nouveau", "Nouveau"},
        {"endsdot.", "Nouveau", "Nouveau"},
        {".hidden", "visible", "visible"},
        {"a.b.c", "x", "x.c"},
        // Characters, not bytes, are counted (the result still fits Linux's 255 bytes).
        {"accents.mp4", repeat("é", 60) + repeat("a", 140),
         repeat("é", 60) + repeat("a", 120) + ".mp4"},
        {"cut.mp4", repeat("a", 179) + " bcd", repeat("a", 179) + ".mp4"},
        {"dots.mp4", ". . ...", "nom invalide", false},
        {"forbidden.mp4", "/\\:*?\"<>|", "nom invalide", false},
        {"blank.mp4", " \t\n", "nom invalide", false},
    };
    // The base is also cut to 180 characters and trimmed again: 60 'é' plus 140 'a' keeps 60 plus
    // 120, and 179 'a' plus ' bcd' keeps the a's and a space, which the trim then removes.
    for (const auto& c : cases) {
        const fs::path old_path = file(c.old_name);
        const auto result = rename_to_base(old_path.string(), c.base);
        if (!c.ok) {
            // A name left empty after cleaning is refused, and the original file stays in place.
            EXPECT_EQ(result, std::unexpected(c.expected)) << c.old_name;
            EXPECT_TRUE(fs::exists(old_path));
            fs::remove(old_path);
            continue;
        }
        ASSERT_TRUE(result) << c.old_name << ": " << result.error();
        EXPECT_EQ(*result, (dir_ / c.expected).string());
        EXPECT_TRUE(fs::exists(dir_ / c.expected)) << c.expected;
        EXPECT_FALSE(fs::exists(old_path)) << c.old_name;
        fs::remove(dir_ / c.expected);
    }
}

TEST_F(FilesTest, RenameBeyondTheSystemsNameLengthFailsWithItsCause) {
    const fs::path path = file("long.mp4");
    // 200 'é' take 400 bytes; rename_file does not cut the name, so the system's too-long error
    // comes back and the file is untouched.
    EXPECT_EQ(rename_file(path.string(), repeat("é", 200)), std::unexpected("File name too long"));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(FilesTest, RenameOfAMissingPathFails) {
    EXPECT_EQ(rename_file((dir_ / "gone.mp4").string(), "x"),
              std::unexpected("fichier introuvable"));
}

TEST_F(FilesTest, RenameNeverReplacesAnotherFile) {
    const fs::path mine = file("mine.mp4", "mine");
    const fs::path other = file("other.mp4", "precious");
    // The old extension is kept, so 'other' means other.mp4, which already exists: the rename is
    // refused and both files keep their content.
    const auto result = rename_file(mine.string(), "other");
    EXPECT_EQ(result,
              std::unexpected("ce nom est déjà utilisé dans le dossier : rien n'a été modifié"));
    EXPECT_EQ(test::read_text(mine), "mine");
    EXPECT_EQ(test::read_text(other), "precious");

    fs::create_directory(dir_ / "folder.mp4");
    EXPECT_FALSE(rename_file(mine.string(), "folder"));
    EXPECT_EQ(test::read_text(mine), "mine");
}

TEST_F(FilesTest, RenameToItsOwnNameChangesNothing) {
    const fs::path path = file("same.mp4", "kept");
    // The new name trims to same.mp4, the current name, so the unchanged path is returned.
    EXPECT_EQ(rename_file(path.string(), "  same "), path.string());
    EXPECT_EQ(test::read_text(path), "kept");
}

TEST_F(FilesTest, RenameWorksOnFolders) {
    fs::create_directory(dir_ / "album");
    // A trailing slash on a folder is accepted, and since the folder has no extension it becomes
    // just disque.
    EXPECT_EQ(rename_file((dir_ / "album").string() + "/", "disque"), (dir_ / "disque").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "disque"));
}

TEST_F(FilesTest, RenameNoReplaceReportsTheExistingTarget) {
    const fs::path from = file("a", "a");
    const fs::path to = file("b", "b");
    const auto result = rename_no_replace(from, to);
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_exists_error(result.error()));
    EXPECT_TRUE(rename_no_replace(from, dir_ / "c"));
    EXPECT_EQ(rename_no_replace(dir_ / "missing", dir_ / "d"),
              std::unexpected("No such file or directory"));
}

// ---- list_media_files ----------------------------------------------------------------------

TEST_F(FilesTest, ListingKeepsMediaFilesInByteOrder) {
    // Only files with a known media extension, matched in any case, and links to such files are
    // listed. Bare '.mp4', unknown or undecodable extensions, folders, subfolder contents and
    // dangling links are left out.
    for (const char* name : {"b.mp4", "A.mp4", "c.MKV", "song.mp3", "noext", "readme.txt", ".mp4",
                             "bad\xFF.ts", "odd.\xFF", "x.m4v"}) {
        file(name);
    }
    fs::create_directory(dir_ / "folder.mp4");
    fs::create_directory(dir_ / "sub");
    file("sub/inner.mp4");
    fs::create_symlink(dir_ / "b.mp4", dir_ / "link.webm");
    fs::create_symlink(dir_ / "nowhere.mkv", dir_ / "dangling.mkv");
    const auto path = [&](const std::string& name) { return (dir_ / name).string(); };

    // The invalid 0xFF byte comes back replaced by a three-byte sequence. Entries are in byte
    // order, so A.mp4 precedes b.mp4.
    const std::vector<std::string> video = {
        path("A.mp4"), path("b.mp4"),     path("bad\xEF\xBF\xBD.ts"),
        path("c.MKV"), path("link.webm"), path("x.m4v")};
    EXPECT_EQ(list_media_files(dir_.path().string(), "video"), video);

    std::vector<std::string> media = video;
    media.push_back(path("song.mp3"));
    std::sort(media.begin(), media.end());
    // Only the exact mode "video" leaves audio out; "audio", a differently cased "Video" and an
    // empty mode all list audio and video together.
    for (const char* mode : {"audio", "Video", ""}) {
        EXPECT_EQ(list_media_files(dir_.path().string(), mode), media) << mode;
    }
}

TEST_F(FilesTest, ListingAnEmptyOrMissingFolder) {
    fs::create_directory(dir_ / "empty");
    EXPECT_EQ(list_media_files((dir_ / "empty").string(), "video"), std::vector<std::string>());
    // An empty folder gives an empty list, while a missing one is an error that carries the
    // system's message.
    EXPECT_EQ(list_media_files((dir_ / "missing").string(), "video"),
              std::unexpected("dossier illisible : No such file or directory"));
}

// ---- read_text_list ------------------------------------------------------------------------

TEST_F(FilesTest, TextListTrimsDropsBlanksAndStopsAt500) {
    // There are 600 non-blank lines, with blank, CRLF and whitespace-only lines between them. Each
    // line is trimmed, including its trailing multi-byte sequence, blank lines are dropped, and
    // only the first 500 are kept.
    std::string text = "\xEF\xBB\xBFhttps://first\r\n\n  \t\n";
    for (int i = 2; i <= 600; ++i) {
        text += "  line " + std::to_string(i) + "\xE3\x80\x80\r\n\n";
    }
    const auto lines = read_text_list(file("list.txt", text).string());
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 500u);
    EXPECT_EQ(lines->front(), "\xEF\xBB\xBFhttps://first") << "the byte-order mark stays";
    EXPECT_EQ((*lines)[1], "line 2");
    EXPECT_EQ(lines->back(), "line 500");
}

TEST_F(FilesTest, TextListKeepsDuplicatesAndALastLineWithoutNewline) {
    const auto lines = read_text_list(file("list.csv", "a\na\n b").string());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "a", "b"}));
}

TEST_F(FilesTest, TextListFailures) {
    EXPECT_EQ(read_text_list((dir_ / "missing.txt").string()),
              std::unexpected("lecture impossible : No such file or directory"));
    EXPECT_EQ(read_text_list(dir_.path().string()),
              std::unexpected("lecture impossible : Is a directory"));
    // Content that is not valid UTF-8 is refused with the same prefix as unreadable files.
    const auto invalid = read_text_list(file("latin1.txt", "caf\xE9\n").string());
    ASSERT_FALSE(invalid);
    EXPECT_THAT(invalid.error(), StartsWith("lecture impossible : "));
}

// ---- open_file and show_in_folder ------------------------------------------------------------

// Desktop helpers (xdg-open, gdbus) replaced by the fake tool on a private PATH.
class DesktopTest : public FilesTest {
  protected:
    // dir_ belongs to the base class and is built first, so the PATH and script settings can use
    // it. PATH then holds only dir_/bin, so only helpers that were installed can be started.
    DesktopTest()
        : path_("PATH", (dir_ / "bin").string()),
          script_("LUMARO_FAKE_SCRIPT", (dir_ / "helpers.script").string()) {
        fs::create_directory(dir_ / "bin");
    }

    // Links the fake tool under a helper's name. Started without --script, it reads the script
    // named by LUMARO_FAKE_SCRIPT.
    void install_helper(const std::string& name) const {
        fs::create_symlink(test::fake_tool_path(), dir_ / "bin" / name);
    }
    void script(const std::string& text) const { test::write_text(dir_ / "helpers.script", text); }
    // Waits for the args file and then for its text, because a helper may still be running when
    // the call returns, and the file exists before its content is written. The text is then split
    // on newlines into one entry per argument.
    std::vector<std::string> recorded_args() const {
        std::vector<std::string> args;
        if (!test::wait_until([&] { return fs::exists(dir_ / "args"); }))
            return args;
        std::string text;
        test::wait_until([&] {
            text = test::read_text(dir_ / "args");
            return !text.empty();
        });
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            args.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return args;
    }

    test::ScopedEnv path_;
    test::ScopedEnv script_;
};

TEST_F(DesktopTest, OpenFileHandsThePathToXdgOpenAsOneArgument) {
    install_helper("xdg-open");
    script("args-to " + (dir_ / "args").string() + "\n");
    const fs::path video = file("mon film (final).mp4");
    EXPECT_TRUE(open_file(video.string()));
    EXPECT_THAT(recorded_args(), ElementsAre(video.string()));
}

TEST_F(DesktopTest, OpenFileRefusesFoldersAndMissingPaths) {
    install_helper("xdg-open");
    script("args-to " + (dir_ / "args").string() + "\n");
    const std::string message = "fichier introuvable (déplacé ou supprimé ?)";
    EXPECT_EQ(open_file(dir_.path().string()), std::unexpected(message));
    EXPECT_EQ(open_file((dir_ / "gone.mp4").string()), std::unexpected(message));
    EXPECT_EQ(show_in_folder((dir_ / "gone.mp4").string()), std::unexpected(message));
    // Folders and missing paths are refused before any helper runs, so no args file appears.
    EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(DesktopTest, ShowInFolderAsksTheFileManagerForTheItemsUri) {
    install_helper("gdbus");
    install_helper("xdg-open");
    script("args-to " + (dir_ / "args").string() + "\n");
    const fs::path video = file("a b,é'.mp4");
    EXPECT_TRUE(show_in_folder(video.string()));
    const std::string uri = "file://" + dir_.path().string() + "/a%20b%2C%C3%A9%27.mp4";
    EXPECT_THAT(recorded_args(),
                ElementsAre("call", "--session", "--dest", "org.freedesktop.FileManager1",
                            "--object-path", "/org/freedesktop/FileManager1", "--method",
                            "org.freedesktop.FileManager1.ShowItems", "--timeout", "5",
                            "['" + uri + "']", "''"));
}

TEST_F(DesktopTest, ShowInFolderFallsBackToOpeningTheParentFolder) {
    install_helper("gdbus");
    install_helper("xdg-open");
    // gdbus fails (no file manager on the bus); xdg-open records what it got.
    script("exit-if-arg call 1\nargs-to " + (dir_ / "args").string() + "\n");
    fs::create_directory(dir_ / "folder");
    EXPECT_TRUE(show_in_folder((dir_ / "folder").string()));
    // gdbus exits with 1 on 'call' before recording anything, so the args come from xdg-open,
    // which got the folder's parent.
    EXPECT_THAT(recorded_args(), ElementsAre(dir_.path().string()));
}

TEST_F(DesktopTest, WithoutAnyHelperTheLaunchErrorIsReported) {
    const fs::path video = file("clip.mp4");
    const std::string message = "explorateur Windows : No such file or directory";
    // With no helper on PATH, both calls return the same launch error, which carries the system's
    // message.
    EXPECT_EQ(open_file(video.string()), std::unexpected(message));
    EXPECT_EQ(show_in_folder(video.string()), std::unexpected(message));
}

}  // namespace
}  // namespace lumaro
