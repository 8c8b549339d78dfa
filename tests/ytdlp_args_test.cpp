/*
 * Tests the builders behind a download. validate_download checks a request field by field and
 * returns a plan holding what the format, section and subtitle builders produce.
 * build_download_args joins the request, the plan and a staging folder into the final list, and
 * build_ytdlp_command supplies the program, its leading options and its environment. normalize_url
 * and is_mix_list decide how an address is cleaned and whether it counts as a mix. Every failure
 * is a fixed French message, compared as text.
 */
#include <gtest/gtest.h>

#include "jobs/download.h"
#include "jobs/ytdlp_args.h"
#include "test_support.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

using Args = std::vector<std::string>;

// "RD" plus 39 characters: a mix needs exactly 11 characters after its prefix, so this longer
// value is not one.
const std::string kRd39 = "RD" + std::string(39, 'a');

// Blanks around the address are trimmed, scheme and host are lowercased, and an empty path becomes
// "/". A mix playlist page on a host ending in "youtube.com" is rewritten to /watch: index
// parameters are dropped, other parameters are kept, the 11-character id is appended as "v", and
// the fragment stays. Addresses that are not mixes, or are on other hosts, keep their path.
TEST(NormalizeUrl, TrimsRepairsMixesAndAcceptsOnlyHttp) {
    struct Case {
        std::string input;
        std::string expected;  // the address, or the message
    };
    const std::vector<Case> cases = {
        {"  https://www.youtube.com/watch?v=abcDEF_1234  ",
         "https://www.youtube.com/watch?v=abcDEF_1234"},
        {"\xC2\xA0\thttps://example.com/a\xE3\x80\x80\n", "https://example.com/a"},
        {"https://www.youtube.com/playlist?list=RDabcDEF_1234&index=7&start_radio=1",
         "https://www.youtube.com/watch?list=RDabcDEF_1234&start_radio=1&v=abcDEF_1234"},
        {"https://www.youtube.com/watch?v=xyz&list=RDabcDEF_1234",
         "https://www.youtube.com/watch?v=xyz&list=RDabcDEF_1234"},
        {"https://example.com/playlist?list=RDabcDEF_1234",
         "https://example.com/playlist?list=RDabcDEF_1234"},
        {"https://music.youtube.com/playlist?list=RDMMabcDEF_1234",
         "https://music.youtube.com/watch?list=RDMMabcDEF_1234&v=abcDEF_1234"},
        {"https://youtube.com/playlist?list=RDAMVMabcDEF_1234&index=1&index=2#t=5",
         "https://youtube.com/watch?list=RDAMVMabcDEF_1234&v=abcDEF_1234#t=5"},
        {"https://www.youtube.com/playlist?list=" + kRd39,
         "https://www.youtube.com/playlist?list=" + kRd39},
        {"https://www.youtube.com/playlist?list=RDabcDEF_123!",
         "https://www.youtube.com/playlist?list=RDabcDEF_123!"},
        // The first "list" counts; a decoded value is what is checked; others are re-encoded.
        {"https://www.youtube.com/playlist?list=RD%61bcDEF_1234&q=a+b%21&list=x",
         "https://www.youtube.com/watch?list=RDabcDEF_1234&q=a+b%21&list=x&v=abcDEF_1234"},
        {"https://www.youtube.com/playlist?list=PLx&list=RDabcDEF_1234",
         "https://www.youtube.com/playlist?list=PLx&list=RDabcDEF_1234"},
        // Host test: lower-cased, a plain suffix.
        {"HTTPS://WWW.YOUTUBE.COM/playlist?list=RDabcDEF_1234",
         "https://www.youtube.com/watch?list=RDabcDEF_1234&v=abcDEF_1234"},
        {"https://notyoutube.com/p?list=RDabcDEF_1234",
         "https://notyoutube.com/watch?list=RDabcDEF_1234&v=abcDEF_1234"},
        {"https://youtube.com.example.org/p?list=RDabcDEF_1234",
         "https://youtube.com.example.org/p?list=RDabcDEF_1234"},
        {"HTTP://Example.COM", "http://example.com/"},
        {"ftp://example.com/x", "seuls http/https sont acceptés"},
        {"javascript:alert(1)", "seuls http/https sont acceptés"},
        {"example.com/path", "URL invalide"},
        {"", "URL invalide"},
        {"   ", "URL invalide"},
        {"http://exa mple.com/", "URL invalide"},
    };
    // On success the address, and on failure the message, is compared with the same expected text.
    for (const auto& c : cases) {
        const auto result = normalize_url(c.input);
        EXPECT_EQ(result ? *result : result.error(), c.expected) << c.input;
    }
}

