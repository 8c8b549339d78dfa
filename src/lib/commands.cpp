/*
 * Maps command names to handlers, decodes their JSON arguments and settles each call with either a
 * JSON reply or an error message. command_table builds the table once. dispatch finds an entry by
 * name and either runs it inline or hands it to the app's task pool, depending on its Dispatch
 * value. Each run goes through run_guarded, which turns exceptions into error replies, and through
 * reply_of, which turns a handler's std::expected result into the reply. Commands with arguments
 * decode every key first and run their body only when all keys decoded.
 */
#include "lib/commands.h"

#include <exception>
#include <memory>
#include <type_traits>

#include "clipboard_watch/clipboard_watch.h"
#include "convert/convert.h"
#include "cookies/cookies.h"
#include "files/files.h"
#include "jobs/download.h"
#include "lib/app.h"
#include "lib/args.h"
#include "tools/installer.h"
#include "tools/locations.h"
#include "watch_folder/watch_folder.h"

namespace lumaro {
namespace {

// A handler returning std::expected<void, …> answers JSON null. Any other value is converted to
// JSON.
template <class T>
CommandReply reply_of(std::expected<T, std::string> result) {
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(std::move(*result));
    }
}

// Both standard and non-standard exceptions become an error reply prefixed with the command name.
// So no exception escapes to the caller of dispatch or out of a pool task.
CommandReply run_guarded(const CommandSpec& command, App& app, const Json& args) {
    try {
        return command.run(app, args);
    } catch (const std::exception& error) {
        return std::unexpected("commande " + command.name + " : " + error.what());
    } catch (...) {
        return std::unexpected("commande " + command.name + " : erreur inattendue");
    }
}

// A command body that reads its arguments with an ArgReader; the body runs only when
// every key decoded.
template <class Decode, class Body>
CommandSpec command(std::string name, Dispatch dispatch, Decode decode, Body body) {
    // The lambda keeps its own copies of the name, the decoder and the body, so it does not depend
    // on this call's parameters once stored in the table.
    return CommandSpec{
        .name = name,
        .dispatch = dispatch,
        .run = [name, decode, body](App& app, const Json& args) -> CommandReply {
            ArgReader reader(name, args);
            // decode always performs all of its reads. After the first failure the reader hands
            // back default values, which are discarded here.
            auto decoded = decode(reader);
            if (reader.error()) {
                return std::unexpected(*reader.error());
            }
            return reply_of(body(app, std::move(decoded)));
        }};
}

// A command without arguments.
template <class Body>
CommandSpec command(std::string name, Dispatch dispatch, Body body) {
    return CommandSpec{.name = name,
                       .dispatch = dispatch,
                       .run = [body](App& app, const Json&) -> CommandReply {
                           return reply_of(body(app));
                       }};
}

// Wraps a plain value so that reply_of can accept results from handlers that cannot fail.
template <class T>
std::expected<T, std::string> always(T value) {
    return value;
}

std::vector<CommandSpec> build_commands() {
    using D = Dispatch;
    std::vector<CommandSpec> table;
    // "task" commands such as inspect_url run in the app's task pool. "main" commands such as
    // cancel_job run inline inside dispatch.
    table.push_back(command(
        "inspect_url", D::task, [](ArgReader& r) { return r.required<std::string>("url"); },
        [](App& app, std::string url) { return inspect_url(app, url); }));
    table.push_back(command(
        "start_job", D::task,
        [](ArgReader& r) {
            DownloadRequest request;
            request.id = r.required<std::string>("id");
            request.url = r.required<std::string>("url");
            request.format = r.required<std::string>("format");
            request.dest = r.required<std::string>("dest");
            request.playlist = r.required<bool>("playlist");
            // Optional keys treat absence and null alike. A present value of the wrong type, such
            // as a negative item, still fails the whole command.
            request.items = r.nullable<std::vector<std::uint32_t>>("items");
            request.subs_mode = r.nullable<std::string>("subsMode");
            request.subs_langs = r.nullable<std::string>("subsLangs");
            request.section = r.nullable<std::string>("section");
            request.rate_limit = r.nullable<std::string>("rateLimit");
            return request;
        },
        [](App& app, DownloadRequest request) { return start_job(app, request); }));
    table.push_back(command(
        "cancel_job", D::main, [](ArgReader& r) { return r.required<std::string>("id"); },
        [](App& app, std::string id) { return always(app.jobs.cancel_job(id)); }));
    table.push_back(command(
        "start_convert_job", D::task,
        [](ArgReader& r) {
            ConvertRequest request;
            request.id = r.required<std::string>("id");
            request.kind = r.required<std::string>("kind");
            request.input = r.required<std::string>("input");
            request.input2 = r.nullable<std::string>("input2");
            request.target = r.required<std::string>("target");
            request.dest = r.required<std::string>("dest");
            request.loudnorm = r.required<bool>("loudnorm");
            return request;
        },
        [](App& app, ConvertRequest request) { return start_convert_job(app, request); }));
    table.push_back(command(
        "probe_info", D::task, [](ArgReader& r) { return r.required<std::string>("path"); },
        [](App&, std::string path) { return probe_info(path); }));
    table.push_back(command(
        "list_media_files", D::main,
        [](ArgReader& r) {
            // Commands with two string arguments pass them to the body as a pair, in reading
            // order.
            auto dir = r.required<std::string>("dir");
            auto mode = r.required<std::string>("mode");
            return std::pair(std::move(dir), std::move(mode));
        },
        [](App&, std::pair<std::string, std::string> args) {
            return list_media_files(args.first, args.second);
        }));
    table.push_back(command(
        "ai_rename", D::task,
        [](ArgReader& r) {
            AiRenameRequest request;
            request.path = r.required<std::string>("path");
            request.title = r.required<std::string>("title");
            request.upload_date = r.required<std::string>("uploadDate");
            request.format = r.required<std::string>("format");
            request.url = r.required<std::string>("url");
            return request;
        },
        [](App& app, AiRenameRequest request) { return ai_rename(app, request); }));
    table.push_back(command(
        "rename_file", D::main,
        [](ArgReader& r) {
            auto path = r.required<std::string>("path");
            auto new_base = r.required<std::string>("newBase");
            return std::pair(std::move(path), std::move(new_base));
        },
        [](App&, std::pair<std::string, std::string> args) {
            return rename_file(args.first, args.second);
        }));
    table.push_back(command(
        "open_file", D::main, [](ArgReader& r) { return r.required<std::string>("path"); },
        [](App&, std::string path) { return open_file(path); }));
    table.push_back(command(
        "show_in_folder", D::main, [](ArgReader& r) { return r.required<std::string>("path"); },
        [](App&, std::string path) { return show_in_folder(path); }));
    table.push_back(command(
        "read_text_list", D::main, [](ArgReader& r) { return r.required<std::string>("path"); },
        [](App&, std::string path) { return read_text_list(path); }));
    // The watch configuration arrives as one object under "cfg". A missing inner field is reported
    // as an invalid "cfg" with the decoder's "missing field" reason, not as a missing argument.
    table.push_back(command(
        "set_watch_config", D::main, [](ArgReader& r) { return r.required<WatchConfig>("cfg"); },
        [](App& app, WatchConfig config) { return set_watch_config(app, config); }));
    // Commands without arguments ignore any JSON arguments sent to them.
    table.push_back(
        command("get_watch_config", D::main, [](App&) { return get_watch_config(); }));
    table.push_back(command("start_clipboard_watch", D::main,
                            [](App& app) { return start_clipboard_watch(app); }));
    table.push_back(command("stop_clipboard_watch", D::main,
                            [](App& app) { return stop_clipboard_watch(app); }));
    table.push_back(command(
        "set_cookies_file", D::main,
        [](ArgReader& r) { return r.required<std::string>("sourcePath"); },
        [](App&, std::string source) { return set_cookies_file(source); }));
    table.push_back(
        command("clear_cookies_file", D::main, [](App&) { return clear_cookies_file(); }));
    table.push_back(command("cookies_status", D::main, [](App&) { return cookies_status(); }));
    table.push_back(command("default_download_dir", D::main,
                            [](App&) { return always(default_download_dir()); }));
    table.push_back(
        command("tools_status", D::main, [](App&) { return always(tools_status()); }));
    table.push_back(command("setup_tools", D::task, [](App& app) { return setup_tools(app); }));
    table.push_back(
        command("update_ytdlp", D::task, [](App& app) { return update_ytdlp(app); }));
    return table;
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandSpec> commands) : commands_(std::move(commands)) {}

const CommandSpec* CommandTable::find(std::string_view name) const {
    // This is a linear search, and when two entries share a name the first one wins.
    for (const auto& command : commands_) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

void CommandTable::dispatch(App& app, std::string_view name, const Json& args,
                            Settle settle) const {
    const CommandSpec* command = find(name);
    if (command == nullptr) {
        // An unknown name is settled at once with the message and never reaches the pool.
        settle(std::unexpected(unknown_command_message(name)));
        return;
    }
    if (command->dispatch == Dispatch::main) {
        settle(run_guarded(*command, app, args));
        return;
    }
    // The task holds copies of the arguments and of the settle callback, a pointer into the static
    // table, and a reference to `app`, so `app` must outlive the task. settle is then called from
    // within the task.
    app.tasks.spawn([command, &app, args, settle = std::move(settle)] {
        settle(run_guarded(*command, app, args));
    });
}

const CommandTable& command_table() {
    // The table is built on first use. A function-local static is initialised once even when
    // several threads reach it first, and entries keep fixed addresses because the vector never
    // changes afterwards.
    static const CommandTable table(build_commands());
    return table;
}

std::string unknown_command_message(std::string_view name) {
    return "commande inconnue : « " + std::string(name) + " »";
}

}  // namespace lumaro
