#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace lumaro {

// Reads a child's stdout or stderr line by line until end of stream (a read error counts as
// the end). Each line is decoded as UTF-8 with U+FFFD for invalid bytes and loses every
// trailing CR and LF; a last line without LF is still delivered. Runs on the caller's thread.
void read_lines(int fd, const std::function<void(std::string line)>& on_line);

// A job's last error line: replaced by its child's stderr reader thread, read by the job's
// runner (after joining that reader, so the text is the real last one).
class LastError {
public:
    void set(std::string line) {
        std::lock_guard lock(mutex_);
        text_ = std::move(line);
    }
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

struct CompletedChild {
    int exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Starts the child with both outputs piped, drains both to their end, waits for it and
// answers the exit code and both outputs. Fails with the system's text when the child cannot
// be started or waited for. `on_start` sees the process id once it runs (for registration).
std::expected<CompletedChild, std::string> run_to_completion(
    ChildCommand command, const std::function<void(std::uint32_t pid)>& on_start = {});

}  // namespace lumaro