// Unlike normalize_url, which looks only at the first "list", any list parameter of the right
// shape makes a mix, on any host. The id may contain "-" and "_", and text that is not an address
// is simply not a mix.
TEST(IsMixList, SomeListParameterAroundAnElevenCharacterId) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/x?list=RDabcDEF_1234", true},
        {"https://www.youtube.com/watch?v=a&list=RDMMabcDEF_1234", true},
        {"https://www.youtube.com/watch?list=RDAMVMabcDEF-1234", true},
        {"https://www.youtube.com/watch?list=PLx&list=RDabcDEF_1234", true},
        {"https://www.youtube.com/watch?list=" + kRd39, false},
        {"https://www.youtube.com/watch?list=RDabcDEF_123", false},
        {"https://www.youtube.com/watch?list=PLabcDEF_1234", false},
        {"https://www.youtube.com/watch?v=abcDEF_1234", false},
        {"not a url", false},
    };
    for (const auto& [address, mix] : cases) {
        EXPECT_EQ(is_mix_list(address), mix) << address;
    }
}

// A format reads as kind, quality, container and a final part. "a-" takes only an audio format;
// "v-" takes a height or "best", a container, and "audio" or "mute"; "s-" takes the same with an
// audio format last. For "v-", mp4, webm and flv are recoded while mkv and mov are remuxed. A mute
// video drops "+ba", and the height cap repeats in every fallback except the final plain "b".
TEST(BuildFormatArgs, EveryShape) {
    const std::vector<std::pair<std::string, Args>> cases = {
        {"a-mp3", {"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "0"}},
        {"v-1080p-mp4-audio",
         {"-f",
          "bv*[vcodec^=avc][height<=1080]+ba[acodec^=mp4a]/bv*[height<=1080]+ba/b[height<=1080]/b",
          "--merge-output-format", "mp4/mkv", "--recode-video", "mp4"}},
        {"v-best-webm-mute",
         {"-f", "bv*[ext=webm]/bv*/b/b", "--merge-output-format", "webm/mkv", "--recode-video",
          "webm"}},
        {"v-144p-mkv-mute",
         {"-f", "bv*[vcodec^=avc][height<=144]/bv*[height<=144]/b[height<=144]/b",
          "--merge-output-format", "mkv", "--remux-video", "mkv"}},
        {"v-best-mov-audio",
         {"-f", "bv*[vcodec^=avc]+ba[acodec^=mp4a]/bv*+ba/b/b", "--merge-output-format", "mp4/mkv",
          "--remux-video", "mov"}},
        {"v-best-flv-audio",
         {"-f", "bv*[vcodec^=avc]+ba[acodec^=mp4a]/bv*+ba/b/b", "--merge-output-format", "mp4/mkv",
          "--recode-video", "flv"}},
        // A split download converts the video first (an explicit post-processor), then
        // extracts its audio, keeping the video.
        {"s-best-mkv-flac",
         {"-f", "bv*[vcodec^=avc]+ba[acodec^=mp4a]/bv*+ba/b/b", "--merge-output-format", "mkv",
          "--use-postprocessor", "FFmpegVideoRemuxer:preferedformat=mkv", "-x", "-k",
          "--audio-format", "flac", "--audio-quality", "0"}},
        {"s-720p-avi-mp3",
         {"-f",
          "bv*[vcodec^=avc][height<=720]+ba[acodec^=mp4a]/bv*[height<=720]+ba/b[height<=720]/b",
          "--merge-output-format", "mp4/mkv", "--use-postprocessor",
          "FFmpegVideoConvertor:preferedformat=avi", "-x", "-k", "--audio-format", "mp3",
          "--audio-quality", "0"}},
    };
    for (const auto& [format, expected] : cases) {
        const auto args = build_format_args(format);
        ASSERT_TRUE(args) << format;
        EXPECT_EQ(*args, expected) << format;
    }
    // Names are case-sensitive, a height needs its "p", and a trailing blank is refused. A split
    // needs an audio format rather than "audio", while a plain video refuses one; every refusal
    // gives the same message.
    for (const char* bad :
         {"a-ogg", "v-1080p-mp4-sound", "v-720-mp4-audio", "", "a", "a-mp3-x", "s-best-mkv-audio",
          "v-best-mkv-flac", "x-best-mp4-audio", "s-best-ogg-mp3", "v-1080pp-mp4-audio",
          "v-best-MP4-audio", "v--mp4-audio", "a-mp3 "}) {
        const auto args = build_format_args(bad);
        ASSERT_FALSE(args) << bad;
        EXPECT_EQ(args.error(), "format invalide") << bad;
    }
}

// The text is split at its first "-". The start must be a number, with an optional "+" but no
// blank or hex prefix; the end must be a number or lowercase "inf"; and the end must exceed the
// start. 259200 is the highest start allowed, and an infinite start is refused. Accepted texts
// keep their spelling behind a "*", so "+1.5-2e1" stays as written.
TEST(BuildSectionArgs, ChecksAndKeepsTheTextsAsReceived) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"80-225.5", "*80-225.5"},
        {"80-inf", "*80-inf"},
        {"0-0.5", "*0-0.5"},
        {"259200-inf", "*259200-inf"},
        {"+1.5-2e1", "*+1.5-2e1"},
        {"90", "découpe invalide"},
        {"", "découpe invalide"},
        {"-5-10", "découpe : début invalide"},
        {"-", "découpe : début invalide"},
        {" 1-5", "découpe : début invalide"},
        {"0x10-20", "découpe : début invalide"},
        {"1-", "découpe : fin invalide"},
        {"1-INF ", "découpe : fin invalide"},
        {"1-5-6", "découpe : fin invalide"},
        {"90-30", "découpe : horodatages invalides"},
        {"5-5", "découpe : horodatages invalides"},
        {"300000-inf", "découpe : horodatages invalides"},
        {"259200.5-inf", "découpe : horodatages invalides"},
        {"inf-inf", "découpe : horodatages invalides"},
        // A NaN would slip through every comparison; it is refused.
        {"nan-5", "découpe : horodatages invalides"},
        {"1-nan", "découpe : horodatages invalides"},
    };
    for (const auto& [section, expected] : cases) {
        const auto args = build_section_args(section);
        // Element 1 holds the section text on success, so one column checks both outcomes.
        EXPECT_EQ(args ? (*args)[1] : args.error(), expected) << section;
        if (args) {
            EXPECT_EQ((*args)[0], "--download-sections");
        }
    }
}

