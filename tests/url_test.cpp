#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

// Cases left out of the conformance runs, keyed by file and input, with the reason. No whole
// case is left out. Not checked, by design: percent-encoding.json's "windows-1252" and
// "iso-2022-jp" outputs, which describe pages served in legacy encodings; this parser only
// ever receives UTF-8, so only each case's "utf-8" output applies.
const std::map<std::pair<std::string, std::string>, std::string> kExcluded = {};

bool excluded(const std::string& file, const std::string& input) {
    return kExcluded.contains({file, input});
}

// Runs `check` on every case of a data file (comment strings skipped) and reports the
// conformance figure. `check` answers what differs, or "" when the case passes.
void run_cases(const std::string& file,
               const std::function<std::string(const nlohmann::json&)>& check) {
    int passed = 0, total = 0;
    for (const auto& entry : load(file)) {
        if (entry.is_string() || excluded(file, entry["input"].get<std::string>())) {
            continue;
        }
        ++total;
        const auto diff = check(entry);
        if (diff.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input " << entry["input"].dump() << " base "
                          << entry.value("base", nlohmann::json()).dump() << ":" << diff;
        }
    }
    std::printf("[ conformance ] %s: %d / %d\n", file.c_str(), passed, total);
    ::testing::Test::RecordProperty(file, std::to_string(passed) + " / " + std::to_string(total));
    EXPECT_EQ(passed, total);
}

// Compares one expected member with what the parsed URL gives; on a difference, describes it.
void compare(std::string& diff, const nlohmann::json& expected, const char* member,
             const std::string& actual) {
    if (expected.contains(member) && expected[member].get<std::string>() != actual) {
        diff += std::string(" ") + member + ": got \"" + actual + "\" want \"" +
                expected[member].get<std::string>() + "\";";
    }
}

std::string check_url_case(const nlohmann::json& entry) {
    const auto input = entry["input"].get<std::string>();
    std::optional<Url> base;
    if (!entry["base"].is_null()) {
        base = parse(entry["base"].get<std::string>());
        if (!base) {
            return " base failed to parse;";
        }
    }
    const auto url = parse(input, base ? &*base : nullptr);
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
        return diff;
    }
    if (!url) {
        return " failed to parse;";
    }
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
    return diff;
}

TEST(UrlTestData, EveryCaseMatches) {
    run_cases("urltestdata.json", check_url_case);
}

// Hosts go through the whole URL parser, as browsers' tests do: a null output means the
// host parser rejects the input.
TEST(UrlTestData, ToAsciiThroughHostParser) {
    run_cases("toascii.json", [](const nlohmann::json& entry) -> std::string {
        const auto url = parse("https://" + entry["input"].get<std::string>() + "/x");
        if (entry["output"].is_null()) {
            return url ? " parsed as " + url->href() + " but must fail" : "";
        }
        const auto output = entry["output"].get<std::string>();
        if (!url) {
            return " failed to parse";
        }
        const bool same = url->host_text() == output && url->hostname() == output &&
                          url->pathname() == "/x" && url->href() == "https://" + output + "/x";
        return same ? "" : " got " + url->href();
    });
}

// The query and the fragment are percent-encoded as UTF-8 (see kExcluded for the other
// encodings the file lists).
TEST(UrlTestData, PercentEncoding) {
    run_cases("percent-encoding.json", [](const nlohmann::json& entry) -> std::string {
        const auto input = entry["input"].get<std::string>();
        const auto expected = entry["output"]["utf-8"].get<std::string>();
        const auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        if (url && url->search() == "?" + expected && url->hash() == "#" + expected) {
            return "";
        }
        return " got " + (url ? url->href() : std::string("failure"));
    });
}

TEST(FormUrlencoded, ParsesPairsAsUrlSearchParamsDoes) {
    const QueryPairs expected = {
        {"a b", "c d"}, {"", ""}, {"e", ""}, {"f", "=g"}, {"%zz%4", "\xEF\xBF\xBD"}, {"é", "+"}};
    EXPECT_EQ(parse_form_urlencoded("a+b=c%20d&&=&e&f==g&%zz%4=%C3&%C3%A9=%2B&"), expected);
    EXPECT_TRUE(parse_form_urlencoded("").empty());
    EXPECT_TRUE(parse_form_urlencoded("&&&").empty());
    // Malformed UTF-8 decodes as the Encoding Standard says: one U+FFFD per maximal bad part.
    const QueryPairs replaced = {{"overlong", "\uFFFD\uFFFD\uFFFD"},
                                 {"cut", "\uFFFDx"},
                                 {"surrogate", "\uFFFD\uFFFD\uFFFD"}};
    EXPECT_EQ(parse_form_urlencoded("overlong=%F0%80%80&cut=%E2%82x&surrogate=%ED%A0%80"),
              replaced);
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

// Cases where libidn2's own lookup rules differ from what the URL standard asks of UTS #46.
TEST(Url, DomainToAsciiFollowsTheUrlStandard) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Bücher.Example", "xn--bcher-kva.example"},
        {"faß.de", "xn--fa-hia.de"},          // nontransitional: ß stays
        {"\uFF21\uFF22\u3002com", "ab.com"},  // fullwidth, ideographic stop
        {"x-\u0301", "xn--x--9tb"},           // a mark after a hyphen
        {"\u00DF\u0301", "xn--zca60i"},       // a mark after ß
        {"\u0301a", std::nullopt},            // a label starting with a mark
        {"a\u200Db", std::nullopt},           // ZWJ with no virama before it
        {"aa--.-x-", "aa--.-x-"},             // hyphen positions are not checked
        {"a_b.example", "a_b.example"},
        {std::string(64, 'a') + ".example", std::string(64, 'a') + ".example"},
        {"xn--" + std::string(2000, 'a'), std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(domain_to_ascii(input), expected) << input;
    }
    EXPECT_FALSE(domain_to_ascii("a_b.example", true));
    EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".example", true));
    EXPECT_EQ(domain_to_ascii("Bücher.Example", true), "xn--bcher-kva.example");
}

}  // namespace
}  // namespace lumaro::url
