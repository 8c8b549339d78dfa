/*
 * Tests the AI renaming path in three layers: the prompt messages built from a request, the
 * parsing of a chat-completion body into a cleaned name or a French error text, and ai_rename_via
 * end to end against a local test HTTP server. The fixture writes one file whose name holds an
 * emoji and a '#', and points the "/openai" route at a canned response for each call. A rename
 * happens only when the answer yields a name. Server errors, empty choices, a reply slower than
 * the limit and a closed port must all leave the original file in place.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/ai_naming.h"
#include "test_http_server.h"
#include "test_support.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

TEST(AiNamingMessages, SystemMessageAndUserLines) {
    // The exact length pins the system message, so any edit to its wording shows up here.
    EXPECT_EQ(ai_system_message().size(), 379u);

    AiRenameRequest request{.path = "/x/a.mp4",
                            .title = "Clip 🎬 #viral",
                            .upload_date = "20240131",
                            .format = "v-best-mp4-audio",
                            .url = "https://example.com/v"};
    // The upload date "20240131" is rewritten as "2024-01-31", and a known date puts "(date)" into
    // the name pattern the model is asked to compose.
    EXPECT_EQ(ai_user_message(request),
              "Titre brut : Clip 🎬 #viral\nURL : https://example.com/v\nDate de sortie : "
              "2024-01-31\n\nFormat : v-best-mp4-audio\n\nCompose le nom : \"Titre nettoyé "
              "(date) [format]\".");

    // None of these is eight digits (empty, seven digits, a letter among digits, nine digits), so
    // the message says "inconnue" and the pattern drops "(date)".
    for (const char* unknown : {"", "2024013", "2024013a", "202401311"}) {
        request.upload_date = unknown;
        const std::string message = ai_user_message(request);
        EXPECT_NE(message.find("\nDate de sortie : inconnue\n"), std::string::npos) << unknown;
        EXPECT_TRUE(message.ends_with("\"Titre nettoyé [format]\".")) << unknown;
    }
}

// Pairs a raw HTTP body with either the cleaned name (ok true) or the exact error text (ok false).
struct AnswerCase {
    const char* name;
    std::string body;
    std::string expected;  // the cleaned name, or the message
    bool ok;
};

TEST(AiNamingAnswers, CleaningAndRefusals) {
    // Wraps a JSON value as the first choice's message content, so each case only writes the
    // content itself.
    const auto answer = [](const std::string& content_json) {
        return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" +
               content_json + "}}]}";
    };
    // Cleaning as traced here: leading blanks and surrounding quotes go, only the first line is
    // kept (so "\r\n" and a trailing explanation drop), and inner quotes stay. An answer left with
    // no name gives "l'IA n'a pas renvoyé de nom", while any body not of the expected shape (no
    // choices, null content, a malformed later choice, HTML, trailing text) gives "réponse IA
    // illisible".
    const std::vector<AnswerCase> cases = {
        {"plain", answer(R"("Artiste - Titre")"), "Artiste - Titre", true},
        {"quoted with an explanation line",
         answer(R"("  \"\"Mon clip (2024-01-31) [mp4]\nCe nom retire le clickbait.\"\n")"),
         "Mon clip (2024-01-31) [mp4]", true},
        {"crlf", answer(R"("Nom\r\nsuite")"), "Nom", true},
        {"inner quotes stay", answer(R"("Le \"vrai\" nom")"), "Le \"vrai\" nom", true},
        {"only quotes and blanks", answer(R"("  \"\" ")"), "l'IA n'a pas renvoyé de nom", false},
        {"empty choices", R"({"choices":[]})", "l'IA n'a pas renvoyé de nom", false},
        {"missing choices", R"({"error":"busy"})", "réponse IA illisible", false},
        {"null content", answer("null"), "réponse IA illisible", false},
        {"a later choice malformed",
         R"({"choices":[{"message":{"content":"A"}},{"message":{}}]})", "réponse IA illisible",
         false},
        {"html error page", "<html><body>500</body></html>", "réponse IA illisible", false},
        {"trailing text", answer(R"("A")") + " extra", "réponse IA illisible", false},
    };
    for (const auto& c : cases) {
        auto name = ai_proposed_name(c.body);
        // ASSERT rather than EXPECT, so the line below never reads the wrong alternative of the
        // expected.
        ASSERT_EQ(name.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *name : name.error(), c.expected) << c.name;
    }
}

class AiRenameTest : public ::testing::Test {
protected:
    // Date and URL are left empty, and the path points at the file SetUp writes.
    AiRenameRequest request() const {
        return AiRenameRequest{.path = (dir_ / "Clip 🎬 #viral.mp4").string(),
                               .title = "Clip 🎬 #viral",
                               .upload_date = "",
                               .format = "mp4",
                               .url = ""};
    }
    void SetUp() override { test::write_text(dir_ / "Clip 🎬 #viral.mp4", "data"); }

    // Each call re-routes "/openai" to the given response, so one test can try several responses
    // in turn against the same file.
    std::expected<std::string, std::string> rename_with(test::HttpResponse response,
                                                        std::chrono::milliseconds limit =
                                                            std::chrono::seconds(20)) {
        server_.route("/openai", [response](const test::HttpRequest&) { return response; });
        return ai_rename_via(request(), server_.url("/openai"), limit);
    }

    // Builds a body with a single choice carrying the content, the shape ai_proposed_name reads.
    static test::HttpResponse answering(const std::string& content) {
        test::HttpResponse response;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = Json{{"choices", Json::array({Json{{"message", {{"content", content}}}}})}}
                            .dump();
        return response;
    }

    test::TempDir dir_;
    test::TestHttpServer server_;
};

TEST_F(AiRenameTest, SendsExactlyTheRequestAndRenamesWithTheProposal) {
    // The first line of the proposal, without its quotes, becomes the new stem; the ".mp4"
    // extension and the folder are kept.
    auto renamed = rename_with(answering("\"Mon clip [mp4]\"\nJ'ai retiré l'emoji."));
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, (dir_ / "Mon clip [mp4].mp4").string());
    EXPECT_TRUE(fs::exists(dir_ / "Mon clip [mp4].mp4"));
    EXPECT_FALSE(fs::exists(dir_ / "Clip 🎬 #viral.mp4"));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/openai");
    // The sent body must equal the serialised ai_request_body, and the prefix and suffix checks
    // pin the model, max_tokens and temperature as they appear in the JSON text, so key order
    // matters too.
    EXPECT_EQ(sent.body, ai_request_body(request()).dump());
    EXPECT_EQ(sent.body.substr(0, 38), R"({"model":"openai","messages":[{"role":)");
    EXPECT_TRUE(sent.body.ends_with(R"(],"max_tokens":200,"temperature":0.2})")) << sent.body;
    // The header map is compared whole, so any extra header fails the test.
    std::map<std::string, std::string> expected_headers = {
        {"host", "127.0.0.1:" + std::to_string(server_.port())},
        {"content-type", "application/json"},
        {"content-length", std::to_string(sent.body.size())}};
    EXPECT_EQ(sent.headers, expected_headers);
}

TEST_F(AiRenameTest, ForbiddenCharactersBecomeSpaces) {
    // ':' and '/' become spaces, runs of spaces collapse and the trailing '.' goes: "Artiste :
    // Titre / Live." ends as "Artiste Titre Live".
    auto renamed = rename_with(answering("Artiste : Titre / Live."));
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(fs::path(*renamed).filename(), "Artiste Titre Live.mp4");
}

TEST_F(AiRenameTest, FailuresLeaveTheFileUntouched) {
    test::HttpResponse server_error;
    server_error.status = 500;
    server_error.reason = "Internal Server Error";
    server_error.body = "<html>oops</html>";
    test::HttpResponse empty_choices;
    empty_choices.body = R"({"choices":[]})";
    // A 1.5 second delay against a 300 ms limit makes the call time out.
    test::HttpResponse slow = answering("Trop tard");
    slow.delay = std::chrono::milliseconds(1500);

    // A 500 status with an HTML body ends as an unreadable answer, not as an unreachable service.
    auto failed = rename_with(server_error);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "réponse IA illisible");
    failed = rename_with(empty_choices);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "l'IA n'a pas renvoyé de nom");
    failed = rename_with(slow, std::chrono::milliseconds(300));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("service IA injoignable : ")) << failed.error();
    EXPECT_TRUE(fs::exists(dir_ / "Clip 🎬 #viral.mp4"));
}

TEST_F(AiRenameTest, UnreachableService) {
    // The server is created and destroyed in an inner scope, so nothing should be listening on its
    // port when the rename runs.
    int closed_port = 0;
    {
        test::TestHttpServer gone;
        closed_port = gone.port();
    }
    auto failed = ai_rename_via(request(), "http://127.0.0.1:" + std::to_string(closed_port) + "/openai",
                                std::chrono::seconds(5));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("service IA injoignable : ")) << failed.error();
    EXPECT_TRUE(fs::exists(dir_ / "Clip 🎬 #viral.mp4"));
}

}  // namespace
}  // namespace lumaro
