/*
 * Serves commands as JSON lines over two file descriptors. run_headless reads input in chunks,
 * cuts it at newlines and gives each non-blank line to handle_request, which checks it and passes
 * it to the command table with a callback that writes the reply. Replies and forwarded app events
 * share one LineWriter, whose lock keeps each line whole across threads. install_quit_signals
 * turns SIGINT and SIGTERM into a pipe byte that a detached thread waits for before killing jobs
 * and exiting.
 */
#include "lib/headless.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "lib/app.h"
#include "lib/commands.h"
#include "lib/json.h"

namespace lumaro {
namespace {

// A request line longer than this is refused without being parsed.
constexpr std::size_t kMaxRequestBytes = 64u << 20;

// A compact dump (indent -1) escapes newlines inside strings, so each JSON value fills exactly one
// output line; non-ASCII text stays raw UTF-8.
std::string dump_line(const Json& json) {
    // Replace rather than throw: a reply must never be lost to one bad byte.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}

    // Serialises outside the lock, then writes the whole line under it, looping over partial
    // writes so that lines from different threads never interleave.
    void write(const Json& json) {
        const std::string line = dump_line(json);
        std::lock_guard lock(mutex_);
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t count = ::write(fd_, line.data() + written, line.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return;  // the reader went away; nothing more can be said
            written += static_cast<std::size_t>(count);
        }
    }

private:
    int fd_;
    std::mutex mutex_;
};

// Deeply nested documents would exhaust the stack when copied or written back; no request
// needs more than a few levels.
constexpr std::size_t kMaxNesting = 256;

// Counts bracket depth outside string literals only, skipping the byte after each backslash so
// that an escaped quote stays inside the string; in ["[["] the depth peaks at 1. Closers never
// take the depth below zero.
bool nesting_within_limit(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Json error_reply(Json id, const std::string& message) {
    Json reply = Json::object();
    reply["id"] = std::move(id);
    reply["ok"] = false;
    reply["error"] = message;
    return reply;
}

void handle_request(App& app, LineWriter& out, std::string_view line) {
    if (!nesting_within_limit(line)) {
        out.write(error_reply(nullptr, "requête invalide : imbrication trop profonde"));
        return;
    }
    Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded()) {
        out.write(error_reply(nullptr, "requête illisible : JSON invalide"));
        return;
    }
    if (!request.is_object()) {
        out.write(error_reply(nullptr, "requête invalide : un objet est attendu"));
        return;
    }
    // Echoed in each reply exactly as given, whatever its type; a request without an id gets null.
    Json id = request.contains("id") ? request["id"] : Json(nullptr);
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        out.write(error_reply(id, "requête invalide : « cmd » doit être un texte"));
        return;
    }
    Json args = Json::object();
    // A missing or null args field means no arguments, so commands always receive an object.
    if (const auto found = request.find("args"); found != request.end() && !found->is_null()) {
        if (!found->is_object()) {
            out.write(error_reply(id, "requête invalide : « args » doit être un objet"));
            return;
        }
        args = std::move(*found);
    }
    // The callback copies id because a task command settles after this function returns; out is
    // taken by reference, which works because run_headless waits for all tasks before its
    // LineWriter goes away.
    command_table().dispatch(app, cmd->get<std::string>(), args,
                             [&out, id](CommandReply reply) {
                                 if (!reply) {
                                     out.write(error_reply(id, reply.error()));
                                     return;
                                 }
                                 Json ok = Json::object();
                                 ok["id"] = id;
                                 ok["ok"] = true;
                                 ok["result"] = std::move(*reply);
                                 out.write(ok);
                             });
}

}  // namespace

namespace {

// Written by the signal handler, read by the quit thread.
int quit_pipe[2] = {-1, -1};

// Does nothing but one pipe write, which is async-signal-safe, and restores errno for the
// interrupted code.
extern "C" void on_quit_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(quit_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void install_quit_signals(App& app) {
    ::signal(SIGPIPE, SIG_IGN);
    // Libraries may start threads before main (the window's JavaScript engine does), so the
    // signals cannot be blocked everywhere for a sigwait(): a handler in whichever thread
    // receives them wakes the quit thread through a pipe instead.
    if (::pipe2(quit_pipe, O_CLOEXEC) != 0) {
        // Without the pipe no handlers are installed, so SIGINT and SIGTERM keep their default
        // action.
        return;
    }
    // Captures app by reference, so app must stay alive until the process exits.
    std::thread([&app] {
        char byte = 0;
        while (::read(quit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // _exit skips destructors and atexit handlers, so job processes are killed and stdio
        // buffers flushed by hand first.
        app.jobs.kill_all();
        std::fflush(nullptr);
        ::_exit(0);
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int run_headless(App& app, int input_fd, int output_fd) {
    LineWriter out(output_fd);
    // Connected before the saved watch starts, so its first events already reach the output.
    const auto connection = app.events.connect([&out](const std::string& name, const Json& payload) {
        Json event = Json::object();
        event["event"] = name;
        event["payload"] = payload;
        out.write(event);
    });

    start_watch_from_saved_settings(app);

    std::string pending;
    bool oversized = false;
    char buffer[65536];
    // Example: a read of "ab\ncd" handles "ab", keeps "cd" in pending and waits for more input to
    // finish that line.
    for (;;) {
        const ssize_t count = ::read(input_fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(count));
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, newline);
            if (!oversized) {
                // Once a line would pass the limit, its text is dropped and freed, and the rest of
                // it is skipped up to the next newline, which then gets a single error reply.
                if (pending.size() + piece.size() > kMaxRequestBytes) {
                    oversized = true;
                    pending.clear();
                    pending.shrink_to_fit();
                } else {
                    pending.append(piece);
                }
            }
            if (newline == std::string_view::npos) break;
            chunk.remove_prefix(newline + 1);
            if (oversized) {
                out.write(error_reply(nullptr, "requête trop longue"));
            } else if (pending.find_first_not_of(" \t\r") != std::string::npos) {
                handle_request(app, out, pending);
            }
            pending.clear();
            oversized = false;
        }
    }
    // A last line without a trailing newline is still answered after end of input.
    if (oversized) {
        out.write(error_reply(nullptr, "requête trop longue"));
    } else if (pending.find_first_not_of(" \t\r") != std::string::npos) {
        handle_request(app, out, pending);
    }

    // Background watches never end by themselves; running commands do.
    app.watch.slot.stop();
    app.clipboard.slot.stop();
    // Waiting for tasks before disconnecting lets their last replies and events reach the output
    // while out is still alive.
    app.tasks.wait_idle();
    app.events.disconnect(connection);
    return 0;
}

}  // namespace lumaro
