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
    // Some file systems (older network or FUSE ones) refuse the flag itself. A hard link
    // fails just as atomically when the name is taken, and dropping the old name completes
    // the move; where links are refused too (folders), the check and the rename are two
    // steps, which is the best those systems allow.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        if (errno == EEXIST) {
            return std::unexpected(std::string(std::strerror(EEXIST)));
        }
        struct stat existing;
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
    return error == std::strerror(EEXIST);
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
    return {};
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            data.append(buffer, static_cast<std::size_t>(count));
            if (data.size() > limit) {
                return data;
            }
        } else if (count == 0) {
            return data;
        } else if (errno != EINTR) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
    }
}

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
