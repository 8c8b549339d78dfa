#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumaro {

// A file descriptor owned by one object; closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;                            // without the program itself
    std::vector<std::pair<std::string, std::string>> env;     // added to (or replacing in) ours
    std::optional<std::filesystem::path> working_dir;
    bool search_path = false;  // only desktop helpers (xdg-open…) are looked up on PATH
    bool pipe_stdout = true;
    bool pipe_stderr = true;
    // An unpiped stdout goes to /dev/null instead of ours: programs that outlive the call
    // (desktop helpers and what they launch) must not write into our own output.
    bool stdout_to_null = false;
};

// A hidden child: its own process group (so one signal reaches its whole tree), stdin from
// /dev/null, and optionally piped stdout and stderr. The owner must end it by wait();
// destroying a child that is still running kills its group and reaps it, so an abandoned
// runner never leaves a tool behind, and a child is never left a zombie.
class ChildProcess {
public:
    static std::expected<ChildProcess, std::string> start(const ChildCommand& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    // The read ends of the pipes; each may be taken once (then invalid here).
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Waits for the exit and answers the exit code (128 + signal number for a killed child).
    // The child is left a zombie until reap() or destruction, so its process id and group
    // cannot be reused while a registry may still name them.
    std::expected<int, std::string> wait();

    // Releases the exited child's process entry. Safe to call more than once.
    void reap();

private:
    ChildProcess(int pid, UniqueFd out, UniqueFd err)
        : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

    int pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<int> exit_code_;
    bool reaped_ = false;
};

// Sends SIGKILL to the process group led by `pid`: the child and every descendant that stayed
// in its group. True when the group was signalled, false when no such process exists.
bool kill_process_tree(std::uint32_t pid);

// Reads a pipe to its end (read errors end it, as if at end of stream).
std::string read_all(int fd);

}  // namespace lumaro
