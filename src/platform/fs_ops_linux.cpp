#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs_ops.h"

namespace lumaro {
namespace {

// 0 when every byte was written, else the error number.
int write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count < 0 ? errno : EIO;
        }
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace

RenameOutcome rename_no_replace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return RenameOutcome::moved;
    }
    if (errno == EEXIST) {
        return RenameOutcome::target_exists;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return RenameOutcome::failed;
    }
    // Some file systems lack the no-replace flag; a hard link fails just as atomically when
    // the name is taken, and dropping the old name then completes the move.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? RenameOutcome::target_exists : RenameOutcome::failed;
    }
    ::unlink(from.c_str());
    return RenameOutcome::moved;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    std::string temp = path.parent_path() / ("." + path.filename().string() + ".XXXXXX");
    // mkstemp creates the file with mode 0600 whatever the umask.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    int error = write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    }
    return {};
}

}  // namespace lumaro
