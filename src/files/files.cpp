#include "files/files.h"

#include "lib/not_available.h"

namespace lumaro {

std::expected<std::vector<std::string>, std::string> list_media_files(const std::string&,
                                                                      const std::string&) {
    return std::unexpected(not_available("list_media_files"));
}

std::expected<std::string, std::string> rename_file(const std::string&, const std::string&) {
    return std::unexpected(not_available("rename_file"));
}

std::expected<std::string, std::string> rename_to_base(const std::string&, const std::string&) {
    return std::unexpected(not_available("rename_file"));
}

std::expected<void, std::string> open_file(const std::string&) {
    return std::unexpected(not_available("open_file"));
}

std::expected<void, std::string> show_in_folder(const std::string&) {
    return std::unexpected(not_available("show_in_folder"));
}

std::expected<std::vector<std::string>, std::string> read_text_list(const std::string&) {
    return std::unexpected(not_available("read_text_list"));
}

}  // namespace lumaro
