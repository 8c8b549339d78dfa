/*
 * Extracts selected tool binaries from a downloaded ZIP or tar.xz with libarchive. extract_tools
 * walks every header and reduces each path to its bare name. A wanted entry is streamed into a
 * temporary file beside its target, made executable and renamed over the target. Every other entry
 * is still opened and skipped, so reader errors surface. The first failure ends the walk, and
 * wanted names never seen are reported together at the end. The reader and open files are held by
 * unique_ptrs with custom deleters, so each early return releases them.
 */
#include "tools/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

namespace lumaro {
namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1,048,576 bytes. It is used both as the block size for reading the archive file and
// as the copy buffer for each entry.
constexpr std::size_t kExtractBufferSize = 1 << 20;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string reader_message(archive* reader) {
    const char* message = archive_error_string(reader);
    return message != nullptr ? message : "lecture de l'archive impossible";
}

std::string errno_text() {
    return std::generic_category().message(errno);
}

// Backslashes become slashes first, so Windows-style names reduce the same way. For example,
// "bin\\tool" gives "tool", "dir/" gives "" (never wanted), and a null name gives "".
std::string bare_name(const char* stored) {
    std::string name = stored != nullptr ? stored : "";
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Streams the current entry into `temp`, then gives it execute rights. Any reader result
// other than success, warnings included (a CRC mismatch is one), is a failure.
std::expected<void, std::string> write_entry(archive* reader, const fs::path& temp) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
    if (!file) {
        return std::unexpected(errno_text());
    }
    std::vector<char> buffer(kExtractBufferSize);
    for (;;) {
        // Zero marks the end of the entry's data; any negative result fails the entry.
        const la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
        if (count < 0) {
            return std::unexpected(reader_message(reader));
        }
        if (count == 0) {
            break;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(count), file.get()) !=
            static_cast<std::size_t>(count)) {
            return std::unexpected(errno_text());
        }
    }
    // release() hands the FILE straight to fclose so its result can be checked: a delayed write
    // error shows only here, and the deleter would ignore it.
    if (std::fclose(file.release()) != 0) {
        return std::unexpected(errno_text());
    }
    std::error_code error;
    // replace sets exactly 0755, whatever permissions fopen left after the umask.
    fs::permissions(temp, fs::perms(0755), fs::perm_options::replace, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return {};
}

std::expected<void, std::string> extract_to(archive* reader, const fs::path& folder,
                                            const fs::path& target) {
    // "tool" becomes "tool.extraction" in the same folder, so the rename never crosses file
    // systems.
    const fs::path temp = folder / (target.filename().string() + ".extraction");
    auto written = write_entry(reader, temp);
    std::error_code error;
    if (written) {
        fs::rename(temp, target, error);
        if (!error) {
            return {};
        }
        // A failed rename becomes the result, and the temporary file is then removed exactly as
        // after a failed write.
        written = std::unexpected(error.message());
    }
    fs::remove(temp, error);
    return written;
}

// Opening an entry that is not wanted still has to reveal encryption or an unsupported
// method: reading its first byte makes the reader set up its decoder.
std::expected<void, std::string> open_and_skip(archive* reader) {
    char first = 0;
    // The single byte goes into a throwaway char; the skip then discards the rest of the entry.
    if (archive_read_data(reader, &first, 1) < 0 || archive_read_data_skip(reader) != ARCHIVE_OK) {
        return std::unexpected(reader_message(reader));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> extract_tools(const fs::path& archive_path, const fs::path& folder,
                                               const std::vector<std::string>& wanted) {
    std::unique_ptr<archive, ReaderDeleter> owner(archive_read_new());
    archive* reader = owner.get();
    // Only in-process decoders: no format or filter that would hand the data to an outside
    // program.
    archive_read_support_format_zip(reader);
    archive_read_support_format_tar(reader);
    // Among compressed tars, only xz is handled by this reader.
    archive_read_support_filter_xz(reader);
    if (archive_read_open_filename(reader, archive_path.c_str(), kExtractBufferSize) !=
        ARCHIVE_OK) {
        return std::unexpected(reader_message(reader));
    }

    // Holds each wanted name seen at least once. A repeated entry is extracted again, and its
    // rename replaces the earlier file.
    std::set<std::string> found;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return std::unexpected(reader_message(reader));
        }
        const std::string name = bare_name(archive_entry_pathname(entry));
        const bool is_wanted =
            !name.empty() && std::find(wanted.begin(), wanted.end(), name) != wanted.end();
        // The first failing entry returns at once, and tools already renamed into place stay
        // there.
        auto done = is_wanted ? extract_to(reader, folder, folder / name) : open_and_skip(reader);
        if (!done) {
            return done;
        }
        if (is_wanted) {
            found.insert(name);
        }
    }

    std::string missing;
    for (const auto& name : wanted) {
        if (!found.contains(name)) {
            // Missing names are joined in wanted's order: wanted {"a","b","c"} with only "b" found
            // gives "a, c".
            missing += (missing.empty() ? "" : ", ") + name;
        }
    }
    if (!missing.empty()) {
        return std::unexpected("archive inattendue : " + missing +
                               " introuvable(s) dans le zip téléchargé");
    }
    return {};
}

}  // namespace lumaro
