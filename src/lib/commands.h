#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace lumaro {

struct App;

// Where a command body runs: "main" synchronously on the transport's main (UI) thread,
// "task" on a worker from App::tasks.
enum class Dispatch { main, task };

using CommandReply = std::expected<Json, std::string>;
using Settle = std::function<void(CommandReply reply)>;

struct CommandSpec {
    std::string name;
    Dispatch dispatch;
    // Decodes the arguments, then runs the body. Must not be trusted not to throw.
    std::function<CommandReply(App& app, const Json& args)> run;
};

class CommandTable {
public:
    explicit CommandTable(std::vector<CommandSpec> commands);

    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& commands() const { return commands_; }

    // Every request settles exactly once. A "main" command (and every rejection) settles
    // on the calling thread before dispatch() returns; a "task" command settles later, on
    // its worker thread. Exceptions become error replies.
    void dispatch(App& app, std::string_view name, const Json& args, Settle settle) const;

private:
    std::vector<CommandSpec> commands_;
};

// The 22 commands the page may call.
const CommandTable& command_table();

std::string unknown_command_message(std::string_view name);

}  // namespace lumaro
