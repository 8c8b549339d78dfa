/*
 * Tests the tool installer against a local HTTP server that serves the yt-dlp binary, an ffmpeg
 * tar.xz and a deno zip, each with a digest file in its publisher's layout. A test publishes a
 * release and may replace single routes or pre-create files. It then calls run and checks the
 * returned status or error, the progress events gathered from the App's event signal, and what is
 * left in the tools folder. event_outline folds progress events into short strings so whole
 * sequences can be compared. The file ends with unit tests of the SHA-256 hasher and of the lookup
 * of an asset's digest in a published file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "lib/app.h"
#include "test_http_server.h"
#include "test_support.h"
#include "tools/installer.h"
#include "tools/installer_sources.h"
#include "tools/sha256.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// Step label of the deno download, shared by progress events and error messages.
const char* const kDenoLabel = "deno (runtime YouTube)";

// Hex digest of a whole string, used both to build digest files and to compare with known values.
std::string sha256_hex(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

// Reads a file's raw bytes in binary mode, so installed files can be compared byte for byte.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One release as its publisher puts it online: each asset with the digest file that lists it.
struct Release {
    // Served as-is as the yt-dlp asset.
    std::string ytdlp;
    std::string ffmpeg;  // a tar.xz holding ffmpeg and ffprobe
    std::string deno;    // a zip holding deno
};

// The ffmpeg archive also holds a folder, ffplay and a licence; the first test's listing shows
// none of these may reach the tools folder.
Release good_release() {
    const std::string big(1 << 20, 'f');  // several chunks, so several percentages
    return Release{
        .ytdlp = test::read_text(test::fake_tool_path()),  // runs, so the install is checked
        .ffmpeg = test::tar_xz({{"ffmpeg-master-latest-linux64-gpl/", ""},
                                {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", "FFMPEG" + big},
                                {"ffmpeg-master-latest-linux64-gpl/bin/ffplay", "FFPLAY"},
                                {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "FFPROBE" + big},
                                {"ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "GPL"}}),
        .deno = test::deflate_zip({{"deno", "DENO" + big}}),
    };
}

// Fixture owning the profile folder, the server and the App. The fields are built in the order
// they are declared.
class InstallerTest : public ::testing::Test {
  protected:
    InstallerTest() {
        // Only setup-progress payloads are kept. The lock stops the callback appending while the
        // test clears or reads events_.
        app_.events.connect([this](const std::string& name, const Json& payload) {
            if (name != "setup-progress")
                return;
            std::lock_guard lock(mutex_);
            events_.push_back(payload);
        });
    }

    // Each URL ends with the asset's file name, which is also the name the error messages report
    // when it is missing from the digest file.
    InstallerSources sources() const {
        return InstallerSources{
            .ytdlp = {.url = server_.url("/yt-dlp/latest/download/yt-dlp_linux"),
                      .digest_url = server_.url("/yt-dlp/latest/download/SHA2-256SUMS")},
            .ffmpeg = {.url = server_.url("/ffmpeg/ffmpeg-master-latest-linux64-gpl.tar.xz"),
                       .digest_url = server_.url("/ffmpeg/checksums.sha256")},
            .deno = {.url = server_.url("/deno/deno-x86_64-unknown-linux-gnu.zip"),
                     .digest_url =
                         server_.url("/deno/deno-x86_64-unknown-linux-gnu.zip.sha256sum")},
        };
    }

    // Serves the release and, in each publisher's own layout, the digests of its assets.
    void publish(const Release& release) {
        server_.serve("/yt-dlp/latest/download/yt-dlp_linux", release.ytdlp);
        // The digest files also list other builds, so the installer must pick the line for its own
        // asset name.
        server_.serve("/yt-dlp/latest/download/SHA2-256SUMS",
                      sha256_hex("windows build") + "  yt-dlp.exe\n" + sha256_hex(release.ytdlp) +
                          "  yt-dlp_linux\n" + sha256_hex("mac build") + "  yt-dlp_macos\n");
        server_.serve("/ffmpeg/ffmpeg-master-latest-linux64-gpl.tar.xz", release.ffmpeg);
        server_.serve("/ffmpeg/checksums.sha256",
                      sha256_hex("other") + "  ffmpeg-master-latest-win64-gpl.zip\n" +
                          sha256_hex(release.ffmpeg) +
                          "  ffmpeg-master-latest-linux64-gpl.tar.xz\n");
        server_.serve("/deno/deno-x86_64-unknown-linux-gnu.zip", release.deno);
        server_.serve("/deno/deno-x86_64-unknown-linux-gnu.zip.sha256sum",
                      sha256_hex(release.deno) + "  deno-x86_64-unknown-linux-gnu.zip\n");
    }

    // Marks tools as already installed.
    void present(std::initializer_list<fs::path> paths) {
        // Writes a placeholder file. The installer takes a tool as present by the file alone, so
        // nothing is downloaded for it.
        for (const auto& path : paths) {
            fs::create_directories(path.parent_path());
            test::write_text(path, "installed");
        }
    }

    // Clears the events first, so event_outline sees only this run.
    std::expected<ToolsStatus, std::string> run() {
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        return setup_tools_from(app_, sources());
    }

    // The events of the last run with each download's percentages folded into one entry
    // "<step> …<last>", after checking that they rise strictly within (0, 100].
    std::vector<std::string> event_outline() {
        // Example: events yt-dlp 0, 40, 80, 100 give "yt-dlp 0" first, because progress 0 is a
        // start and not a percentage. Then 40 adds "yt-dlp …40", which 80 and 100 overwrite in
        // place, ending as "yt-dlp …100". A new step or a zero resets last_percent, and "terminé"
        // is never folded.
        std::lock_guard lock(mutex_);
        std::vector<std::string> outline;
        std::optional<double> last_percent;
        std::string last_step;
        for (const auto& event : events_) {
            EXPECT_EQ(event.dump().substr(0, 8), R"({"step":)");  // key order is fixed
            const std::string step = event.at("step");
            const double progress = event.at("progress");
            // Progress must be serialized as a floating-point number even when whole, such as 0 or
            // 100.
            EXPECT_TRUE(event.at("progress").is_number_float());
            const bool percentage = progress > 0 && step != "terminé";
            if (percentage && last_percent && step == last_step) {
                EXPECT_GT(progress, *last_percent);
                outline.back() = step + " …" + fmt_percent(progress);
            } else {
                outline.push_back(step + (percentage ? " …" : " ") + fmt_percent(progress));
            }
            EXPECT_LE(progress, 100.0);
            // Only a percentage can be the base for the next rise check.
            last_percent = percentage ? std::optional(progress) : std::nullopt;
            last_step = step;
        }
        return outline;
    }

    // Default stream formatting prints 100.0 as "100" and 0 as "0", which the expected outlines
    // rely on.
    static std::string fmt_percent(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    test::TempDir data_;
    // Declared after data_, so the temporary folder exists when its path is read. XDG_DATA_HOME
    // stays pointed at it for the fixture's lifetime, and bin_ follows that layout.
    test::ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().string()};
    test::TestHttpServer server_;
    App app_;
    // Guards events_, which the event callback fills and run and event_outline clear and read.
    std::mutex mutex_;
    std::vector<Json> events_;
    // Tools folder under the temporary XDG_DATA_HOME.
    const fs::path bin_ = data_ / "org.velantis.lumaro/bin";
};

// A full install: each tool is downloaded and checked against its digest, the archives are
// unpacked and removed, and every tool is left executable.
TEST_F(InstallerTest, FreshProfileInstallsEveryToolVerifiedAndExecutable) {
    const Release release = good_release();
    publish(release);
    const auto status = run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(Json(*status).dump(), R"({"ytdlp":true,"ffmpeg":true,"deno":true})");
    // Expected order: yt-dlp download; ffmpeg download then extraction; deno download then
    // extraction; one final terminé at 100.
    EXPECT_EQ(event_outline(),
              (std::vector<std::string>{"yt-dlp 0", "yt-dlp …100", "ffmpeg 0", "ffmpeg …100",
                                        "extraction 0", std::string(kDenoLabel) + " 0",
                                        std::string(kDenoLabel) + " …100", "extraction 0",
                                        "terminé 100"}));
    // No partial file, no archive: the tools alone.
    EXPECT_EQ(test::folder_listing(bin_),
              (std::vector<std::string>{"deno", "ffmpeg", "ffprobe", "yt-dlp"}));
    // Every installed tool must have exactly mode 0755.
    for (const char* tool : {"deno", "ffmpeg", "ffprobe", "yt-dlp"}) {
        EXPECT_EQ(fs::status(bin_ / tool).permissions(), fs::perms(0755)) << tool;
    }
    EXPECT_EQ(file_bytes(bin_ / "yt-dlp"), release.ytdlp);
    EXPECT_EQ(file_bytes(bin_ / "ffmpeg").substr(0, 6), "FFMPEG");
    EXPECT_EQ(file_bytes(bin_ / "ffprobe").substr(0, 7), "FFPROBE");
    EXPECT_EQ(file_bytes(bin_ / "deno").substr(0, 4), "DENO");
    // The free function tools_status agrees with the status run returned.
    EXPECT_EQ(Json(tools_status()).dump(), R"({"ytdlp":true,"ffmpeg":true,"deno":true})");
    // No request the installer made may carry a User-Agent header.
    for (const auto& request : server_.requests()) {
        EXPECT_FALSE(request.headers.contains("user-agent")) << request.target;
    }

    // The installed yt-dlp is a working program.
    test::write_text(bin_ / "yt-dlp.script", "out yt-dlp is up to date (stable@2025.01.15)\n");
    // update_ytdlp runs the installed fake tool and takes the version from the line the script
    // makes it print.
    const auto update = update_ytdlp(app_);
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(update->version, "stable@2025.01.15");
}

// With every tool present, only the final event is sent and the server gets no request at all, not
// even for a digest file.
TEST_F(InstallerTest, NothingMissingOnlyFinishes) {
    present({bin_ / "yt-dlp", bin_ / "ffmpeg", bin_ / "deno"});  // ffprobe is never looked at
    const auto status = run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(Json(*status).dump(), R"({"ytdlp":true,"ffmpeg":true,"deno":true})");
    EXPECT_EQ(event_outline(), (std::vector<std::string>{"terminé 100"}));
    EXPECT_TRUE(server_.requests().empty());
}

// Only the missing tool is fetched, and both the zip and the partial file are gone after
// extraction.
TEST_F(InstallerTest, OnlyDenoMissing) {
    publish(good_release());
    present({bin_ / "yt-dlp", bin_ / "ffmpeg"});
    const auto status = run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(event_outline(), (std::vector<std::string>{std::string(kDenoLabel) + " 0",
                                                         std::string(kDenoLabel) + " …100",
                                                         "extraction 0", "terminé 100"}));
    EXPECT_FALSE(fs::exists(bin_ / "deno.zip"));
    EXPECT_FALSE(fs::exists(bin_ / "deno.part"));
    EXPECT_TRUE(fs::exists(bin_ / "deno"));
}

// A chunked body has no length, so no percentage can be worked out. The yt-dlp step shows only its
// 0 event, yet the whole file is installed.
TEST_F(InstallerTest, BodyOfUnknownSizeHasOnlyTheStartEvent) {
    const Release release = good_release();
    publish(release);
    server_.route("/yt-dlp/latest/download/yt-dlp_linux", [&](const test::HttpRequest&) {
        test::HttpResponse response;
        response.body = release.ytdlp;
        response.chunked = true;
        return response;
    });
    present({bin_ / "ffmpeg"});
    const auto status = run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(event_outline(), (std::vector<std::string>{"yt-dlp 0", std::string(kDenoLabel) + " 0",
                                                         std::string(kDenoLabel) + " …100",
                                                         "extraction 0", "terminé 100"}));
    EXPECT_EQ(file_bytes(bin_ / "yt-dlp"), release.ytdlp);
}

// A relative redirect is followed by a 301 to an absolute URL; the body from the final target is
// what gets installed.
TEST_F(InstallerTest, RedirectChainsAreFollowed) {
    const Release release = good_release();
    publish(release);
    // As a release host does: "latest" to the tagged release, then to the storage host.
    server_.route("/objects/5f1e", [&](const test::HttpRequest&) {
        test::HttpResponse response;
        response.body = release.ytdlp;
        return response;
    });
    server_.redirect("/yt-dlp/latest/download/yt-dlp_linux",
                     "/yt-dlp/releases/download/2025.01.15/yt-dlp_linux");
    server_.redirect("/yt-dlp/releases/download/2025.01.15/yt-dlp_linux",
                     server_.url("/objects/5f1e"), 301);
    present({bin_ / "ffmpeg", bin_ / "deno"});
    const auto status = run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(file_bytes(bin_ / "yt-dlp"), release.ytdlp);
    EXPECT_EQ(event_outline().front(), "yt-dlp 0");
}

// message is the exact error expected.
struct StatusCase {
    const char* asset;  // the route that answers with the status
    int status;
    const char* server_reason;
    std::string message;
};

// The error uses the standard reason phrase for the status, never the server's own text (Nope,
// Busy, Odd), and 599 has no standard phrase. A failed digest download is labelled apart from a
// failed asset download.
TEST_F(InstallerTest, HttpStatusOutside2xxFailsWithTheStandardPhrase) {
    const std::vector<StatusCase> cases = {
        {"/ffmpeg/ffmpeg-master-latest-linux64-gpl.tar.xz", 404, "Nope",
         "téléchargement ffmpeg : HTTP 404 Not Found"},
        {"/yt-dlp/latest/download/yt-dlp_linux", 503, "Busy",
         "téléchargement yt-dlp : HTTP 503 Service Unavailable"},
        {"/deno/deno-x86_64-unknown-linux-gnu.zip", 599, "Odd",
         std::string("téléchargement ") + kDenoLabel + " : HTTP 599 <unknown status code>"},
        {"/yt-dlp/latest/download/SHA2-256SUMS", 404, "Not Found",
         "téléchargement de l'empreinte yt-dlp : HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from an empty tools folder and a fresh release, then breaks one route.
        fs::remove_all(bin_);
        publish(good_release());
        server_.route(c.asset, [&](const test::HttpRequest&) {
            test::HttpResponse response;
            response.status = c.status;
            response.reason = c.server_reason;
            response.body = "<html>error page</html>";
            return response;
        });
        const auto status = run();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.message);
        // No partial file is made for an error answer, and the run stops there.
        for (const auto& name : test::folder_listing(bin_)) {
            EXPECT_FALSE(name.ends_with(".part")) << name;
        }
        // The run stops at the error, so the final event never comes.
        EXPECT_NE(event_outline().back(), "terminé 100");
    }
}

// A server is made and destroyed just to get a URL on which nothing listens. The error keeps the
// download label and appends the connection failure as its cause.
TEST_F(InstallerTest, NoServerFailsWithTheLabelAndTheCause) {
    std::optional<test::TestHttpServer> gone(std::in_place);
    const std::string url = gone->url("/yt-dlp_linux");
    gone.reset();
    InstallerSources unreachable = sources();
    unreachable.ytdlp.digest_url = url;
    const auto status = setup_tools_from(app_, unreachable);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("téléchargement de l'empreinte yt-dlp : "));
    // The cause after the label must not be empty.
    EXPECT_GT(status.error().size(), std::string("téléchargement de l'empreinte yt-dlp : ").size());

    publish(good_release());
    unreachable = sources();
    // Now the digest is served but the asset URL is unreachable, and no partial file may be left
    // behind.
    unreachable.ytdlp.url = url;
    const auto second = setup_tools_from(app_, unreachable);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("téléchargement yt-dlp : ")) << second.error();
    EXPECT_FALSE(fs::exists(bin_ / "yt-dlp.part"));
}

struct DigestCase {
    const char* name;
    const char* route;
    std::string digest_file;  // "{sha}" stands for the asset's true digest
    std::string message;
};

// A tool is installed only when its download matches the digest published under its exact name. A
// line for a longer name such as yt-dlp_linux_aarch64 does not count.
TEST_F(InstallerTest, NothingIsInstalledWithoutAMatchingPublishedDigest) {
    const Release release = good_release();
    const std::string wrong = sha256_hex("tampered");
    const std::vector<DigestCase> cases = {
        {"yt-dlp mismatch", "/yt-dlp/latest/download/SHA2-256SUMS", wrong + "  yt-dlp_linux\n",
         "vérification yt-dlp : l'empreinte SHA-256 du fichier téléchargé ne correspond pas à "
         "celle publiée"},
        {"asset not listed", "/yt-dlp/latest/download/SHA2-256SUMS",
         wrong + "  yt-dlp.exe\n" + wrong + "  yt-dlp_linux_aarch64\n",
         "empreinte SHA-256 de yt-dlp_linux introuvable dans le fichier publié"},
        {"archive mismatch: nothing extracted", "/ffmpeg/checksums.sha256",
         wrong + "  ffmpeg-master-latest-linux64-gpl.tar.xz\n",
         "vérification ffmpeg : l'empreinte SHA-256 du fichier téléchargé ne correspond pas à "
         "celle publiée"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin_);
        publish(release);
        server_.serve(c.route, c.digest_file);
        const auto status = run();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.message);
        // Besides partial files, only yt-dlp may be in the folder. That happens in the ffmpeg
        // case, where yt-dlp installs before ffmpeg fails.
        for (const auto& name : test::folder_listing(bin_)) {
            EXPECT_TRUE(name == "yt-dlp" || name.ends_with(".part")) << name;
        }
        // A mismatched archive is never unpacked, so the run does not end on an extraction event.
        EXPECT_NE(event_outline().back(), "extraction 0");
    }
}

// A body cut off halfway fails the run with an error not labelled as a download. It leaves the
// partial file but no tool, and the next complete run replaces it.
TEST_F(InstallerTest, BodyThatBreaksOffIsNeverInstalledAndARetryRepairsIt) {
    const Release release = good_release();
    publish(release);
    server_.route("/yt-dlp/latest/download/yt-dlp_linux", [&](const test::HttpRequest&) {
        test::HttpResponse response;
        response.body = release.ytdlp;
        // The server sends half the bytes and then breaks off the body.
        response.break_after = release.ytdlp.size() / 2;
        return response;
    });
    const auto status = run();
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().starts_with("téléchargement")) << status.error();
    EXPECT_FALSE(status.error().empty());
    EXPECT_FALSE(fs::exists(bin_ / "yt-dlp"));
    EXPECT_TRUE(fs::exists(bin_ / "yt-dlp.part"));  // kept; the next attempt truncates it

    // publish serves the route afresh, replacing the breaking handler.
    publish(release);
    const auto retry = run();
    ASSERT_TRUE(retry) << retry.error();
    EXPECT_EQ(file_bytes(bin_ / "yt-dlp"), release.ytdlp);
    EXPECT_FALSE(fs::exists(bin_ / "yt-dlp.part"));
}

struct LocalFailureCase {
    const char* name;
    const char* blocker;  // a folder made in the tools folder before the run
    std::string message;
    const char* absent;  // the tool that must not be installed
};

// Directories placed where the installer must write make each step fail in the file system. The
// error is then the system's message alone, with no label.
TEST_F(InstallerTest, LocalFileFailuresGiveTheCauseAlone) {
    // ffmpeg.tar.xz is a non-empty directory, so moving the finished download onto that name
    // fails. deno.extraction is a directory where the extracted file would be written.
    const std::vector<LocalFailureCase> cases = {
        {"partial file cannot be created", "yt-dlp.part", "Is a directory", "yt-dlp"},
        {"move into place fails", "ffmpeg.tar.xz/taken", "Is a directory", "ffmpeg"},
        {"extracted file cannot be written", "deno.extraction", "Is a directory", "deno"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin_);
        publish(good_release());
        fs::create_directories(bin_ / c.blocker);
        const auto status = run();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.message);
        EXPECT_FALSE(fs::exists(bin_ / c.absent));
    }
}

// An archive without ffprobe fails after extraction, yet the extracted ffmpeg and the archive
// stay. Because only ffmpeg is checked for presence, the retry skips it and starts with deno.
TEST_F(InstallerTest, ArchiveWithoutFfprobeKeepsFfmpegAndTheNextRunSkipsIt) {
    Release release = good_release();
    // The entries sit under a different top folder than the release's, and ffmpeg is still
    // extracted.
    release.ffmpeg = test::tar_xz({{"ffmpeg/bin/ffmpeg", "FFMPEG"}, {"ffmpeg/bin/ffplay", "P"}});
    publish(release);
    present({bin_ / "yt-dlp"});
    const auto status = run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "archive inattendue : ffprobe introuvable(s) dans le zip téléchargé");
    EXPECT_EQ(event_outline(),
              (std::vector<std::string>{"ffmpeg 0", "ffmpeg …100", "extraction 0"}));
    EXPECT_EQ(test::folder_listing(bin_),
              (std::vector<std::string>{"ffmpeg", "ffmpeg.tar.xz", "yt-dlp"}));

    const auto retry = run();
    ASSERT_TRUE(retry) << retry.error();
    EXPECT_EQ(event_outline().front(), std::string(kDenoLabel) + " 0");
    EXPECT_EQ(Json(*retry).dump(), R"({"ytdlp":true,"ffmpeg":true,"deno":true})");
}

struct BadArchiveCase {
    const char* name;
    std::string archive;
    std::string message_start;
};

// A zip that cannot be read fails with the archive reader's message. The verified deno.zip stays
// and no deno is installed.
TEST_F(InstallerTest, ArchiveThatCannotBeReadFailsAndStays) {
    using test::CraftedEntry;
    // Each archive is published with its true digest, so these cases pass verification and fail at
    // extraction.
    const std::vector<BadArchiveCase> cases = {
        {"CRC mismatch", test::crafted_zip({{.name = "deno", .data = "DENO", .wrong_crc = true}}),
         "ZIP bad CRC"},
        {"encrypted entry",
         test::crafted_zip(
             {{.name = "deno", .data = "twelve-byte header, then", .encrypted = true}}),
         "Passphrase required for this entry"},
        {"not an archive", "plain text, digest and all", "Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin_);
        Release release = good_release();
        release.deno = c.archive;
        publish(release);
        present({bin_ / "yt-dlp", bin_ / "ffmpeg"});
        const auto status = run();
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().starts_with(c.message_start)) << status.error();
        EXPECT_EQ(test::folder_listing(bin_),
                  (std::vector<std::string>{"deno.zip", "ffmpeg", "yt-dlp"}));
    }
}

// The empty input must hash to its fixed digest. Feeding input in two update calls must give the
// expected constant, so the hasher accepts input piece by piece.
TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.hex_digest(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct PublishedCase {
    const char* name;
    std::string file;
    std::optional<std::string> digest;
};

// The digest is found in sha256sum lines, with or without the binary marker and CRLF, in BSD
// style, and in a table whose path is a Windows path; upper-case hex comes back lower-case. A bare
// digest counts only when it is the sole line, names must match exactly, and a value shorter than
// 64 hex digits is not a digest.
TEST(PublishedSha256Test, FindsTheAssetInEachPublisherLayout) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string upper(64, 'C');
    const std::string lower(64, 'c');
    const std::vector<PublishedCase> cases = {
        {"sha256sum list", a + "  other.zip\n" + b + "  deno.zip\n", b},
        {"binary marker", a + " *deno.zip\r\n", a},
        {"BSD style", "SHA256 (deno.zip) = " + b + "\n", b},
        {"PowerShell table with a Windows path",
         "Algorithm Hash Path\n--------- ---- ----\nSHA256    " + upper +
             " D:\\a\\deno\\target\\release\\deno.zip\n",
         lower},
        {"a bare digest", upper + "\n", lower},
        {"a bare digest among others", a + "\n" + b + "\n", std::nullopt},
        {"a single digest for another asset", a + "  other.zip\n", std::nullopt},
        {"a longer name is another asset", a + "  deno.zip.sig\n" + b + "  mydeno.zip\n",
         std::nullopt},
        {"a short hex is no digest", "abc123  deno.zip\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(published_sha256(c.file, "deno.zip"), c.digest) << c.name;
    }
}

}  // namespace
}  // namespace lumaro
