#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "jobs/url.h"
#include "test_support.h"

namespace lumaro::url {
namespace {

const std::filesystem::path kDataDir = std::filesystem::path(LUMARO_TESTDATA_DIR) / "url";

nlohmann::json load(const std::string& name) {
    auto text = test::read_text(kDataDir / name);
    if (name == "percent-encoding.json") {
        // The published file lacks the comma after its second comment string.
        const std::string comment = "C0 control.\"";
        const auto at = text.find(comment + "\n");
        if (at != std::string::npos) {
            text.insert(at + comment.size(), ",");
        }
    }
    return nlohmann::json::parse(text);
}

// Cases left out of the conformance runs, keyed by file and input, with the reason.
const std::map<std::pair<std::string, std::string>, std::string> kExcluded = {};

bool excluded(const std::string& file, const std::string& input) {
    return kExcluded.contains({file, input});
}

void report(const std::string& file, int passed, int total) {
    std::printf("[ conformance ] %s: %d / %d\n", file.c_str(), passed, total);
    ::testing::Test::RecordProperty(file, std::to_string(passed) + " / " + std::to_string(total));
}

// Compares one expected member with what the parsed URL gives; on a difference, describes it.
void compare(std::string& diff, const nlohmann::json& expected, const char* member,
             const std::string& actual) {
    if (expected.contains(member) && expected[member].get<std::string>() != actual) {
        diff += std::string(" ") + member + ": got \"" + actual + "\" want \"" +
                expected[member].get<std::string>() + "\";";
    }
}

TEST(UrlTestData, EveryCaseMatches) {
    const auto data = load("urltestdata.json");
    int passed = 0, total = 0;
    for (const auto& entry : data) {
        if (entry.is_string()) {
            continue;
        }
        const auto input = entry["input"].get<std::string>();
        if (excluded("urltestdata.json", input)) {
            continue;
        }
        ++total;
        std::optional<Url> base;
        bool base_failed = false;
        if (!entry["base"].is_null()) {
            base = parse(entry["base"].get<std::string>());
            base_failed = !base;
        }
        const auto url = base_failed ? std::nullopt : parse(input, base ? &*base : nullptr);
        std::string diff;
        if (entry.value("failure", false)) {
            if (url) {
                diff = " parsed as " + url->href() + " but must fail;";
            }
            // relativeTo marks inputs that fail only for want of a base: they parse against a
            // hierarchical base (of their own scheme when they name a special one), and with
            // "any-base" against an opaque-path base too.
            std::vector<std::string> bases;
            const auto relative_to = entry.value("relativeTo", std::string());
            if (!relative_to.empty()) {
                const auto scheme = input.substr(0, input.find(':'));
                const bool named = scheme == "http" || scheme == "https";
                bases.push_back((named ? scheme : std::string("https")) + "://example.com/a/b");
            }
            if (relative_to == "any-base") {
                bases.push_back("sc://host/a/b");
                bases.push_back("about:blank");
            }
            for (const auto& b : bases) {
                const auto other = parse(b);
                if (!parse(input, &*other)) {
                    diff += " failed against " + b + ";";
                }
            }
        } else if (!url) {
            diff = " failed to parse;";
        } else {
            compare(diff, entry, "href", url->href());
            compare(diff, entry, "protocol", url->protocol());
            compare(diff, entry, "username", url->username);
            compare(diff, entry, "password", url->password);
            compare(diff, entry, "host", url->host_text());
            compare(diff, entry, "hostname", url->hostname());
            compare(diff, entry, "port", url->port_text());
            compare(diff, entry, "pathname", url->pathname());
            compare(diff, entry, "search", url->search());
            compare(diff, entry, "hash", url->hash());
            compare(diff, entry, "origin", url->origin());
            compare(diff, entry, "searchParams",
                    serialize_form_urlencoded(parse_form_urlencoded(url->query.value_or(""))));
        }
        if (diff.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\" base " << entry["base"].dump() << ":"
                          << diff;
        }
    }
    report("urltestdata.json", passed, total);
    EXPECT_EQ(passed, total);
}

// Hosts go through the whole URL parser, as browsers' tests do: a null output means the
// host parser rejects the input.
TEST(UrlTestData, ToAsciiThroughHostParser) {
    const auto data = load("toascii.json");
    int passed = 0, total = 0;
    for (const auto& entry : data) {
        if (entry.is_string()) {
            continue;
        }
        const auto input = entry["input"].get<std::string>();
        if (excluded("toascii.json", input)) {
            continue;
        }
        ++total;
        const auto url = parse("https://" + input + "/x");
        std::string diff;
        if (entry["output"].is_null()) {
            if (url) {
                diff = " parsed as " + url->href() + " but must fail";
            }
        } else {
            const auto output = entry["output"].get<std::string>();
            if (!url) {
                diff = " failed to parse";
            } else if (url->host_text() != output || url->hostname() != output ||
                       url->pathname() != "/x" || url->href() != "https://" + output + "/x") {
                diff = " got " + url->href();
            }
        }
        if (diff.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\":" << diff;
        }
    }
    report("toascii.json", passed, total);
    EXPECT_EQ(passed, total);
}

// The query and the fragment are percent-encoded as UTF-8. Only the "utf-8" outputs apply:
// the file's other encodings describe documents in legacy encodings, which this parser never
// serves (every input it receives is UTF-8).
TEST(UrlTestData, PercentEncoding) {
    const auto data = load("percent-encoding.json");
    int passed = 0, total = 0;
    for (const auto& entry : data) {
        if (entry.is_string()) {
            continue;
        }
        const auto input = entry["input"].get<std::string>();
        ++total;
        const auto expected = entry["output"]["utf-8"].get<std::string>();
        const auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        if (url && url->search() == "?" + expected && url->hash() == "#" + expected) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\" got "
                          << (url ? url->href() : std::string("failure"));
        }
    }
    report("percent-encoding.json", passed, total);
    EXPECT_EQ(passed, total);
}

TEST(FormUrlencoded, ParsesPairsAsUrlSearchParamsDoes) {
    const QueryPairs expected = {
        {"a b", "c d"}, {"", ""}, {"e", ""}, {"f", "=g"}, {"%zz%4", "\xEF\xBF\xBD"}, {"é", "+"}};
    EXPECT_EQ(parse_form_urlencoded("a+b=c%20d&&=&e&f==g&%zz%4=%C3&%C3%A9=%2B&"), expected);
    EXPECT_TRUE(parse_form_urlencoded("").empty());
    EXPECT_TRUE(parse_form_urlencoded("&&&").empty());
}

TEST(FormUrlencoded, SerialisesWithTheFormSet) {
    EXPECT_EQ(serialize_form_urlencoded({{"é &=+", "*-._~!'()"}, {"", ""}, {"k", "a/b?c#d"}}),
              "%C3%A9+%26%3D%2B=*-._%7E%21%27%28%29&=&k=a%2Fb%3Fc%23d");
    EXPECT_EQ(serialize_form_urlencoded({}), "");
}

TEST(FormUrlencoded, RoundTripsAnyPairs) {
    const QueryPairs pairs = {{"q", "chat & chien = 100% \"vrai\""},
                              {"list", "PLx+y/z"},
                              {"", "value with no name"},
                              {"emoji 🎬", "日本語\t\n"},
                              {"a=b", "c&d"}};
    EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
    // Through a URL: the query a page builds reads back to the same pairs.
    const auto url = parse("https://www.youtube.com/watch?" + serialize_form_urlencoded(pairs));
    ASSERT_TRUE(url);
    EXPECT_EQ(parse_form_urlencoded(url->query.value_or("")), pairs);
}

TEST(Url, ParsesRelativeToABase) {
    const auto base = parse("https://user:pw@Example.COM:8080/a/b/c?q=1#frag");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->href(), "https://user:pw@example.com:8080/a/b/c?q=1#frag");
    EXPECT_EQ(base->origin(), "https://example.com:8080");
    const auto relative = parse("../d/./e?x#y", &*base);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->href(), "https://user:pw@example.com:8080/a/d/e?x#y");
    EXPECT_FALSE(parse("no-scheme"));
    EXPECT_FALSE(parse("https://exa mple.com/"));
}

TEST(Url, DomainToAsciiStrictAppliesDnsRules) {
    EXPECT_EQ(domain_to_ascii("Bücher.Example"), "xn--bcher-kva.example");
    EXPECT_EQ(domain_to_ascii("a_b.example"), "a_b.example");
    EXPECT_FALSE(domain_to_ascii("a_b.example", true));
    EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".example", true));
    EXPECT_EQ(domain_to_ascii(std::string(64, 'a') + ".example"),
              std::string(64, 'a') + ".example");
}

}  // namespace
}  // namespace lumaro::url
