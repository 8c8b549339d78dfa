/*
 * Runs inspect_url against a fake yt-dlp whose script is rewritten before each call, so every test
 * chooses what the tool prints and how it exits. inspect_script swaps in a new fake and inspects
 * the fixed address, and inspect_document turns a JSON document into an escaped "out-raw" line.
 * The tests cover how a document is reduced to is_playlist, title and entries, which message a
 * failure gives, and that the address is checked before the tool runs and is passed to it last.
 */
#include <gtest/gtest.h>

#include "job_test_support.h"
#include "jobs/download.h"

namespace lumaro {
namespace {

// The fake tool never fetches this address; it appears only as the fallback title when a document
// gives none.
constexpr const char* kUrl = "http://127.0.0.1:9/list";

class InspectTest : public ::testing::Test, public test::JobFixture {
protected:
    // yt-dlp printing `document` on stdout and exiting with 0.
    std::expected<InspectResult, std::string> inspect_document(const Json& document) {
        return inspect_script("out-raw " + escape(document.dump()) + "\n");
    }

    std::expected<InspectResult, std::string> inspect_script(const std::string& script) {
        // Dropping the fake left by an earlier call lets one test run several scripts in a row, as
        // the case loops do.
        std::filesystem::remove(tools() / "yt-dlp");
        fake_ytdlp(script);
        return inspect_url(app_, kUrl);
    }

