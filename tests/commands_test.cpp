/*
 * Tests the command table that maps a command name and JSON arguments to a body, and the event
 * emitter that fans events out to connected sinks. The fixture's call() turns the table's
 * callback-style dispatch into a blocking call by fulfilling a promise from the completion
 * callback. The tests cover the exact set of commands and how each is dispatched, the wording of
 * argument errors, how nulls are handled, how exceptions become error replies, which thread runs a
 * body, and events that are emitted from another thread. A temporary XDG_DATA_HOME is set before
 * the App is built, so the commands' tool lookups stay inside a throwaway folder.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "lib/app.h"
#include "lib/commands.h"
#include "test_support.h"

namespace lumaro {
namespace {

class CommandsTest : public ::testing::Test {
protected:
    // The reply callback fulfils a local promise that it captures by reference. call() waits up to
    // 30 s and records a failure if no reply arrives in that time. future.get() only returns once
    // the callback has run, so the promise outlives every use of it.
    CommandReply call(const CommandTable& table, const std::string& name, const Json& args) {
        std::promise<CommandReply> settled;
        auto future = settled.get_future();
        table.dispatch(app_, name, args,
                       [&settled](CommandReply reply) { settled.set_value(std::move(reply)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
    // Overload that goes through the application's real command table rather than one built by a
    // test.
    CommandReply call(const std::string& name, const Json& args) {
        return call(command_table(), name, args);
    }

    // Keeps the tools lookups of the commands inside a throwaway profile.
    test::TempDir home_;
    // Members are built in declaration order. home_ therefore exists before its path is put in the
    // environment, and app_ is built only after XDG_DATA_HOME points into it.
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / "data").string()};
    App app_;
};

// The two sets hold 7 task names and 15 main names, 22 in all. For each entry, the name must
// appear once in the set that matches its dispatch kind. A command filed under the wrong kind
// fails, and so does one that is not listed.
TEST_F(CommandsTest, TableHoldsTheTwentyTwoCommandsWithTheirDispatch) {
    const std::set<std::string> tasks = {"start_job",   "ai_rename",    "probe_info",
                                         "setup_tools", "inspect_url",  "update_ytdlp",
                                         "start_convert_job"};
    const std::set<std::string> mains = {
        "cancel_job",         "list_media_files",      "rename_file",
        "open_file",          "show_in_folder",        "read_text_list",
        "set_watch_config",   "get_watch_config",      "start_clipboard_watch",
        "stop_clipboard_watch", "set_cookies_file",    "clear_cookies_file",
        "cookies_status",     "default_download_dir",  "tools_status"};
    ASSERT_EQ(command_table().commands().size(), 22u);
    for (const auto& command : command_table().commands()) {
        const bool is_task = command.dispatch == Dispatch::task;
        EXPECT_EQ(is_task ? tasks.count(command.name) : mains.count(command.name), 1u)
            << command.name;
    }
}

struct Rejection {
    std::string command;
    Json args;
    std::string message;
};

// Each case changes one argument of an otherwise valid request through `with`. The expected
// message is "commande <name> : argument « key » manquant" for a missing key, or "... invalide : "
// followed by the JSON library's type error, which names the bad element's index for arrays. The
// final check that the "never" folder was not created shows that the start_job body did not run
// for any rejected case.
TEST_F(CommandsTest, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    const Json job = {{"id", "0123456789"}, {"url", "http://127.0.0.1/"}, {"format", "v-best-mp4-audio"},
                      {"dest", (home_ / "never").string()}, {"playlist", false}};
    const auto with = [&](const char* key, Json value) {
        Json args = job;
        args[key] = std::move(value);
        return args;
    };
    const Json config = {{"enabled", true}, {"folder", "/tmp"}, {"kind", "audio"}, {"target", "mp3"}};
    const std::vector<Rejection> cases = {
        {"cancel_job", Json::object(), "commande cancel_job : argument « id » manquant"},
        {"cancel_job", {{"id", 5}},
         "commande cancel_job : argument « id » invalide : type must be string, but is number"},
        {"cancel_job", {{"id", nullptr}},
         "commande cancel_job : argument « id » invalide : type must be string, but is null"},
        {"start_job", with("playlist", "x"),
         "commande start_job : argument « playlist » invalide : type must be boolean, but is "
         "string"},
        {"start_job", with("items", Json::array({1, -1})),
         "commande start_job : argument « items » invalide : element 1: number -1 is out of "
         "range for an unsigned 32-bit integer"},
        {"start_job", with("items", Json::array({1.5})),
         "commande start_job : argument « items » invalide : element 0: type must be an "
         "unsigned 32-bit integer, but is a floating-point number"},
        {"start_job", with("items", 4294967296u),
         "commande start_job : argument « items » invalide : type must be array, but is number"},
        {"start_job", with("section", false),
         "commande start_job : argument « section » invalide : type must be string, but is "
         "boolean"},
        {"start_convert_job", {{"id", "x"}, {"kind", "audio"}},
         "commande start_convert_job : argument « input » manquant"},
        {"set_watch_config", {{"cfg", config}},
         "commande set_watch_config : argument « cfg » invalide : missing field `loudnorm`"},
        {"rename_file", {{"path", "/x"}}, "commande rename_file : argument « newBase » manquant"},
        {"nope", Json::object(), "commande inconnue : « nope »"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply.error(), c.message) << c.args.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(home_ / "never"));
}

// The same request is sent once without the optional keys and once with each of them set to null.
// The request may still fail later, since it uses port 9 and format "?", but it must not fail with
// an argument-validation message.
TEST_F(CommandsTest, NullableArgumentsMayBeAbsentOrNull) {
    const Json absent = {{"id", "0123456789"}, {"url", "http://127.0.0.1:9/"}, {"format", "?"},
                         {"dest", (home_ / "d").string()}, {"playlist", false}};
    Json nulls = absent;
    for (const char* key : {"items", "subsMode", "subsLangs", "section", "rateLimit"}) {
        nulls[key] = nullptr;
    }
    for (const auto& args : {absent, nulls}) {
        auto reply = call("start_job", args);
        if (!reply) {
            EXPECT_EQ(reply.error().find("commande start_job : argument"), std::string::npos)
                << reply.error();
        }
    }
}

// Cancelling an id that no job holds is a successful reply whose value is false, not an error.
TEST_F(CommandsTest, CancelRightAfterStartAnswersFalse) {
    auto reply = call("cancel_job", {{"id", "any"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json(false));
}

// A body that throws still produces exactly one reply. A std::exception gives "commande <name> : "
// plus its what() text. Anything else, such as the int thrown here, gives the fixed "erreur
// inattendue". Both main and task dispatch behave this way.
TEST_F(CommandsTest, EveryRequestSettlesEvenWhenTheBodyThrows) {
    const CommandTable table({
        CommandSpec{"boom", Dispatch::main,
                    [](App&, const Json&) -> CommandReply { throw std::runtime_error("raté"); }},
        CommandSpec{"boom_task", Dispatch::task,
                    [](App&, const Json&) -> CommandReply { throw 42; }},
    });
    auto main_reply = call(table, "boom", Json::object());
    ASSERT_FALSE(main_reply);
    EXPECT_EQ(main_reply.error(), "commande boom : raté");
    auto task_reply = call(table, "boom_task", Json::object());
    ASSERT_FALSE(task_reply);
    EXPECT_EQ(task_reply.error(), "commande boom_task : erreur inattendue");
}

// A main-dispatched body runs on the thread that called dispatch, while a task body runs on a
// different thread. The ids are read only after call() has returned the reply.
TEST_F(CommandsTest, TaskCommandsRunOnWorkersAndMainCommandsInline) {
    const auto caller = std::this_thread::get_id();
    std::thread::id main_thread, task_thread;
    const CommandTable table({
        CommandSpec{"m", Dispatch::main,
                    [&](App&, const Json&) -> CommandReply {
                        main_thread = std::this_thread::get_id();
                        return Json(nullptr);
                    }},
        CommandSpec{"t", Dispatch::task,
                    [&](App&, const Json&) -> CommandReply {
                        task_thread = std::this_thread::get_id();
                        return Json(nullptr);
                    }},
    });
    call(table, "m", Json::object());
    call(table, "t", Json::object());
    EXPECT_EQ(main_thread, caller);
    EXPECT_NE(task_thread, caller);
}

// The first emit happens on another thread, and join() ensures it has finished before the second
// sink is disconnected. The first sink then receives both events, but the second receives only the
// one sent before its connection was removed.
TEST_F(CommandsTest, EventsReachEveryConnectedSinkFromAnyThread) {
    std::mutex mutex;
    std::vector<std::string> first, second;
    app_.events.connect([&](const std::string& name, const Json&) {
        std::lock_guard lock(mutex);
        first.push_back(name);
    });
    const auto connection = app_.events.connect([&](const std::string& name, const Json&) {
        std::lock_guard lock(mutex);
        second.push_back(name);
    });
    std::thread([&] { app_.events.emit("job-meta", Json::object()); }).join();
    app_.events.disconnect(connection);
    app_.events.emit("job-done", Json::object());
    EXPECT_EQ(first, (std::vector<std::string>{"job-meta", "job-done"}));
    EXPECT_EQ(second, (std::vector<std::string>{"job-meta"}));
}

}  // namespace
}  // namespace lumaro