// Languages are checked before the mode, so "bogus" with "fr;en" reports the languages. With no
// list, "fr,en" is used; a given list is kept as written up to 60 characters, and refused when
// empty or when it holds characters such as "_" or ";". Modes are case-sensitive. Embedding adds
// only --embed-subs and the languages, and is refused for audio-only and avi outputs.
TEST(BuildSubtitleArgs, LanguagesThenMode) {
    const std::optional<std::string> none;
    EXPECT_EQ(build_subtitle_args("srt", none, "v-best-mp4-audio"),
              (Args{"--write-subs", "--write-auto-subs", "--sub-langs", "fr,en", "--convert-subs",
                    "srt"}));
    EXPECT_EQ(build_subtitle_args("vtt", "en.*,-live", "a-mp3"),
              (Args{"--write-subs", "--write-auto-subs", "--sub-langs", "en.*,-live",
                    "--convert-subs", "vtt"}));
    EXPECT_EQ(build_subtitle_args("embed", std::string(60, 'a'), "s-best-webm-opus"),
              (Args{"--embed-subs", "--sub-langs", std::string(60, 'a')}));
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string, std::string>>
        failures = {
            {"srt", std::string(61, 'a'), "v-best-mp4-audio", "langues de sous-titres invalides"},
            {"srt", "", "v-best-mp4-audio", "langues de sous-titres invalides"},
            {"srt", "fr_FR", "v-best-mp4-audio", "langues de sous-titres invalides"},
            {"embed", "fr;en", "a-mp3", "langues de sous-titres invalides"},
            {"bogus", "fr;en", "a-mp3", "langues de sous-titres invalides"},
            {"embed", none, "a-mp3", "sous-titres incrustés : mp4/mkv/webm uniquement"},
            {"embed", none, "v-best-avi-audio", "sous-titres incrustés : mp4/mkv/webm uniquement"},
            {"bogus", none, "v-best-mp4-audio", "mode de sous-titres invalide"},
            {"SRT", none, "v-best-mp4-audio", "mode de sous-titres invalide"},
        };
    for (const auto& [mode, langs, format, message] : failures) {
        const auto args = build_subtitle_args(mode, langs, format);
        ASSERT_FALSE(args) << mode;
        EXPECT_EQ(args.error(), message) << mode << " " << langs.value_or("null");
    }
}