    // The fake tool's escapes, so any text survives its script line.
    static std::string escape(const std::string& text) {
        // Backslash, brace and newline each become a four-character hex escape, so "{" turns into
        // "\x7B" and a backslash into "\x5C"; every other byte, UTF-8 included, is copied
        // unchanged. The 8-byte buffer holds those four characters and the terminating null.
        std::string out;
        for (const char c : text) {
            if (c == '\\' || c == '{' || c == '\n') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
        return out;
    }
};

// Of 1200 entries only the first 500 come back, indexed from 1. A missing or non-string title
// becomes "Sans titre", a non-numeric duration becomes null, and even a non-object entry keeps its
// slot with the default title.
TEST_F(InspectTest, PlaylistIsCappedAndDefaultsFillTheGaps) {
    Json entries = Json::array();
    entries.push_back({{"title", "First"}, {"duration", 212}});
    entries.push_back({{"duration", 1.5}});
    entries.push_back({{"title", 5}, {"duration", nullptr}});
    entries.push_back({{"title", "No duration"}, {"duration", "12"}});
    entries.push_back("not an object");
    while (entries.size() < 1200)
        entries.push_back({{"title", "x"}});
    const auto result = inspect_document({{"_type", "playlist"}, {"entries", entries}});
    ASSERT_TRUE(result) << result.error();
    Json json = *result;
    EXPECT_EQ(json["is_playlist"], true);
    EXPECT_EQ(json["title"], "Playlist");
    ASSERT_EQ(json["entries"].size(), 500u);
    // The integer 212 comes back as 212.0, so durations are held as floating-point numbers.
    EXPECT_EQ(json["entries"][0].dump(), R"({"index":1,"title":"First","duration":212.0})");
    EXPECT_EQ(json["entries"][1].dump(), R"({"index":2,"title":"Sans titre","duration":1.5})");
    EXPECT_EQ(json["entries"][2].dump(), R"({"index":3,"title":"Sans titre","duration":null})");
    EXPECT_EQ(json["entries"][3]["duration"], nullptr);
    EXPECT_EQ(json["entries"][4]["title"], "Sans titre");
    EXPECT_EQ(json["entries"][499]["index"], 500);
}

// A playlist keeps entries only when they form an array, and a document of any other type drops
// its entries. A document that names no title, or is not an object at all, takes the inspected
// address as its title.
TEST_F(InspectTest, DocumentShapes) {
    struct Case {
        Json document;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"_type", "playlist"}, {"title", "Mix"}},
         R"({"is_playlist":true,"title":"Mix","entries":[]})"},
        {{{"_type", "playlist"}, {"title", "Mix"}, {"entries", {{"a", 1}}}},
         R"({"is_playlist":true,"title":"Mix","entries":[]})"},
        {{{"_type", "video"}, {"title", "Clip"}, {"entries", Json::array({1})}},
         R"({"is_playlist":false,"title":"Clip","entries":[]})"},
        {{{"title", "Clip"}}, R"({"is_playlist":false,"title":"Clip","entries":[]})"},
        {{{"_type", "url"}},
         R"({"is_playlist":false,"title":"http://127.0.0.1:9/list","entries":[]})"},
        {Json::array({1, 2}),
         R"({"is_playlist":false,"title":"http://127.0.0.1:9/list","entries":[]})"},
        {"text", R"({"is_playlist":false,"title":"http://127.0.0.1:9/list","entries":[]})"},
    };
    for (const auto& c : cases) {
        const auto result = inspect_document(c.document);
        ASSERT_TRUE(result) << c.document.dump() << ": " << result.error();
        EXPECT_EQ(Json(*result).dump(), c.expected) << c.document.dump();
    }
}

// On failure, the first stderr line starting with "ERROR:" is answered, with warnings skipped and
// a trailing carriage return cut off; with no such line, the fixed text "analyse impossible" is
// used. Any stdout that is not one valid JSON document, including empty output, gives "réponse
// yt-dlp illisible".
TEST_F(InspectTest, FailuresAnswerTheFirstErrorLineOrAFixedText) {
    const std::string long_line = "ERROR: " + std::string(200, 'a') + std::string(800, 'e');
    // The cut counts characters, not bytes: the 7 characters of "ERROR: " plus 293 two-byte
    // letters make 300 characters, so 7 + 293 * 2 = 593 bytes are kept.
    const std::string accented = "ERROR: " + [] {
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += "\xC3\xA9";  // é
        return text;
    }();
    struct Case {
        std::string script;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"err WARNING: a\nerr ERROR: b\\r\nerr ERROR: c\nexit 1\n", "ERROR: b"},
        {"err " + long_line + "\nexit 2\n", long_line.substr(0, 300)},
        {"err " + accented + "\nexit 2\n", accented.substr(0, 7 + 293 * 2)},
        {"err WARNING: only\nexit 1\n", "analyse impossible"},
        {"err-raw \\xFF\\xFEERROR\\xFF\nexit 1\n",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "ERROR\xEF\xBF\xBD"},
        {"out not json\n", "réponse yt-dlp illisible"},
        {"out {\"title\": \"x\"} trailing\n", "réponse yt-dlp illisible"},
        {"exit 0\n", "réponse yt-dlp illisible"},
        {"out-raw {\"title\": \"\\xFF\"}\n", "réponse yt-dlp illisible"},
        // 100 MB that is not JSON, and a document nested far too deep: refused, not a crash.
        {"out-repeat 104857600 x\n", "réponse yt-dlp illisible"},
        {"out-repeat 20000000 [\nout-repeat 20000000 ]\n", "réponse yt-dlp illisible"},
    };
    for (const auto& c : cases) {
        const auto result = inspect_script(c.script);
        ASSERT_FALSE(result) << c.script.substr(0, 60);
        EXPECT_EQ(result.error(), c.message) << c.script.substr(0, 60);
    }
}

// Refused addresses never reach the tool, as the absent args file shows. An accepted address is
// trimmed and comes after "--", so it can never be read as an option. With no tool present, the
// message joins the program name and the system's error text.
TEST_F(InspectTest, AddressIsCheckedAndPassedLastAfterTheFixedOptions) {
    const auto args = home_ / "args";
    fake_ytdlp("args-to " + args.string() + "\nout {}\n");
    for (const auto& [url, message] : std::vector<std::pair<std::string, std::string>>{
             {"file:///etc/passwd", "seuls http/https sont acceptés"},
             {"--exec=rm", "URL invalide"}}) {
        const auto result = inspect_url(app_, url);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), message);
    }
    EXPECT_FALSE(std::filesystem::exists(args)) << "yt-dlp ran for a refused address";

    const auto result = inspect_url(app_, " http://127.0.0.1:9/list ");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_text(args),
              "--extractor-args\nyoutube:player_client=android,web\n--no-colors\n--flat-playlist\n"
              "--skip-download\n-J\n--\nhttp://127.0.0.1:9/list\n");

    std::filesystem::remove(tools() / "yt-dlp");
    const auto missing = inspect_url(app_, kUrl);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "yt-dlp : No such file or directory");
}

}  // namespace
}  // namespace lumaro
