/*
 * Wraps a non-blocking inotify descriptor: create() opens it, watch() adds one folder and
 * remembers it, and wait() polls, then drains every queued event into full paths under that
 * folder.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dir_watcher.h"

namespace lumaro {

std::expected<DirWatcher, std::string> DirWatcher::create() {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return DirWatcher(UniqueFd(fd));
}

std::expected<void, std::string> DirWatcher::watch(const std::filesystem::path& folder) {
    // IN_ATTRIB counts as a modification too; accesses, closes and removals do not.
    constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
    if (::inotify_add_watch(fd_.get(), folder.c_str(), kMask) < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    folder_ = folder;
    return {};
}

std::vector<std::filesystem::path> DirWatcher::wait(std::chrono::milliseconds limit) {
    std::vector<std::filesystem::path> changed;
    pollfd polled{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(limit.count()));
    // An interrupted poll returns nothing but keeps the watch open; any other poll error closes
    // it.
    if (ready < 0 && errno != EINTR) {
        closed_ = true;
    }
    if (ready <= 0) {
        return changed;
    }
    alignas(inotify_event) char buffer[64 * 1024];
    // Reads until the non-blocking descriptor has no more events, so one call can return several
    // batches.
    for (;;) {
        const ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events with no name concern the watched folder itself and are skipped.
            if (event->len > 0 && (event->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_ATTRIB))) {
                changed.push_back(folder_ / event->name);
            }
            // Each record is the header plus len bytes of padded name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

}  // namespace lumaro
