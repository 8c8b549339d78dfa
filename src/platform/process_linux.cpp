/*
 * Starts child programs with posix_spawn in their own process group, with stdin from /dev/null,
 * optional pipes for stdout and stderr, and the parent's environment overlaid by the command's
 * variables. A ChildProcess is waited with WNOWAIT, so the exit code is cached while the zombie
 * keeps its id, and reap() or the destructor releases it; the destructor first kills the group of
 * a child never waited for. kill_process_tree signals such a group by id, and read_all drains a
 * pipe.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "platform/process.h"

extern char** environ;

namespace lumaro {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    // Both ends are close-on-exec so no other spawned child inherits them; the dup2 file action
    // gives the child its own copy without the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(system_error_text(errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Our environment with the command's variables put over it.
std::vector<std::string> merged_environment(const ChildCommand& command) {
    std::map<std::string, std::string> variables;
    std::vector<std::string> order;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string name(text.substr(0, equals));
        // emplace keeps the first of duplicate names in environ, and entries without = are
        // dropped.
        if (variables.emplace(name, std::string(text.substr(equals + 1))).second) {
            order.push_back(name);
        }
    }
    for (const auto& [name, value] : command.env) {
        // Example: environ PATH=a, LANG=x with command LANG=y, FOO=z gives PATH=a, LANG=y, FOO=z:
        // replaced names keep their place, new ones go last.
        if (variables.insert_or_assign(name, value).second) {
            order.push_back(name);
        }
    }
    std::vector<std::string> result;
    result.reserve(order.size());
    for (const auto& name : order) {
        result.push_back(name + "=" + variables[name]);
    }
    return result;
}

// Owns the spawn attribute and file action objects so that every return from start() destroys
// them.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<ChildProcess, std::string> ChildProcess::start(const ChildCommand& command) {
    // The write ends stay in these locals and close when start() returns, so the parent holds only
    // read ends and a reader sees end of stream once the child's side is closed.
    Pipe out, err;
    if (command.pipe_stdout) {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        out = std::move(*pipe);
    }
    if (command.pipe_stderr) {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        err = std::move(*pipe);
    }

    SpawnAttributes spawn;
    // Own process group: the tree kill signals the group. Signals we block or ignore for our
    // own threads (SIGPIPE, SIGINT, SIGTERM) go back to their defaults in the child.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setflags(&spawn.attr_,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child lead a group whose id is its pid, which kill(-pid) relies on.
    posix_spawnattr_setpgroup(&spawn.attr_, 0);
    // An empty mask, so the child does not inherit signals blocked in the calling thread.
    posix_spawnattr_setsigmask(&spawn.attr_, &empty);
    posix_spawnattr_setsigdefault(&spawn.attr_, &defaults);

    posix_spawn_file_actions_addopen(&spawn.actions_, 0, "/dev/null", O_RDONLY, 0);
    if (out.write_end.valid()) {
        posix_spawn_file_actions_adddup2(&spawn.actions_, out.write_end.get(), 1);
    } else if (command.stdout_to_null) {
        posix_spawn_file_actions_addopen(&spawn.actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    if (err.write_end.valid()) {
        posix_spawn_file_actions_adddup2(&spawn.actions_, err.write_end.get(), 2);
    }
    // Descriptors other threads opened without close-on-exec must not leak into tools.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, 3);
    if (command.working_dir) {
        posix_spawn_file_actions_addchdir_np(&spawn.actions_, command.working_dir->c_str());
    }

    const std::string program = command.program.string();
    std::vector<char*> argv;
    // The spawn calls take non-const pointers but do not change the strings; program and
    // environment must outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : command.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = merged_environment(command);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int result =
        command.search_path
            ? ::posix_spawnp(&pid, program.c_str(), &spawn.actions_, &spawn.attr_, argv.data(),
                             envp.data())
            : ::posix_spawn(&pid, program.c_str(), &spawn.actions_, &spawn.attr_, argv.data(),
                            envp.data());
    if (result != 0) {
        // posix_spawn returns the error number itself instead of setting errno.
        return std::unexpected(system_error_text(result));
    }
    return ChildProcess(pid, std::move(out.read_end), std::move(err.read_end));
}

// The moved-from object gets pid -1, so its destructor neither kills nor reaps.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_code_(other.exit_code_),
      reaped_(other.reaped_) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    if (!exit_code_) {
        ::kill(-pid_, SIGKILL);
    }
    reap();
}

std::expected<int, std::string> ChildProcess::wait() {
    if (exit_code_) {
        return *exit_code_;
    }
    if (pid_ <= 0 || reaped_) {
        return std::unexpected(std::string("processus inconnu"));
    }
    siginfo_t info{};
    // WNOWAIT reads the exit without releasing the process entry; EINTR retries.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return std::unexpected(system_error_text(errno));
        }
    }
    // For a killed child si_status is the signal, so SIGKILL (9) gives 137.
    exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return *exit_code_;
}

void ChildProcess::reap() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    // Any error other than EINTR also marks the child reaped, so reap never retries.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

bool kill_process_tree(std::uint32_t pid) {
    // 0 and 1 would name our own group or every process; never a child of ours.
    if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    return ::kill(-static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::string read_all(int fd) {
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            data.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return data;
}

}  // namespace lumaro