// A request that passes validation, with every other field left at its default.
DownloadRequest base_request() {
    DownloadRequest request;
    request.id = "0a1b2c3d-0000";
    request.url = "https://example.com/v";
    request.format = "v-best-mp4-audio";
    request.dest = "/downloads";
    return request;
}

// Checks run in the order address, format, rate limit, subtitle mode, section. Each case breaks
// two fields, so only the earlier one may be reported. "3M" and "1m" are refused here, while "2M"
// passes in FullListInItsOrder.
TEST(ValidateDownload, FirstFailureInTheFixedOrder) {
    struct Case {
        std::function<void(DownloadRequest&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](auto& r) {
             r.url = "nope";
             r.format = "bad";
         },
         "URL invalide"},
        {[](auto& r) {
             r.format = "bad";
             r.rate_limit = "3M";
         },
         "format invalide"},
        {[](auto& r) {
             r.rate_limit = "3M";
             r.subs_mode = "x";
         },
         "limite de débit invalide"},
        {[](auto& r) { r.rate_limit = "1m"; }, "limite de débit invalide"},
        {[](auto& r) {
             r.subs_mode = "x";
             r.section = "x";
         },
         "mode de sous-titres invalide"},
        {[](auto& r) { r.section = "x"; }, "découpe invalide"},
    };
    for (const auto& c : cases) {
        DownloadRequest request = base_request();
        c.change(request);
        const auto plan = validate_download(request);
        ASSERT_FALSE(plan) << c.message;
        EXPECT_EQ(plan.error(), c.message);
    }
    // Empty texts and "none" mean "not asked".
    DownloadRequest request = base_request();
    request.rate_limit = "";
    request.section = "";
    request.subs_mode = "none";
    // With subtitles off, the languages are not checked, so "fr;en", which would otherwise be
    // refused, passes.
    request.subs_langs = "fr;en";
    auto plan = validate_download(request);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->subtitle_args.empty());
    EXPECT_TRUE(plan->section_args.empty());
    request.subs_mode = "";
    EXPECT_TRUE(validate_download(request));
}

// Each test runs with XDG_DATA_HOME in its own fresh folder, the same variable the watch settings
// tests use to place saved files.
class DownloadArgsTest : public ::testing::Test {
protected:
    test::TempDir home_;
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / "data").string()};
};

// Fixed options come first, then the tools folder for ffmpeg, the progress and metadata lines
// marked LMPROG and LMMETA with "|" between fields, and the output template, whose title is cut to
// 180 bytes. The playlist flag, subtitles, section, rate limit and format follow, and the address
// comes last, after "--". In yt-dlp, --print alone implies a simulated run, which --no-simulate
// turns off.
TEST_F(DownloadArgsTest, FullListInItsOrder) {
    DownloadRequest request = base_request();
    request.subs_mode = "srt";
    request.section = "80-inf";
    request.rate_limit = "2M";
    const auto plan = validate_download(request);
    ASSERT_TRUE(plan);
    const Args expected = {
        "--no-colors",
        "--newline",
        "--progress",
        "--restrict-filenames",
        "--no-part",
        "--no-mtime",
        "--retries",
        "10",
        "--file-access-retries",
        "10",
        "--fragment-retries",
        "10",
        "--ffmpeg-location",
        tools_dir().string(),
        "--progress-template",
        "download:LMPROG|%(progress._percent_str)s|%(progress._speed_str)s|"
        "%(progress._eta_str)s|%(info.playlist_index|)s|%(info.playlist_count|)s|%(info.title|)s",
        "--print",
        "before_dl:LMMETA|%(title)s|%(upload_date|)s",
        "--no-simulate",
        "-o",
        "/stage/%(title).180B.%(ext)s",
        "--no-playlist",
        "--write-subs",
        "--write-auto-subs",
        "--sub-langs",
        "fr,en",
        "--convert-subs",
        "srt",
        "--download-sections",
        "*80-inf",
        "--limit-rate",
        "2M",
        "-f",
        "bv*[vcodec^=avc]+ba[acodec^=mp4a]/bv*+ba/b/b",
        "--merge-output-format",
        "mp4/mkv",
        "--recode-video",
        "mp4",
        "--",
        "https://example.com/v"};
    EXPECT_EQ(build_download_args(request, *plan, "/stage"), expected);
}

