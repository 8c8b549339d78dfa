#pragma once

// Archives built by the tests themselves. libarchive 3.6 writes ZIP entries only stored or
// deflated, so ZIPs with bzip2, xz or zstd entries (and deliberately broken ones) are laid
// out by hand here, their compressed streams made with libarchive's raw format filters.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumaro::test {

// The names in a folder, sorted: what an extraction or an installation left there.
inline std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;  // name, content

inline std::uint32_t crc32_of(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Runs libarchive's writer into memory: `setup` picks the format and filters.
template <class Setup>
std::string write_archive(const ArchiveFiles& files, Setup setup) {
    archive* writer = archive_write_new();
    setup(writer);
    std::string out;
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& [name, content] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        const bool folder = name.ends_with('/');
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        if (archive_write_header(writer, entry) != ARCHIVE_OK ||
            (!content.empty() && archive_write_data(writer, content.data(), content.size()) < 0)) {
            throw std::runtime_error(archive_error_string(writer));
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A ZIP written by libarchive with deflated entries (names ending in "/" are folders).
inline std::string deflate_zip(const ArchiveFiles& files) {
    return write_archive(files, [](archive* writer) {
        archive_write_set_format_zip(writer);
        archive_write_set_format_option(writer, "zip", "compression", "deflate");
    });
}

inline std::string tar_xz(const ArchiveFiles& files) {
    return write_archive(files, [](archive* writer) {
        archive_write_set_format_pax_restricted(writer);
        archive_write_add_filter_xz(writer);
    });
}

// One stream compressed with a libarchive filter (ARCHIVE_FILTER_BZIP2, _XZ, _ZSTD).
inline std::string compress_raw(const std::string& data, int filter) {
    return write_archive({{"data", data}}, [filter](archive* writer) {
        archive_write_set_format_raw(writer);
        archive_write_add_filter(writer, filter);
        archive_write_set_bytes_in_last_block(writer, 1);
    });
}

enum class ZipMethod : std::uint16_t { store = 0, bzip2 = 12, zstd = 93, xz = 95, aes = 99 };

struct CraftedEntry {
    std::string name;
    std::string data;
    ZipMethod method = ZipMethod::store;
    bool wrong_crc = false;
    bool encrypted = false;  // the traditional PKWARE encryption flag
};

// A ZIP laid out byte by byte: local headers, data, central directory, end record.
inline std::string crafted_zip(const std::vector<CraftedEntry>& entries) {
    auto u16 = [](std::string& out, unsigned value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    auto u32 = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string out;
    std::string directory;
    for (const auto& entry : entries) {
        std::string stored = entry.data;
        if (entry.method == ZipMethod::bzip2)
            stored = compress_raw(entry.data, ARCHIVE_FILTER_BZIP2);
        if (entry.method == ZipMethod::xz)
            stored = compress_raw(entry.data, ARCHIVE_FILTER_XZ);
        if (entry.method == ZipMethod::zstd)
            stored = compress_raw(entry.data, ARCHIVE_FILTER_ZSTD);
        const std::uint32_t crc = crc32_of(entry.data) ^ (entry.wrong_crc ? 1u : 0u);
        const unsigned flags = entry.encrypted ? 1u : 0u;
        const auto method = static_cast<unsigned>(entry.method);
        const auto offset = static_cast<std::uint32_t>(out.size());
        auto common = [&](std::string& record) {
            u16(record, 63);  // version needed
            u16(record, flags);
            u16(record, method);
            u16(record, 0);     // time
            u16(record, 0x21);  // date: 1980-01-01
            u32(record, crc);
            u32(record, static_cast<std::uint32_t>(stored.size()));
            u32(record, static_cast<std::uint32_t>(entry.data.size()));
            u16(record, static_cast<unsigned>(entry.name.size()));
            u16(record, 0);  // extra field length
        };
        u32(out, 0x04034b50);
        common(out);
        out += entry.name;
        out += stored;

        u32(directory, 0x02014b50);
        u16(directory, 0x031E);  // made by: Unix
        common(directory);
        u16(directory, 0);  // comment length
        u16(directory, 0);  // disk
        u16(directory, 0);  // internal attributes
        u32(directory, 0100755u << 16);
        u32(directory, offset);
        directory += entry.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<unsigned>(entries.size()));
    u16(out, static_cast<unsigned>(entries.size()));
    u32(out, static_cast<std::uint32_t>(directory.size()));
    u32(out, directory_offset);
    u16(out, 0);
    return out;
}

}  // namespace lumaro::test
