#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lumaro {

// Watches one folder, without its subfolders, for entries created or modified in it (an
// entry renamed into the folder counts as modified under its new name).
class DirWatcher {
public:
    // Creating the watcher and watching the folder fail separately, with the system's text.
    static std::expected<DirWatcher, std::string> create();
    std::expected<void, std::string> watch(const std::filesystem::path& folder);

    // Waits at most `limit` for changes; answers the changed paths in the order reported
    // (empty on time-out). An error ends the watch: `closed()` then answers true.
    std::vector<std::filesystem::path> wait(std::chrono::milliseconds limit);
    bool closed() const { return closed_; }

private:
    explicit DirWatcher(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
    std::filesystem::path folder_;
    bool closed_ = false;
};

}  // namespace lumaro