TEST_F(DownloadArgsTest, PlaylistChoices) {
    // Returns the output template and the options between it and "-f", which is where the playlist
    // choices sit.
    const auto tail = [](DownloadRequest request) {
        const auto plan = validate_download(request);
        EXPECT_TRUE(plan);
        const Args args = build_download_args(request, *plan, "/stage");
        const auto output = std::find(args.begin(), args.end(), "-o") + 1;
        const auto format = std::find(args.begin(), args.end(), "-f");
        return std::make_pair(*output, Args(output + 1, format));
    };
    DownloadRequest request = base_request();
    request.playlist = true;
    // Items are sorted and duplicates dropped: 5, 2, 5, 9 gives "2,5,9". For playlists, each file
    // name starts with the index and "-" when there is one, and the title is cut to 170 bytes
    // instead of 180.
    request.items = std::vector<std::uint32_t>{5, 2, 5, 9};
    EXPECT_EQ(tail(request),
              std::make_pair(std::string("/stage/%(playlist_index|)s%(playlist_index&-|)s"
                                         "%(title).170B.%(ext)s"),
                             Args{"--yes-playlist", "--playlist-items", "2,5,9"}));
    // An empty list asks for the whole playlist. On a mix address, an empty or absent list asks
    // for items 1-50, while explicit items still win. Turning playlists off gives --no-playlist
    // whatever the items say.
    request.items = std::vector<std::uint32_t>{};
    EXPECT_EQ(tail(request).second, Args{"--yes-playlist"});
    request.url = "https://www.youtube.com/watch?v=abcDEF_1234&list=RDabcDEF_1234";
    EXPECT_EQ(tail(request).second, (Args{"--yes-playlist", "--playlist-items", "1-50"}));
    request.items.reset();
    EXPECT_EQ(tail(request).second, (Args{"--yes-playlist", "--playlist-items", "1-50"}));
    request.items = std::vector<std::uint32_t>{3};
    EXPECT_EQ(tail(request).second, (Args{"--yes-playlist", "--playlist-items", "3"}));
    request.playlist = false;
    EXPECT_EQ(tail(request).second, Args{"--no-playlist"});
}

// With no extra files, only the extractor option comes before the call's own options, Python is
// told to use UTF-8, and search_path stays off. A deno file in the tools folder, even an empty
// one, puts --js-runtimes first, and cookies.txt in the data folder puts --cookies last.
TEST_F(DownloadArgsTest, LeadingOptionsFollowWhatTheProfileHolds) {
    ChildCommand command = build_ytdlp_command();
    EXPECT_EQ(command.program, tools_dir() / "yt-dlp");
    EXPECT_EQ(command.args, (Args{"--extractor-args", "youtube:player_client=android,web"}));
    const std::vector<std::pair<std::string, std::string>> env = {{"PYTHONIOENCODING", "utf-8"},
                                                                  {"PYTHONUTF8", "1"}};
    EXPECT_EQ(command.env, env);
    EXPECT_FALSE(command.search_path);

    test::write_text(tools_dir() / "deno", "");
    test::write_text(app_data_dir() / "cookies.txt", "# Netscape\n");
    command = build_ytdlp_command();
    EXPECT_EQ(command.args, (Args{"--js-runtimes", "deno:" + (tools_dir() / "deno").string(),
                                  "--extractor-args", "youtube:player_client=android,web",
                                  "--cookies", (app_data_dir() / "cookies.txt").string()}));
}

}  // namespace
}  // namespace lumaro
