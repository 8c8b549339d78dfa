/*
 * Checks the shared test HTTP server against the system curl, which is run as a child process. One
 * test follows a redirect, fetches a byte range, reads a 40000-byte chunked body and expects a
 * failing exit for an unknown path. It then posts JSON to a path with a query and checks what the
 * server recorded.
 */
#include <gtest/gtest.h>

#include "jobs/child_io.h"
#include "test_http_server.h"

namespace lumaro {
namespace {

// The fixture server is shared by many suites; check it speaks HTTP as curl expects.
std::expected<CompletedChild, std::string> curl(const std::vector<std::string>& args) {
    // -s hides progress output, while -S still reports errors on stderr.
    ChildCommand command{.program = "/usr/bin/curl", .args = {"-s", "-S"}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    return run_to_completion(command);
}

TEST(TestHttpServer, ServesRedirectsRangesChunksAndRecordsRequests) {
    // Without curl the test is skipped rather than failed.
    if (!std::filesystem::exists("/usr/bin/curl")) GTEST_SKIP() << "curl not installed";
    test::TestHttpServer server;
    server.serve("/file", "0123456789");
    server.redirect("/go", "/file");
    server.route("/chunked", [](const test::HttpRequest&) {
        test::HttpResponse response;
        response.body = std::string(40000, 'c');
        response.chunked = true;
        return response;
    });
    auto plain = curl({"-L", server.url("/go")});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->stdout_bytes, "0123456789");
    auto range = curl({"-r", "2-4", server.url("/file")});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->stdout_bytes, "234");
    auto chunked = curl({server.url("/chunked")});
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->stdout_bytes.size(), 40000u);
    // -f makes curl exit non-zero on the 404. The child still completes, so only its exit code
    // differs.
    auto missing = curl({"-f", server.url("/nothing")});
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->exit_code, 0);
    auto posted = curl({"-d", "{\"a\":1}", "-H", "Content-Type: application/json",
                        server.url("/file?x=1")});
    ASSERT_TRUE(posted);
    // The POST was the last request made, so it is requests().back(). Its target keeps the query
    // even though it matched the "/file" route.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, "/file?x=1");
    EXPECT_EQ(requests.back().body, "{\"a\":1}");
    EXPECT_EQ(requests.back().headers.at("content-type"), "application/json");
}

}  // namespace
}  // namespace lumaro
