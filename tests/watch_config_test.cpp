/*
 * Checks the watch-folder record three ways: parse_watch_config reading a document, Json(config)
 * writing one, and set_watch_config with get_watch_config saving and reading it back. The settings
 * fixture points XDG_DATA_HOME into a fresh folder, so saves land in a file the test can read
 * directly. Each save is expected to stop a running watch, whether the record is accepted or
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/app.h"
#include "test_support.h"
#include "watch_folder/watch_folder.h"

namespace lumaro {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Lets GoogleTest print a WatchConfig as its JSON in failure messages. It is defined in namespace
// lumaro, outside the anonymous namespace, so argument-dependent lookup finds it.
void PrintTo(const WatchConfig& config, std::ostream* out) { *out << Json(config).dump(); }

namespace {

// An empty expected value means the document must be refused.
struct DocumentCase {
    const char* name;
    std::string document;
    std::optional<WatchConfig> expected;
};

// An object may list its five members in any order, with blanks and unknown members, even a
// repeated unknown one, while a repeated known member is refused. The array form needs exactly
// five values in the order enabled, folder, kind, target, loudnorm, each of the right type.
TEST(WatchConfigDocument, ReadsAnyLayoutAndRefusesWhatIsNotTheRecord) {
    const WatchConfig audio{true, "D:\\Dépôt", "audio", "mp3", false};
    const std::vector<DocumentCase> cases = {
        {"compact", R"({"enabled":true,"folder":"D:\\Dépôt","kind":"audio","target":"mp3","loudnorm":false})",
         audio},
        {"any order, blanks, unknown member",
         " {\n \"loudnorm\" : false, \"extra\": [1, {\"x\": null}], \"target\":\"mp3\",\n"
         "\"kind\":\"audio\",\"folder\":\"D:\\\\Dépôt\",\"enabled\":true }\n",
         audio},
        {"array form", R"([true,"D:\\Dépôt","audio","mp3",false])", audio},
        {"unknown member repeated is still ignored",
         R"({"x":1,"x":2,"enabled":true,"folder":"D:\\Dépôt","kind":"audio","target":"mp3","loudnorm":false})",
         audio},
        {"missing loudnorm", R"({"enabled":true,"folder":"/f","kind":"audio","target":"mp3"})",
         std::nullopt},
        {"ill-typed enabled",
         R"({"enabled":"true","folder":"/f","kind":"audio","target":"mp3","loudnorm":false})",
         std::nullopt},
        {"null folder",
         R"({"enabled":true,"folder":null,"kind":"audio","target":"mp3","loudnorm":false})",
         std::nullopt},
        {"repeated member",
         R"({"enabled":false,"enabled":true,"folder":"/f","kind":"audio","target":"mp3","loudnorm":false})",
         std::nullopt},
        {"trailing text",
         R"({"enabled":true,"folder":"/f","kind":"audio","target":"mp3","loudnorm":false} x)",
         std::nullopt},
        {"two documents",
         R"({"enabled":true,"folder":"/f","kind":"audio","target":"mp3","loudnorm":false}{})",
         std::nullopt},
        {"short array", R"([true,"/f","audio","mp3"])", std::nullopt},
        {"long array", R"([true,"/f","audio","mp3",false,1])", std::nullopt},
        {"array with a wrong type", R"([1,"/f","audio","mp3",false])", std::nullopt},
        {"not json", "enabled=true", std::nullopt},
        {"empty", "", std::nullopt},
        {"a bare string", R"("x")", std::nullopt},
        {"invalid utf-8", "{\"enabled\":true,\"folder\":\"\xFF\",\"kind\":\"audio\",\"target\":"
                          "\"mp3\",\"loudnorm\":false}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_watch_config(c.document), c.expected) << c.name;
    }
}

TEST(WatchConfigDocument, IsWrittenCompactInMemberOrder) {
    const WatchConfig config{true, "D:\\Dépôt", "audio", "mp3", false};
    EXPECT_EQ(Json(config).dump(),
              "{\"enabled\":true,\"folder\":\"D:\\\\Dépôt\",\"kind\":\"audio\",\"target\":\"mp3\","
              "\"loudnorm\":false}");
}

// Members are built in declaration order: dir_ first, then data_, which uses its path, and app_
// last, once XDG_DATA_HOME already points into dir_.
class WatchSettingsTest : public ::testing::Test {
protected:
    std::string saved() { return test::read_text(dir_ / "data/org.velantis.lumaro/watch_folder.json"); }

    test::TempDir dir_;
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    App app_;
};

TEST_F(WatchSettingsTest, MissingFileGivesTheDefaults) {
    auto config = get_watch_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, WatchConfig{});
}

// A disabled record is saved whatever its other fields hold. An enabled record has its kind
// checked before its target, and its target before its folder: "mux" with "zip" reports the kind,
// and a missing folder with "zip" reports the target. Kinds are case-sensitive, and each kind has
// its own set of targets.
TEST_F(WatchSettingsTest, ValidationOnlyWhenEnabledAndTheOldWatchStopsAnyway) {
    fs::create_directories(dir_ / "in");
    const std::string folder = (dir_ / "in").string();
    struct Case {
        WatchConfig config;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{false, "", "", "", false}, ""},
        {{false, "/nowhere", "mux", "zip", true}, ""},
        {{true, folder, "convert-video", "gif", false}, ""},
        {{true, folder, "audio", "flac", true}, ""},
        {{true, folder, "mux", "mp4", false}, "type de traitement invalide"},
        {{true, folder, "Audio", "mp3", false}, "type de traitement invalide"},
        {{true, folder, "audio", "mp4", false}, "format cible invalide"},
        {{true, folder, "convert-video", "mp3", false}, "format cible invalide"},
        {{true, folder, "mux", "zip", false}, "type de traitement invalide"},
        {{true, (dir_ / "missing").string(), "audio", "mp3", false}, "dossier introuvable"},
        {{true, (dir_ / "data").string() + "/x", "audio", "zip", false}, "format cible invalide"},
    };
    for (const auto& c : cases) {
        // A watch runs before each save; every save must stop it.
        auto running = app_.watch.slot.arm();
        // Kept to prove that a refused record leaves the saved file as it was.
        const std::string before = saved();
        auto result = set_watch_config(app_, c.config);
        EXPECT_TRUE(running->stop_requested()) << Json(c.config).dump();
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
            EXPECT_EQ(saved(), Json(c.config).dump());
            EXPECT_EQ(get_watch_config().value(), c.config);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(saved(), before) << "a refused record must not be saved";
        }
        // Clears the slot so the next case arms a fresh watch.
        app_.watch.slot.stop();
    }
}

}  // namespace
}  // namespace lumaro
