/*
 * Linux file helpers: a rename that never replaces, with a fallback where the kernel flag is
 * refused, exclusive file creation, and reading a whole file; errors come back as strerror text or
 * an error code.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs_ops.h"
#include "platform/process.h"

namespace lumaro {

std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    int error = errno;
    // Some file systems (older network or FUSE ones) refuse the flag itself; there the
    // check and the rename are two steps, which is the best those systems allow.
    if (error == EINVAL || error == ENOSYS) {
        struct stat existing;
        // lstat also finds a dangling link at the target, so it counts as existing.
        if (::lstat(to.c_str(), &existing) == 0) {
            error = EEXIST;
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            return {};
        } else {
            error = errno;
        }
    }
    return std::unexpected(std::string(std::strerror(error)));
}

bool is_exists_error(const std::string& error) {
    // Matches only because rename_no_replace builds its text with the same strerror call.
    return error == std::strerror(EEXIST);
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path) {
    // O_EXCL with O_CREAT fails on any existing entry without following links; the 0666 mode is
    // then reduced by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
    return {};
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        // Reads 64 KiB at a time, retrying on EINTR, until read returns 0.
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            data.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return data;
        } else if (errno != EINTR) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
    }
}

}  // namespace lumaro
