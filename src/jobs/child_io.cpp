/*
 * Reads child process output in two ways. read_lines splits one pipe into lines for a callback as
 * data arrives. run_to_completion gathers both pipes of a child into strings with poll and only
 * then waits for its exit code. Both retry on EINTR.
 */
#include "jobs/child_io.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "lib/utf8.h"

namespace lumaro {
namespace {

// A line longer than one read is assembled in pending across several reads.
constexpr std::size_t kReadBufferSize = 8192;

void deliver(std::string& pending, const std::function<void(std::string)>& on_line) {
    // Strips every trailing CR and LF, so "a\r\n" arrives as "a". Decoding happens per whole line,
    // so a multi-byte character split across two reads is decoded intact.
    std::size_t end = pending.size();
    while (end > 0 && (pending[end - 1] == '\n' || pending[end - 1] == '\r')) {
        --end;
    }
    on_line(utf8_lossy(std::string_view(pending).substr(0, end)));
    pending.clear();
}

}  // namespace

void read_lines(int fd, const std::function<void(std::string line)>& on_line) {
    std::array<char, kReadBufferSize> buffer;
    std::string pending;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file, and a negative count other than EINTR is an error; both end the
        // loop.
        if (count <= 0) {
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            // Bytes after the last LF wait in pending, so a line split over two reads is delivered
            // whole once its LF arrives.
            pending.append(chunk.substr(0, newline + 1));
            chunk.remove_prefix(newline + 1);
            deliver(pending, on_line);
        }
    }
    if (!pending.empty()) {
        deliver(pending, on_line);
    }
}

std::expected<CompletedChild, std::string> run_to_completion(
    ChildCommand command, const std::function<void(std::uint32_t pid)>& on_start) {
    // Forced on whatever the caller set, because the loop below needs both descriptors.
    command.pipe_stdout = true;
    command.pipe_stderr = true;
    auto child = ChildProcess::start(command);
    if (!child) {
        return std::unexpected(child.error());
    }
    if (on_start) {
        on_start(child->pid());
    }
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    CompletedChild completed;

    // Drain both pipes together: a child blocked on a full stderr pipe would never close
    // stdout, so reading them one after the other could hang.
    std::array<pollfd, 2> polled{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&completed.stdout_bytes, &completed.stderr_bytes};
    std::array<char, 65536> buffer;
    int open_streams = 2;
    while (open_streams > 0) {
        // Blocks without a time limit until a pipe has data or is closed.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // poll ignores an entry whose fd is negative, and this loop skips it too.
            if (polled[i].fd < 0 || polled[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(polled[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                polled[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Waiting only after both pipes have ended; if the wait fails, the output already gathered is
    // discarded.
    auto exit_code = child->wait();
    if (!exit_code) {
        return std::unexpected(exit_code.error());
    }
    completed.exit_code = *exit_code;
    return completed;
}

}  // namespace lumaro
